#include <mutex>
#include <set>

#include <tqx/boards/board.h>
#include <tqx/boards/framegrabber.h>
#include <tqx/formats/internal/seams.h>
#include <tqx/formats/vidformat.h>
#include <tqx/platform/registry.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/regvalue.h>
#include <tqx/std/startup/internal/rows.h>

namespace {

constexpr int kListedFormats = 100;

// The registry store cannot be read at all: no value of it can be told absent, so no
// administrator's restriction can be told absent either.
struct StoreUnreadable {};

// A DWORD value of a local-machine key; 0 when it is absent (or not a DWORD).
q_UInt32 readDword(const std::wstring& key, const wchar_t* name) {
    acRegistryInt32 value(tqx::platform::kRegLocalMachine, key, name, 0, false);
    if (!value.refresh() && value.lastStatus() == tqx::platform::kRegBadStore)
        throw StoreUnreadable{};
    return value.value();
}

// An SZ value of a local-machine key; false when it is absent (or not an SZ).
bool readText(const std::wstring& key, const std::wstring& name, std::wstring* text) {
    acRegistryString value(tqx::platform::kRegLocalMachine, key, name, std::wstring(), false);
    if (!value.refresh()) {
        if (value.lastStatus() == tqx::platform::kRegBadStore) throw StoreUnreadable{};
        return false;
    }
    *text = value.value();
    return true;
}

// Runs a registry rule; over a store that cannot be read, answers `refused` (the answer that
// admits nothing) and says so on the debugging channel, once for each board until its store
// reads again.
struct ToldBoards {
    std::mutex lock;
    std::set<q_UInt32> indices;
};
ToldBoards& toldBoards() {
    static ToldBoards* const told = new ToldBoards;  // one for every rule; never destroyed
    return *told;
}

template <class Rule>
bool unlessUnreadable(const qcBoard* board, bool refused, Rule rule) {
    std::mutex& lock = toldBoards().lock;
    std::set<q_UInt32>& told = toldBoards().indices;
    const q_UInt32 index = board ? board->registrationIndex() : 0xFFFFFFFFu;
    try {
        const bool answer = rule();
        std::lock_guard<std::mutex> guard(lock);
        told.erase(index);
        return answer;
    } catch (const StoreUnreadable&) {
        bool first;
        {
            std::lock_guard<std::mutex> guard(lock);
            first = told.insert(index).second;
        }
        if (first)
            qf_conDebugWrite(L"TQX: board " + std::to_wstring(static_cast<q_Int32>(index)) +
                             L" admits no format: the registry store that may restrict its "
                             L"formats cannot be read\n");
        return refused;
    }
}

const std::wstring kUtconfig = L"SOFTWARE\\Norvane\\TQX\\utconfig\\";

}  // namespace

// --- qc_FrameGrabber ----------------------------------------------------------------------------

void qc_FrameGrabber::unsupportedOpA() {
    throw qcVideoFormat::NotSupported();
}
void qc_FrameGrabber::unsupportedOpB() {
    throw qcVideoFormat::NotSupported();
}
void qc_FrameGrabber::unsupportedOpC() {
    throw qcVideoFormat::NotSupported();
}
void qc_FrameGrabber::unsupportedOpD() {
    throw qcVideoFormat::NotSupported();
}
void qc_FrameGrabber::unsupportedOpE() {
    throw qcVideoFormat::NotSupported();
}
void qc_FrameGrabber::unsupportedOpF() {
    throw qcVideoFormat::NotSupported();
}
void qc_FrameGrabber::unsupportedOpG() {
    throw qcVideoFormat::NotSupported();
}
void qc_FrameGrabber::unsupportedOpH() {
    throw qcVideoFormat::NotSupported();
}

qc_AcqFifo* qc_FrameGrabber::createFifoWithCode(const qc_VidFormatDescriptor*, q_UInt32) {
    throw qcVideoFormat::NotSupported();
}

qc_AcqFifo* qc_FrameGrabber::createFifo(const qc_VidFormatDescriptor*, const qs_FifoKind&) {
    throw qcVideoFormat::NotSupported();
}

bool qc_FrameGrabber::acceptsFormat(const qc_VidFormatDescriptor*) {
    return false;
}

bool qc_FrameGrabber::isFormatSupported(const qcVideoFormat& format) {
    const qc_VidFormatDescriptor* descriptor = format.descriptor(true);
    if (!acceptsFormatInMode(descriptor, 0xFFFFFFFF)) return false;
    return acceptsFormat(descriptor);
}

bool qc_FrameGrabber::acceptsFormatInMode(const qc_VidFormatDescriptor* descriptor, q_UInt32 code) {
    if (code == 0 || code == 0xFFFFFFFF) return acceptsFormatAnyMode(descriptor);
    return false;
}

// --- qcFrameGrabber -----------------------------------------------------------------------------

qc_FrameGrabber* qcFrameGrabber::implementation() {
    if (qc_FrameGrabber* p = implementation_.load(std::memory_order_acquire)) return p;
    qcLockGuard guard(qf_libraryMutex());
    qc_FrameGrabber* p = implementation_.load(std::memory_order_acquire);
    if (!p) {
        p = createImplementation();
        implementation_.store(p, std::memory_order_release);
    }
    return p;
}

const qcBoard* qcFrameGrabber::board() const {
    return dynamic_cast<const qcBoard*>(this);
}

bool qcFrameGrabber::isFormatSupported(const qcVideoFormat& format) {
    return isFormatSupportedInMode(format, 1) || isFormatSupportedInMode(format, 5);
}

bool qcFrameGrabber::isFormatSupportedInMode(const qcVideoFormat& format, q_Int32 mode) {
    qc_FrameGrabber* impl = implementation();
    if (!impl) return false;
    if (!registryAllowsFormatForBoard(format)) return false;
    const q_UInt32 code = qf_acqModeToDriverCode(mode);
    const qc_VidFormatDescriptor* descriptor = nullptr;
    try {
        descriptor = format.descriptor(true);
    } catch (const qcVideoFormat::NotFound&) {
        return false;
    }
    return impl->acceptsFormatInMode(descriptor, code);
}

bool qcFrameGrabber::registryAllowsFormatForBoard(const qcVideoFormat& format) {
    if (!registryAllowsFormat(format)) return false;
    // A frame grabber that is no board has no per-board key to restrict it.
    const qcBoard* b = board();
    return !b || qf_boardFormatFilter(qc_BoardFormatFilter(*b), format.name());
}

bool qcFrameGrabber::registryAllowsFormat(const qcVideoFormat& format) {
    const qcBoard* b = board();
    if (!b) return true;
    return unlessUnreadable(b, false, [&] {
        const std::wstring key = qf_boardKey(b->registrationIndex());
        if (readDword(key, L"limitFmt") == 0) return true;
        std::wstring allowed;
        if (!readText(key, L"format0", &allowed)) return true;
        return allowed == format.name();
    });
}

// --- Per-board filter ---------------------------------------------------------------------------

std::wstring qf_boardKey(q_UInt32 index) {
    return kUtconfig + L"board" + std::to_wstring(static_cast<q_Int32>(index));
}

std::wstring qf_perBoardKey(const wchar_t* typeName, q_UInt32 index) {
    return kUtconfig + L"board_" + (typeName ? typeName : L"") + L"_" +
           std::to_wstring(static_cast<q_Int32>(index));
}

qc_BoardFormatFilter::qc_BoardFormatFilter(const qcBoard& board)
    : board(&board),
      index(board.registrationIndex()),
      key(qf_perBoardKey(board.typeName(), board.registrationIndex())) {}

// Over a store that cannot be read, both flags read as set and no name as listed: the filter
// then admits nothing.
bool qf_boardLimitFlag(const qc_BoardFormatFilter& filter) {
    return unlessUnreadable(filter.board, true,
                            [&] { return readDword(filter.key, L"limitFmt") != 0; });
}

bool qf_boardExcludeFlag(const qc_BoardFormatFilter& filter) {
    return unlessUnreadable(filter.board, true,
                            [&] { return readDword(filter.key, L"excludeFmt") != 0; });
}

bool qf_boardListsFormat(const qc_BoardFormatFilter& filter, const std::wstring& name) {
    return unlessUnreadable(filter.board, false, [&] {
        for (int i = 0; i < kListedFormats; ++i) {
            std::wstring listed;
            if (!readText(filter.key, L"format" + std::to_wstring(i), &listed)) return false;
            if (listed == name) return true;
        }
        // A full list without the name does not list it: a limit list of 100 other names must
        // not admit everything, nor an exclude list refuse everything.
        return false;
    });
}

bool qf_boardFormatFilter(const qc_BoardFormatFilter& filter, const std::wstring& name) {
    const bool limit = qf_boardLimitFlag(filter);
    if (!limit && !qf_boardExcludeFlag(filter)) return true;
    return qf_boardListsFormat(filter, name) == limit;
}

void qf_installFormatAdmission() {
    qf_setFormatAdmission([](qcFrameGrabber& frameGrabber, const qcVideoFormat& format) {
        return frameGrabber.isFormatSupported(format);
    });
}

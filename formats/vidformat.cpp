/*
 * Keeps two name-sorted, process-wide lists of video formats, resolves names and alias chains to
 * formats, and makes grey FIFOs through installed function pointers. A format enters the lists
 * while it is constructed and leaves them while it is destroyed. Look-up by getByName first runs
 * the installed loader under the library mutex, then scans the list; following an alias goes the
 * same way and so can trigger that loading.
 */
#include <algorithm>
#include <atomic>

#include <tqx/formats/internal/seams.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/formats/vidformat.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/wtext.h>

namespace {

std::atomic<qf_FormatAdmission> gAdmission{nullptr};
std::atomic<qf_GreyAcqFifoMaker> gGreyFifoMaker{nullptr};
// A null loader counts as a successful loading, so a loader has to be installed before the first
// getByName; once gCcfLoaded is set, it is not called.
std::atomic<qf_CcfFormatLoader> gCcfLoader{nullptr};
// Set once the file-defined formats are loaded; never cleared.
std::atomic<bool> gCcfLoaded{false};

// The two lists. Never destroyed: formats that outlive the static objects (driver formats,
// deleted by a shutdown function) still unregister from them at exit.
template <class F>
std::vector<F*>& formatList() {
    // Each format type F gets a list of its own, created on first use, so formats constructed
    // during static initialisation find it ready.
    static auto* const list = new std::vector<F*>;
    return *list;
}

template <class F>
void enter(F* format) {
    const qc_VidFormatRecord* record = format->descriptor(false)->record;
    if (record == nullptr || record->registered == 0) return;
    const std::wstring_view name = format->name();
    std::vector<F*>& list = formatList<F>();
    // The walk stops at the first greater name, which keeps the list sorted. Entering "B" into
    // "A", "C" stops at "C" and inserts before it; with an empty list or a greatest name, `at` is
    // the end and the format is appended.
    auto at = list.begin();
    for (; at != list.end(); ++at) {
        const int order = qf_compareUtf16((*at)->name(), name);
        if (order == 0) {
            *at = format;  // the earlier format leaves the list, untouched
            return;
        }
        if (order > 0) break;
    }
    list.insert(at, format);
}

// Searches by pointer, not by name: a format that was replaced must not remove its successor of
// the same name. One that was never listed is simply not found.
template <class F>
void leave(F* format) {
    std::vector<F*>& list = formatList<F>();
    const auto at = std::find(list.begin(), list.end(), format);
    if (at != list.end()) list.erase(at);
}

qcVideoFormat* scan(const std::wstring& name) {
    for (qcVideoFormat* f : formatList<qcVideoFormat>()) {
        if (name == f->name()) return f;
    }
    return nullptr;
}

}  // namespace

// --- qcVideoFormat -------------------------------------------------------------------------------

qcVideoFormat::qcVideoFormat(const qc_VidFormatDescriptor* descriptor) : descriptor_(descriptor) {
    // Must come before registerFormat, which reads the record through the descriptor.
    if (descriptor_ == nullptr) throw qcBadPointer();
    registerFormat(this);
}

qcVideoFormat::~qcVideoFormat() {
    unregisterFormat(this);
}

const wchar_t* qcVideoFormat::name() const {
    const qc_VidFormatRecord* record = descriptor_->record;
    return record != nullptr && record->name != nullptr ? record->name : L"";
}

const qc_VidFormatDescriptor* qcVideoFormat::descriptor(bool follow) const {
    if (!follow) return descriptor_;
    // Formats passed so far: coming back to one would never end.
    std::vector<const qcVideoFormat*> passed;
    // With A aliased to B and B to A, `passed` grows to A, B, and the return to A raises NotFound.
    // A format aliased to its own listed name fails on the first step.
    const qcVideoFormat* current = this;
    for (;;) {
        const qc_VidFmtCameraInfo* info = current->descriptor_->cameraInfo;
        if (info == nullptr || info->format_alias.empty()) return current->descriptor_;
        passed.push_back(current);
        current = &getByName(info->format_alias);
        if (std::find(passed.begin(), passed.end(), current) != passed.end()) throw NotFound();
    }
}

qcVideoFormat* qcVideoFormat::findByName(const std::wstring& name) {
    // Until the file-defined formats are loaded, a loading on another thread may be changing
    // the list: wait for it.
    if (!gCcfLoaded.load(std::memory_order_acquire)) {
        qcLockGuard guard(qf_libraryMutex());
        return scan(name);
    }
    return scan(name);
}

qcVideoFormat& qcVideoFormat::getByName(const std::wstring& name) {
    if (!gCcfLoaded.load(std::memory_order_acquire)) {
        qcLockGuard guard(qf_libraryMutex());
        // Another thread may have finished the loading while this one waited for the mutex.
        if (!gCcfLoaded.load(std::memory_order_relaxed)) {
            const qf_CcfFormatLoader loader = gCcfLoader.load();
            const bool loaded = loader == nullptr || loader();
            // A loader that returns false leaves the flag clear, so the next getByName tries
            // again. The release store pairs with the acquire loads: a thread that sees true also
            // sees the list entries the loader made.
            gCcfLoaded.store(loaded, std::memory_order_release);
        }
    }
    // The guard has ended by now, because findByName takes the mutex itself when the loading
    // failed.
    qcVideoFormat* format = findByName(name);
    if (format == nullptr) throw NotFound();
    return *format;
}

std::vector<qcVideoFormat*> qcVideoFormat::registeredFormats() {
    return formatList<qcVideoFormat>();
}

void qcVideoFormat::registerFormat(qcVideoFormat* format) {
    enter(format);
}

void qcVideoFormat::unregisterFormat(qcVideoFormat* format) {
    leave(format);
}

// --- qcStdVideoFormat ----------------------------------------------------------------------------

qcStdVideoFormat::qcStdVideoFormat(const qc_VidFormatDescriptor* descriptor)
    : qcStdGreyVideoFormat(descriptor) {
    // The base constructor has already entered the general list; this adds the entry in the
    // standard list. Destruction undoes the two in reverse order.
    registerStdFormat(this);
}

qcStdVideoFormat::~qcStdVideoFormat() {
    unregisterStdFormat(this);
}

namespace {
qs_GreyAcqFifos makeGreyFifo(const qcVideoFormat& format, qcFrameGrabber& frameGrabber) {
    // Each pointer is read once, so the one tested for null is the one called even if a setter
    // runs meanwhile.
    const qf_FormatAdmission admission = gAdmission.load();
    const qf_GreyAcqFifoMaker maker = gGreyFifoMaker.load();
    if (admission == nullptr || maker == nullptr || !admission(frameGrabber, format))
        throw qcVideoFormat::NotSupported();
    return maker(format, frameGrabber);
}
}  // namespace

qcAcqFifo* qcStdVideoFormat::newAcqFifo(qcFrameGrabber& frameGrabber) const {
    return makeGreyFifo(*this, frameGrabber).fifo;
}

qcGreyAcqFifo* qcStdVideoFormat::newGreyAcqFifo(qcFrameGrabber& frameGrabber) const {
    return makeGreyFifo(*this, frameGrabber).grey;
}

std::vector<qcStdVideoFormat*> qcStdVideoFormat::registeredStdFormats() {
    return formatList<qcStdVideoFormat>();
}

void qcStdVideoFormat::registerStdFormat(qcStdVideoFormat* format) {
    enter(format);
}

void qcStdVideoFormat::unregisterStdFormat(qcStdVideoFormat* format) {
    leave(format);
}

// --- Modes and seams -----------------------------------------------------------------------------

q_UInt32 qf_acqModeToDriverCode(q_Int32 mode) {
    static constexpr q_UInt32 kCodes[] = {0,  9, 8,  1,  4,  10, 5,  3,  6, 7,
                                          11, 2, 12, 13, 15, 14, 16, 17, 18};
    // Modes count from 1 and the table from 0: mode 2 reads kCodes[1], which is 9, and mode 19
    // reads the last entry, 18. A descriptor's mode of -1 is refused here.
    if (mode < 1 || mode > 19) return 0xFFFFFFFF;
    return kCodes[mode - 1];
}

// Returns the previous function, so a caller can put it back later. Setting null makes the FIFO
// calls raise NotSupported.
qf_FormatAdmission qf_setFormatAdmission(qf_FormatAdmission admission) {
    return gAdmission.exchange(admission);
}

qf_GreyAcqFifoMaker qf_setGreyAcqFifoMaker(qf_GreyAcqFifoMaker maker) {
    return gGreyFifoMaker.exchange(maker);
}

qf_CcfFormatLoader qf_setCcfFormatLoader(qf_CcfFormatLoader loader) {
    return gCcfLoader.exchange(loader);
}

#include <atomic>
#include <limits>
#include <mutex>

#include <tqx/boards/internal/seams.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/boards/unknownmodule.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/formats/vidformat.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/modpath.h>
#include <tqx/std/startup/internal/rows.h>

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();

// Read on every delivery (pelPackageOwner) while the shutdown function may clear it: each access
// is one atomic step. Plain storage, so that the singleton's slot is still a pointer's address.
qc_UnknownModule* gInstance = nullptr;
std::atomic_ref<qc_UnknownModule*> instancePointer() {
    return std::atomic_ref<qc_UnknownModule*>(gInstance);
}
// The shutdown function ran: modules are not loaded again during exit.
std::atomic<bool> gDestroyed{false};
// Held while a completion copies the pel-package owner and while the shutdown function takes the
// singleton away, so that no copy is made from a singleton being deleted.
std::mutex gHoldLock;

std::wstring exceptionText(const qcException& e) {
    std::wstring text;
    qf_exceptionText(e, text, true);
    return text;
}

}  // namespace

// --- Driver formats -----------------------------------------------------------------------------

qc_DriverFormat::~qc_DriverFormat() {
    delete format;
    delete descriptor;
    delete cameraInfo;
    qc_VidFormatDescriptor::deleteRecord(record);
}

void qf_makeDriverVideoFormat(qcIUnknown* item,
                              std::vector<std::unique_ptr<qc_DriverFormat>>& formats) {
    auto info = qf_askInterface<qcIFormatInfo>(item, qeIIdFormatInfo);
    if (!info) return;
    uint32_t returned = 0;
    const std::wstring name = qf_readFixedText([&](uint32_t* count, char16_t* buffer) {
        info->table->name(info.get(), count, buffer);
        returned = *count;
    });
    // A cut name would register a format under a name its driver does not know.
    if (returned > qeDriverFixedTextUnits)
        throw qcBoard::BadParams(
            (L"a format name of " + std::to_wstring(returned) + L" characters").c_str(), 0);

    const auto read = [&](int32_t (*op)(qcIFormatInfo*, uint32_t*)) {
        uint32_t value = 0;
        op(info.get(), &value);
        return value;
    };
    auto made = std::make_unique<qc_DriverFormat>();
    made->record = qf_newVidFormatRecord(name);
    made->record->width = read(info->table->width);
    made->record->height = read(info->table->height);
    made->record->bitsPerPel = read(info->table->bits);
    made->record->formatFlag = 1;  // flags 0, 0, 1 (listed), 1
    made->cameraInfo = new qc_VidFmtCameraInfo(name, true);
    q_Int32 mode = -1;
    if (auto modeInterface = qf_askInterface<qcIFormatMode>(item, qeIIdFormatMode)) {
        uint32_t m = 0;
        modeInterface->table->mode(modeInterface.get(), &m);
        mode = static_cast<q_Int32>(m);
    }
    made->descriptor = new qc_VidFormatDescriptor(made->record, mode);
    // Its own camera information, not an older format's of the same name: each is deleted with
    // its own format.
    made->descriptor->cameraInfo = made->cameraInfo;
    formats.reserve(formats.size() + 1);  // a registered format is always owned
    made->format = new qcStdVideoFormat(made->descriptor);
    formats.push_back(std::move(made));
}

// --- The singleton ------------------------------------------------------------------------------

qc_UnknownModule& qc_UnknownModule::instance() {
    if (qc_UnknownModule* singleton = instancePointer().load(std::memory_order_acquire))
        return *singleton;
    if (gDestroyed.load(std::memory_order_acquire)) throw qcBadPointer();
    // Made by the start-up row, before any other thread of the library runs.
    qc_UnknownModule* made = new qc_UnknownModule();
    instancePointer().store(made, std::memory_order_release);
    return *made;
}

qc_UnknownModule** qc_UnknownModule::instanceSlot() {
    instance();
    return &gInstance;
}

qc_PelPackageOwner& qc_UnknownModule::pelPackageOwner() {
    return *holdPelPackageOwner();
}

std::shared_ptr<qc_PelPackageOwner> qc_UnknownModule::holdPelPackageOwner() {
    instance();
    std::lock_guard<std::mutex> guard(gHoldLock);
    qc_UnknownModule* singleton = instancePointer().load(std::memory_order_acquire);
    if (!singleton) throw qcBadPointer();
    return singleton->packages_;
}

void qf_destroyUnknownModule() {
    gDestroyed.store(true, std::memory_order_release);
    qc_UnknownModule* singleton = nullptr;
    {
        std::lock_guard<std::mutex> guard(gHoldLock);
        singleton = instancePointer().exchange(nullptr, std::memory_order_acq_rel);
    }
    try {
        delete singleton;
    } catch (...) {
        // Nothing may leave a shutdown function.
    }
}

qc_UnknownModule::qc_UnknownModule() : packages_(std::make_shared<qc_PelPackageOwner>()) {
    const std::wstring path = qf_librarySearchPath();
    std::vector<std::wstring> files;
    qf_findFilesAlongPath(L"dadoz", L"_x64r.dll", path, files);
    qf_findFilesAlongPath(L"dadoz", L"_x64_.dll", path, files);
    for (const std::wstring& file : files) loadModule(file);
    qf_registerShutdownFunction(&qf_destroyUnknownModule);
    qcBoard::setEnumerator(this);
}

qc_UnknownModule::~qc_UnknownModule() {
    // A count after this must not call back into the destroyed loader.
    qcBoard::setEnumerator(nullptr);
    formats_.clear();
    pending_.clear();
    active_.clear();
    // Then the pel-package owner goes (unless a completion still holds it: then with that
    // completion), and the board-module part deletes the boards, whose module references unload
    // the modules.
}

void qc_UnknownModule::reportProblem(const qc_AcqModule& module, const std::wstring& problem) {
    qf_conDebugWrite(L"Driver module " + module.file() + L": " + problem + L"\n");
}

void qc_UnknownModule::loadModule(const std::wstring& file) {
    qcPtrHandle<qc_AcqModule> module = new qc_AcqModule(file, this);
    if (!module->loadProblem().empty()) reportProblem(*module, module->loadProblem());

    if (qcIModuleMain* main = module->mainInterface()) {
        auto list = qf_askInterface<qcIFormatEnum>(main, qeIIdFormatEnum);
        if (!list) list = qf_askInterface<qcIFormatEnum>(main, qeIIdFormatEnumOld);
        for (uint32_t index = 0; list; ++index) {
            qcDriverRef<qcIUnknown> item;
            list->table->item(list.get(), item.out(), index);
            if (!item) break;
            if (index == kMaxModuleFormats) {
                reportProblem(*module, L"lists more than " + std::to_wstring(kMaxModuleFormats) +
                                           L" formats; the rest are ignored");
                break;
            }
            try {
                qf_makeDriverVideoFormat(item.get(), formats_);
            } catch (const qcException& e) {
                reportProblem(*module, L"format " + std::to_wstring(index) + L" skipped: " +
                                           exceptionText(e));
            }
        }
    }

    if (qcIAccelService* service = module->acceleratorService()) {
        service->table->start(service);
        pending_.push_back(module);
    } else {
        module->createBoards(kForever);
    }
    // The local handle goes: a module held by no sequence and no board unloads now.
}

void qc_UnknownModule::addActiveModule(qcPtrHandle<qc_AcqModule> module) {
    active_.push_back(std::move(module));
}

void qc_UnknownModule::createBoard(qcPtrHandle<qc_AcqModule> module, q_UInt32 index) {
    const qc_AcqModule& m = *module;  // an empty handle: qcBadPointer
    std::unique_ptr<qcUnknownFG> board;
    try {
        board.reset(qf_newDriverBoard(module, index));
    } catch (const qcException& e) {
        // What the board took went with the exception; the module's other boards stay.
        reportProblem(m, L"board " + std::to_wstring(index) + L" skipped: " + exceptionText(e));
        return;
    }
    addBoard(board.get());
    board.release();
}

bool qc_UnknownModule::enumerate(double timeout) {
    if (finished_) return true;
    bool all = true;
    for (qcPtrHandle<qc_AcqModule>& entry : pending_) {
        if (!entry) continue;
        if (entry->createBoards(timeout))
            entry = nullptr;
        else
            all = false;
    }
    finished_ = all;
    return all;
}

void qc_UnknownModule::discover(double timeout) {
    for (const qcPtrHandle<qc_AcqModule>& module : active_) {
        qc_AcqModule& m = *module;  // an empty handle: qcBadPointer
        if (!m.discoveryInterface()) continue;
        if (qcIAccelService* service = m.acceleratorService()) {
            int32_t ready = 0;
            service->table->waitReady(service, timeout, &ready);
        }
        const q_UInt32 count = m.reportedBoardCount();
        for (q_UInt32 index = m.boardCount(); index < count; ++index) createBoard(module, index);
        m.setBoardCount(count);
    }
}

q_UInt32 qc_UnknownModule::discoveryCall() {
    for (const qcPtrHandle<qc_AcqModule>& module : active_) {
        qc_AcqModule& m = *module;  // an empty handle: qcBadPointer
        if (qcIDiscovery* discovery = m.discoveryInterface()) discovery->table->discover(discovery);
    }
    return static_cast<q_UInt32>(active_.size());
}

// --- Boards of one module -----------------------------------------------------------------------

q_UInt32 qc_AcqModule::reportedBoardCount() {
    uint32_t count = 0;
    if (boards_) boards_->table->boardCount(boards_.get(), &count);
    if (count > kMaxModuleBoards) {
        qc_UnknownModule::reportProblem(
            *this, L"reports " + std::to_wstring(count) + L" boards; only the first " +
                       std::to_wstring(kMaxModuleBoards) + L" are used");
        count = kMaxModuleBoards;
    }
    return count;
}

bool qc_AcqModule::createBoards(double timeout) {
    if (done_) return true;
    if (accelerator_) {
        int32_t ready = 0;
        accelerator_->table->waitReady(accelerator_.get(), timeout, &ready);
        if (ready == 0) return false;  // stays pending
    }
    if (!owner_) throw qcBadPointer();
    const q_UInt32 count = reportedBoardCount();
    boardCount_ = count;
    if (count != 0 || discovery_) owner_->addActiveModule(this);
    for (q_UInt32 index = 0; index < count; ++index) owner_->createBoard(this, index);
    done_ = true;
    return true;
}

// --- Start-up -----------------------------------------------------------------------------------

void qf_loadDriverModules() {
    qc_UnknownModule::instance();
}

#include <limits>
#include <memory>
#include <utility>

#include <tqx/boards/acqmodule.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/std/archive/memarchive.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/resource.h>
#include <tqx/std/wtext.h>

namespace {

constexpr const char* kFile = "boards/acqmodule";

}  // namespace

qc_AcqModule::qc_AcqModule(const std::wstring& file, qc_UnknownModule* owner)
    : file_(file), owner_(owner) {
    std::string path;
    if (!qf_wideToUtf8(path, file) || path.empty()) {
        loadProblem_ = L"the file name is not valid text";
        return;
    }
    // Checked and loaded through one descriptor: the file judged is the file whose code runs.
    std::string refused;
    tqx::platform::OwnedFd fd = tqx::platform::openTrustedFile(path, &refused);
    if (!fd) {
        (void)qf_utf8ToWide(loadProblem_, refused);
        loadProblem_ = L"skipped: " + loadProblem_;
        return;
    }
    library_ = tqx::platform::loadModuleFrom(std::move(fd), path);
    if (!library_) {
        std::wstring why;
        (void)qf_utf8ToWide(why, tqx::platform::moduleError());
        loadProblem_ = L"cannot be loaded: " + why;
        return;
    }
    const auto entry =
        reinterpret_cast<qf_DriverEntry>(tqx::platform::moduleSymbol(library_, qmDriverEntryName));
    if (!entry) {
        loadProblem_ = L"has no entry \"GetComponentInterface\"";
        return;
    }
    qcDriverRef<qcIUnknown> root(entry());
    if (!root) {
        loadProblem_ = L"its entry gave no root interface";
        return;
    }
    main_ = qf_askInterface<qcIModuleMain>(root.get(), qeIIdModuleMain);
    boards_ = qf_askInterface<qcIModuleBoards>(root.get(), qeIIdModuleBoards);
    accelerator_ = qf_askInterface<qcIAccelService>(root.get(), qeIIdAccelService);
    discovery_ = qf_askInterface<qcIDiscovery>(root.get(), qeIIdDiscovery);
}

qc_AcqModule::~qc_AcqModule() {
    discovery_.reset();
    if (accelerator_) {
        int32_t ready = 0;
        accelerator_->table->waitReady(accelerator_.get(), std::numeric_limits<double>::infinity(),
                                       &ready);
        accelerator_.reset();
    }
    main_.reset();
    boards_.reset();
    if (library_) tqx::platform::unloadModule(library_);
}

void qc_AcqModule::raiseLastError(q_Int32 status) {
    qcDriverRef<qcIArchivedException> report;
    {
        qcDriverRef<qcIUnknown> error;
        if (main_) main_->table->lastError(main_.get(), error.out());
        report = qf_askInterface<qcIArchivedException>(error.get(), qeIIdArchivedException);
    }
    if (!report) throw qcUnknownFG::MissingFunctionality(status);

    uint32_t size = 0;
    report->table->bytes(report.get(), &size, nullptr);
    if (size == 0) throw qcUnknownFG::MissingFunctionality(status);
    if (size > qeDriverMaxErrorBytes) throw qcArchive::BadContent(kFile, __LINE__);
    auto block = std::make_unique<char[]>(size);  // zeroed: bytes the driver skips read as 0
    uint32_t copied = size;
    report->table->bytes(report.get(), &copied, reinterpret_cast<uint8_t*>(block.get()));
    report.reset();
    // A driver that reports fewer bytes on the copy gives only those; never more than the block.
    const q_Int32 length = static_cast<q_Int32>(copied < size ? copied : size);

    // The archive owns the block from its first step, a failed header read included.
    qcMemoryArchive archive(block.release(), length, true, true);
    qcPersistent* object = nullptr;
    archive.archivePersistentPointer(nullptr, &object);
    auto* e = dynamic_cast<qcException*>(object);
    // A thread-stop signal from a driver would silently end the calling library thread.
    if (!e || dynamic_cast<qc_Resource::BrokenLock*>(e)) {
        delete object;
        throw qcUnknownFG::MissingFunctionality(status);
    }
    e->raise();
    throw qcUnknownFG::MissingFunctionality(status);  // not reached: raise throws
}

/// \file
/// One loaded driver module: its library handle and its module-side interfaces.
///
/// A module is entered once, right after it is loaded: its root is asked for the main (21),
/// boards (22), accelerator-service (100) and discovery (124) interfaces, then released. A file
/// that cannot be loaded, has no entry or answers a null root is a module without interfaces,
/// and says why (loadProblem). The module is reference counted; the last handle releases its
/// interfaces and unloads it.
#pragma once

#include <string>

#include <tqx/boards/driverref.h>
#include <tqx/platform/module.h>
#include <tqx/std/handle.h>

class qc_UnknownModule;

/// One loaded driver module (a shared library) and the interfaces its entry point gives; counted,
/// so that FIFOs and boards keep the module loaded while they live. The module loader
/// (qc_UnknownModule) makes them.
class qc_AcqModule : public virtual qcRepBase {
  public:
    /// Loads the module from exactly this path, when the file is one the library may trust
    /// (tqx::platform::openTrustedFile); a refused file is a module without interfaces whose
    /// load problem says why it was skipped.
    qc_AcqModule(const std::wstring& file, qc_UnknownModule* owner);
    /// Releases 124; waits without limit for the accelerator service (its flag is not read) and
    /// releases it; releases 21 and 22; unloads the library.
    ~qc_AcqModule() override;
    qc_AcqModule(const qc_AcqModule&) = delete;
    qc_AcqModule& operator=(const qc_AcqModule&) = delete;

    bool isLoaded() const noexcept { return library_ != nullptr; }
    /// Why the file could not be loaded or entered; empty when it was.
    const std::wstring& loadProblem() const noexcept { return loadProblem_; }
    const std::wstring& file() const noexcept { return file_; }
    qc_UnknownModule* owner() const noexcept { return owner_; }

    qcIModuleMain* mainInterface() const noexcept { return main_.get(); }
    qcIModuleBoards* boardsInterface() const noexcept { return boards_.get(); }
    qcIAccelService* acceleratorService() const noexcept { return accelerator_.get(); }
    qcIDiscovery* discoveryInterface() const noexcept { return discovery_.get(); }

    /// The board count interface 22 last reported.
    q_UInt32 boardCount() const noexcept { return boardCount_; }
    void setBoardCount(q_UInt32 boards) noexcept { boardCount_ = boards; }
    /// The board count interface 22 reports now (0 without 22), at most 4096: a larger count is
    /// reported on the debugging channel.
    q_UInt32 reportedBoardCount();
    /// Creates the module's boards through its owner, once: false while the accelerator service
    /// is not ready within the timeout (the module stays pending). A module with boards or a
    /// discovery interface joins the owner's active modules.
    bool createBoards(double timeout);

    /// The one translation of a failed driver call: raises the exception the module reports for
    /// its last failed call on this thread, rebuilt from its archived bytes exactly as archived.
    /// Without a report (no interface 21, no error object, no interface 27, no bytes, or an
    /// object that is not a library exception, or a thread-stop signal the driver has no business
    /// sending) qcUnknownFG::MissingFunctionality, whose text keeps `status`, the failed call's
    /// result (0 when the caller has none). Archived bytes above 16 MiB are refused with
    /// qcArchive::BadContent; bytes that are not a valid archive give the archive's own error.
    [[noreturn]] void raiseLastError(q_Int32 status = 0);

  private:
    std::wstring file_;
    std::wstring loadProblem_;
    qc_UnknownModule* owner_;
    tqx::platform::ModuleHandle library_ = nullptr;
    qcDriverRef<qcIModuleMain> main_;
    qcDriverRef<qcIModuleBoards> boards_;
    qcDriverRef<qcIAccelService> accelerator_;
    qcDriverRef<qcIDiscovery> discovery_;
    bool done_ = false;
    q_UInt32 boardCount_ = 0;
};

/// The driver-module loader: the process-wide board module that loads every driver module along
/// the library search path before main runs.
///
/// Module files are named "dadoz*_x64r.dll" or "dadoz*_x64_.dll"; each pattern contributes the
/// files of the first folder of the search path that holds a match the library may trust,
/// "_x64r.dll" first (a refused file, a pipe or a folder of such a name is named once on the
/// debugging channel and does not end the search: qf_findFilesAlongPath). Each module's formats
/// (interface 115 of its main interface, else the older 35) become standard video formats,
/// registered by name before the built-in table is built, so a driver's format of a
/// built-in name wins and a later module's format of a name wins over an earlier one's. Each board
/// a module reports becomes a driver-backed board in the board list. A module with an accelerator
/// service (100) is started and kept pending: its boards come at the application's first board
/// count, which waits for the service without a time limit. Problems of a module (a file that
/// cannot be loaded or entered, a board or format that cannot be made, counts beyond the bounds)
/// are reported on the debugging channel and skip only what they concern. At exit the loader
/// deletes its formats and boards and unloads the modules, before library threads stop; a
/// completion running on another thread then keeps the pel-package owner until it ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tqx/boards/acqmodule.h>
#include <tqx/boards/board.h>
#include <tqx/pelbuf/pelpackage.h>
#include <tqx/std/handle.h>

class qcStdVideoFormat;
class qc_VidFormatDescriptor;
class qc_VidFmtCameraInfo;
struct qc_VidFormatRecord;

/// The most boards one module may report, and the most formats it may list.
///@{
inline constexpr q_UInt32 kMaxModuleBoards = 4096;
inline constexpr q_UInt32 kMaxModuleFormats = 4096;
///@}

/// A driver format with everything the loader made for it, deleted with it.
struct qc_DriverFormat {
    qc_DriverFormat() = default;
    qc_DriverFormat(const qc_DriverFormat&) = delete;
    qc_DriverFormat& operator=(const qc_DriverFormat&) = delete;
    /// The format leaves the registry first, then its descriptor, camera information and record go.
    ~qc_DriverFormat();

    qc_VidFormatRecord* record = nullptr;
    qc_VidFmtCameraInfo* cameraInfo = nullptr;
    qc_VidFormatDescriptor* descriptor = nullptr;
    qcStdVideoFormat* format = nullptr;
};

/// The driver-module loader: the board module that loads every module of the driver path at start-
/// up, makes their boards, and is the board list's enumerator hook. One per process.
class qc_UnknownModule : public qc_BoardModule, public qc_BoardEnumerator {
  public:
    /// The singleton, created (and every module loaded) on the first call; a creation that throws
    /// leaves it uncreated. After the shutdown function destroyed it: qcBadPointer (modules are
    /// not loaded again during exit).
    static qc_UnknownModule& instance();
    /// The singleton's slot, the singleton created first when absent.
    static qc_UnknownModule** instanceSlot();
    /// The owner of the pel packages made from driver buffers.
    static qc_PelPackageOwner& pelPackageOwner();
    // The same owner, kept alive by the answer: a completion holds it for its duration, so that
    // the shutdown function may delete the singleton meanwhile (the owner then goes with the
    // last holder). After the shutdown function ran: qcBadPointer.
    static std::shared_ptr<qc_PelPackageOwner> holdPelPackageOwner();

    /// Deletes the formats, releases the modules, then (in the board-module part) the boards;
    /// a module unloads with its last reference.
    ~qc_UnknownModule() override;

    /// Loads one module file: its formats, then its boards (or, with an accelerator service,
    /// starts the service and keeps the module pending). A module that ends with no boards, no
    /// discovery interface and no pending service is unloaded at once.
    void loadModule(const std::wstring& file);
    /// Creates board `index` of a module and adds it to the board list; a board that cannot be
    /// made is skipped with a message. qcBadPointer for an empty handle.
    void createBoard(qcPtrHandle<qc_AcqModule> module, q_UInt32 index);

    /// The first board count: creates the boards of every pending module whose service is ready
    /// within the timeout. True once none is left.
    bool enumerate(double timeout) override;
    /// Creates the boards that discovering modules report beyond those already made.
    void discover(double timeout) override;
    /// Asks every discovering module to look for new boards; answers the number of active modules.
    q_UInt32 discoveryCall() override;

    /// The modules that have boards or a discovery interface.
    void addActiveModule(qcPtrHandle<qc_AcqModule> module);
    const std::vector<qcPtrHandle<qc_AcqModule>>& activeModules() const noexcept { return active_; }
    /// The modules whose service was not ready yet (an entry is emptied once its boards exist).
    const std::vector<qcPtrHandle<qc_AcqModule>>& pendingModules() const noexcept {
        return pending_;
    }
    /// The formats made from the modules' format items, in order.
    const std::vector<std::unique_ptr<qc_DriverFormat>>& moduleFormats() const noexcept {
        return formats_;
    }

    /// Reports a problem of a module on the debugging channel.
    static void reportProblem(const qc_AcqModule& module, const std::wstring& problem);

  private:
    qc_UnknownModule();

    // Shared with the completions in flight.
    std::shared_ptr<qc_PelPackageOwner> packages_;
    std::vector<std::unique_ptr<qc_DriverFormat>> formats_;
    std::vector<qcPtrHandle<qc_AcqModule>> active_;
    std::vector<qcPtrHandle<qc_AcqModule>> pending_;
    bool finished_ = false;  ///< every pending module has its boards
};

/// One standard video format for a driver's format item, appended to `formats`; nothing for an
/// item without format information (36). A name longer than the fixed form's 256 units throws
/// qcBoard::BadParams (the loader skips that item with a message).
void qf_makeDriverVideoFormat(qcIUnknown* item,
                              std::vector<std::unique_ptr<qc_DriverFormat>>& formats);

/// The shutdown function: deletes the singleton (swallowing what its destruction throws).
void qf_destroyUnknownModule();

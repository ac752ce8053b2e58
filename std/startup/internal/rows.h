/// \file
/// The rows of the start-up table (std/startup/startup.cpp) that other units define, and the
/// table's diagnostics: the library's own wiring, not part of its public interface.
#pragma once

#include <cstdint>

#include <tqx/std/startup/startup.h>

/// Foundation rows: each registers the archivable classes of one unit, in registration order, in
/// the order of the registry's list.
void qf_registerMessageCatalogueTypes();
void qf_registerArchiveErrorTypes();
void qf_registerExceptionRootTypes();
void qf_registerStringResourceTypes();
void qf_registerRectAndDevEnvTypes();
void qf_registerTimeoutTypes();
void qf_registerRemoteObjectTypes();  ///< std/rpc/errors.cpp
void qf_registerRemoteCallTypes();    ///< std/rpc/errors.cpp
void qf_registerResourceTypes();      ///< std/resource.cpp
void qf_registerThreadTypes();        ///< std/thread.cpp
/// Creates the archive-operation mutex (and so the visited-set machinery) during start-up.
void qf_initArchiveObjectProtocol();

/// Rows whose units have nothing else to declare here, each with the file that defines it.
/// std/console/conwin.cpp: creates the message module, sets the help file name and registers
/// qc_ConWin::CantCreateWindow; its at-exit step closes the module and clears the name.
void qf_initConsoleWindow();
/// std/libmutex.cpp: creates the library mutex unless an earlier step did.
void qf_initLibraryMutex();
/// std/archive/context.cpp: creates the archive lock unless it exists and arranges for its
/// creation reference to be released at exit.
void qf_initArchiveContexts();
/// std/clock.cpp: fills the frequency cache and starts the process-wide timer, so the kernel's
/// one-time frequency and overhead measurements happen during start-up.
void qf_initTimers();
/// std/status.cpp: installs the throwers of facilities 1, 3, 44, 30 and 53, in this order.
void qf_initStatusWords();
/// std/strres.cpp (beside the registration of qcDictionary::BadParams): creates the lock and
/// chooses the user's language unless one was chosen already.
void qf_initStringResources();
/// std/xform_errors.cpp: installs the two throwers.
void qf_initCalibStatus();
/// std/startup/acqdata.cpp: sets the thirteen handles of ids 151 to 163; sets the three
/// property defaults.
void qf_setSyncSources();
void qf_setPropertyDefaults();
/// props/query.cpp: installs the driver FIFOs' maker of their queries.
void qf_installPropertyQueryMaker();

/// Row functions of subsystems above the foundation, defined in their own folders.
/// Image-processing code paths: fills the capability word of the vectorised kernels.
std::uint32_t qip_initSimdCapabilities();  // a status word
/// Numeric library: registers the camera/plane model in the camera-model table.
std::uint32_t qn_cameraPlaneModelRegister();  // a status word
/// formats: registers the video-format errors; the camera-configuration entry's error; the
/// camera-configuration and trigger-model errors (three rows).
void qf_registerFormatTypes();
void qf_registerCcfEntryTypes();
void qf_registerCcfErrorTypes();
/// formats: builds the camera-configuration parameter map.
void qf_buildCcfParameterMap();
/// formats: the camera-configuration files become the formats' loader, run at the first
/// look-up by name.
void qf_installCcfFormatLoader();
/// Pel buffers: qc_PelRoot, the pel errors and the nine typed roots ("pel-buffer classes"); the
/// pel functions' errors; the colour-space error and the three-plane root; the pool errors; the
/// 16-bit range buffers' error (each its own row).
void qf_registerPelRootTypes();
void qf_registerPelFunctionTypes();
void qf_registerThreePlaneTypes();
void qf_registerPelRootPoolTypes();
void qf_registerRange16Types();
/// The registry of the peers' roots that this process holds, and the seventeen handlers of the
/// remote pel-root functions (pelbuf/pelremote.h).
void qf_initRemotePelRootRegistry();
void qf_registerRemotePelRootFunctions();
/// The roots over image-processing memory (pelbuf/pelview.h).
void qf_registerPelRootCvtTypes();
/// formats: builds the built-in video formats, in row order.
void qf_buildStdVideoFormats();
/// formats: builds the five static trigger models.
void qf_buildTriggerModels();

/// Start-up rows of subsystems above std/, defined in their own folders.
/// boards: the board and accelerator errors; the driver-backed board's missing-functionality
/// error with the features' errors; the parallel-IO errors (three rows).
void qf_registerBoardErrorTypes();
void qf_registerMissingFunctionalityType();
void qf_registerParallelIOTypes();
/// boards: builds the prototypes of the IO configurations, in code order.
void qf_buildIOConfigs();
/// boards: the format layer's admission test becomes the frame grabbers' (registry, then the
/// driver in mode 1 or 5).
void qf_installFormatAdmission();
/// boards: creates the driver-module loader, which loads every driver module along the search
/// path.
void qf_loadDriverModules();
/// fifo: registers the FIFO errors and installs the makers of grey FIFOs and driver FIFOs;
/// the acquired image's error has a row of its own.
void qf_initFifoLayer();
void qf_registerAcqImageTypes();

/// Transform classes (geometry/math/), five rows: the math and 2D-transform errors; the deformation
/// and calibration transforms with their errors; the linear transform, then its block pool, then
/// the shared identity (so at exit the identity is released first and the pool marked for release
/// after); the composed and polynomial transforms and the 2D maps; the perspective transform.
void qf_registerTransformErrorTypes();
void qf_registerDeformAndCalibTypes();
void qf_initLinearTransformClass();
void qf_registerComposedPolyAndMapTypes();
void qf_registerPerspectiveTypes();
/// geometry/xform3d/: the 3D transforms and the 3D math errors.
void qf_register3DTransformTypes();

/// props: registers the property classes and their errors.
void qf_registerPropertyTypes();
/// props: the range-image and the custom property with their errors, which have rows
/// among the FIFO layer's.
void qf_registerRangeImagePropertyTypes();
void qf_registerCustomPropertyTypes();
/// props: installs the makers of the property set every standard FIFO attaches and of
/// the driver FIFOs' property queries.
void qf_installPropertySetMakers();

namespace tqx::startup {

/// Registers an at-exit step. It runs in reverse order of registration together with the
/// destructors of static objects (those registered at their construction), as one sequence.
void registerAtExit(void (*step)());

/// Names of the start-up table's rows that ran, in order.
const char* const* ranRows(int* count);

/// Names of every row of the start-up table, in order, including rows whose unit is not part of
/// this build (those do not run).
const char* const* tableRows(int* count);

/// Observes the at-exit steps of the sequence (diagnostics and tests). The hook receives a short
/// step name; it must not throw and should only write to a raw descriptor.
using TraceHook = void (*)(const char* step);
void setTraceHook(TraceHook hook);

/// Reports one step to the trace hook, if any.
void trace(const char* step);

}  // namespace tqx::startup

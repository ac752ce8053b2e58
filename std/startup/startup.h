/// \file
/// The library's start-up and shutdown sequence.
///
/// Every unit exposes one initialisation function, and the start-up unit calls them in a fixed
/// order from a single static initializer, before the application's main runs. The order is a
/// contract, not an accident of link order. At-exit steps registered by the table run in the
/// reverse order at exit: the shutdown-function list (driver clean-up) before the last exit step
/// (stop library threads, then the kernel).
#pragma once

#include <cstdint>

/// Runs the start-up list once, first entry first. Nothing adds to it, so it is empty when it runs.
void qf_runStartupFunctions();

/// Appends a function to the shutdown list; the list runs at exit, last entry first.
void qf_registerShutdownFunction(void (*function)());

/// Runs the shutdown list from last to first, clearing each entry after it ran, then empties it.
/// Entries added while it runs are not run.
void qf_runShutdownFunctions();

/// The library's last at-exit step: stops every library thread, then the platform kernel.
void qf_lastExitStep();

/// Makes the library's exit sequence, down to and including the shutdown list (which releases and
/// unloads every driver module), run before the run-time finalises any loaded module; the last
/// exit step (threads, kernel) stays where it was. The library registers its at-exit steps while
/// it is initialised, before the C run-time registers the dynamic loader's finaliser, so on their
/// own they would run after it: a driver that links the library would be finalised while the
/// library still holds its interfaces. A step registered from the executable's own initialisation
/// (the object that TQX::tqx adds to every executable, cmake/tqx_exit_order.cpp) runs before that
/// finaliser. Call it from there; later calls do nothing. Each step still runs once, in the
/// order it would have.
void qf_runExitStepsBeforeModuleFinalisers();

/// Row functions of subsystems above the foundation, defined in their own folders.
/// Image-processing code paths: fills the capability word of the vectorised kernels.
std::uint32_t qip_initSimdCapabilities();  // a status word
/// Numeric library: registers the camera/plane model in the camera-model table.
std::uint32_t qn_cameraPlaneModelRegister();  // a status word
/// acq/formats: registers the video-format errors; the camera-configuration entry's error; the
/// camera-configuration and trigger-model errors (three rows).
void qf_registerFormatTypes();
void qf_registerCcfEntryTypes();
void qf_registerCcfErrorTypes();
/// acq/formats: builds the camera-configuration parameter map.
void qf_buildCcfParameterMap();
/// acq/formats: the camera-configuration files become the formats' loader, run at the first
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
/// remote pel-root functions (std/pelbuf/pelremote.h).
void qf_initRemotePelRootRegistry();
void qf_registerRemotePelRootFunctions();
/// The roots over image-processing memory (std/pelbuf/pelview.h).
void qf_registerPelRootCvtTypes();
/// acq/formats: builds the built-in video formats, in row order.
void qf_buildStdVideoFormats();
/// acq/formats: builds the five static trigger models.
void qf_buildTriggerModels();

/// Start-up rows of subsystems above std/, defined in their own folders.
/// acq/boards: the board and accelerator errors; the driver-backed board's missing-functionality
/// error with the features' errors; the parallel-IO errors (three rows).
void qf_registerBoardErrorTypes();
void qf_registerMissingFunctionalityType();
void qf_registerParallelIOTypes();
/// acq/boards: builds the prototypes of the IO configurations, in code order.
void qf_buildIOConfigs();
/// acq/boards: the format layer's admission test becomes the frame grabbers' (registry, then the
/// driver in mode 1 or 5).
void qf_installFormatAdmission();
/// acq/boards: creates the driver-module loader, which loads every driver module along the search
/// path.
void qf_loadDriverModules();
/// acq/fifo: registers the FIFO errors and installs the makers of grey FIFOs and driver FIFOs;
/// the acquired image's error has a row of its own.
void qf_initFifoLayer();
void qf_registerAcqImageTypes();

/// Transform classes (std/math/), five rows: the math and 2D-transform errors; the deformation and
/// calibration transforms with their errors; the linear transform, then its block pool, then the
/// shared identity (so at exit the identity is released first and the pool marked for release
/// after); the composed and polynomial transforms and the 2D maps; the perspective transform.
void qf_registerTransformErrorTypes();
void qf_registerDeformAndCalibTypes();
void qf_initLinearTransformClass();
void qf_registerComposedPolyAndMapTypes();
void qf_registerPerspectiveTypes();
/// c3d/: the 3D transforms and the 3D math errors.
void qf_register3DTransformTypes();

/// acq/hyper/prop: registers the property classes and their errors.
void qf_registerPropertyTypes();
/// acq/hyper/prop: the range-image and the custom property with their errors, which have rows
/// among the FIFO layer's.
void qf_registerRangeImagePropertyTypes();
void qf_registerCustomPropertyTypes();
/// acq/hyper/prop: installs the makers of the property set every standard FIFO attaches and of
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

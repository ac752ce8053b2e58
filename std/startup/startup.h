/// \file
/// The library's start-up and shutdown sequence.
///
/// Every unit exposes one initialisation function, and the start-up unit calls them in a fixed
/// order from a single static initializer, before the application's main runs. The order is a
/// contract, not an accident of link order. At-exit steps registered by the table run in the
/// reverse order at exit: the shutdown-function list (driver clean-up) before the last exit step
/// (stop library threads, then the kernel).
#pragma once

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

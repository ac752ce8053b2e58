/// \file
/// The routine hook: a process-wide function that routines call with their own name before they
/// run. No routine of the library sets it. A non-zero answer sends a Bayer conversion to its
/// portable path; the weighted sum ignores the answer.
#pragma once

#include <atomic>
#include <cstdint>

/// A routine hook: given the routine's name, non-zero asks for its portable path.
using qip_RoutineHook = std::int32_t (*)(const wchar_t* routineName);

/// The hook every routine consults; null (the default) consults nothing.
extern std::atomic<qip_RoutineHook> qip_routineHook;

/// \file
/// Thread-local storage slots of the operating system (one pointer per thread and slot).
#pragma once

#include <cstdint>

namespace tqx::platform {

/// Allocates a slot; false when the system has none left.
bool tlsSlotAlloc(std::uint32_t* index);
/// Frees a slot; false for a slot not allocated.
bool tlsSlotFree(std::uint32_t index);
/// The calling thread's value of the slot (null until set).
void* tlsSlotGet(std::uint32_t index);
/// Sets the calling thread's value of the slot; false when refused.
bool tlsSlotSet(std::uint32_t index, void* value);

}  // namespace tqx::platform

/// \file
/// Thread-local storage slots of the operating system (one pointer per thread and slot).
#pragma once

#include <cstdint>

namespace tqx::platform {

/// Allocates a slot; false when the system has none left.
bool tlsSlotAlloc(std::uint32_t* index);
bool tlsSlotFree(std::uint32_t index);
void* tlsSlotGet(std::uint32_t index);
bool tlsSlotSet(std::uint32_t index, void* value);

}  // namespace tqx::platform

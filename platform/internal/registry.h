// What the registry's own tests look at beside its calls.
#pragma once

#include <cstddef>

namespace tqx::platform {

// How many times this process has read and parsed the file store to answer a reading call
// (a writer's own read under the writers' lock is not counted).
std::size_t registryFileReads();

}  // namespace tqx::platform

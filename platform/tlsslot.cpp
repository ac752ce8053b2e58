/*
 * Maps slot indexes one to one onto POSIX thread-specific keys by casting between the two types;
 * no destructor is given to the keys, so a value still set when a thread ends is not released
 * here.
 */
#include <pthread.h>

#include <tqx/platform/tlsslot.h>

namespace tqx::platform {

bool tlsSlotAlloc(std::uint32_t* index) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return false;
    *index = static_cast<std::uint32_t>(key);
    return true;
}

bool tlsSlotFree(std::uint32_t index) {
    return pthread_key_delete(static_cast<pthread_key_t>(index)) == 0;
}

void* tlsSlotGet(std::uint32_t index) {
    return pthread_getspecific(static_cast<pthread_key_t>(index));
}

bool tlsSlotSet(std::uint32_t index, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

}  // namespace tqx::platform

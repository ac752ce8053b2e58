#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/std/thread.h>

// Thread exit reaches the platform kernel only here: when a thread leaves the library, it leaves
// the kernel too (nothing happens for a thread that never used the kernel).
q_UInt32 qf_kernelThreadDetach() {
    return qk_threadDetach();
}

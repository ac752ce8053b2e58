#include "std/thread.h"

// Thread exit reaches the platform kernel only here: when a thread leaves the library, it leaves
// the kernel too. The kernel's lifecycle gives this its call of qk_threadDetach.
q_UInt32 qf_kernelThreadDetach() {
    return 0;
}

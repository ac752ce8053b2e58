// Stops the library threads the way the last exit step does, with one thread blocked in an
// infinite wait and one in its message loop, and reports each step on standard output.
#include <cstdio>
#include <limits>

#include <tqx/platform/thread.h>
#include <tqx/std/resource.h>
#include <tqx/std/thread.h>

namespace {

qcEvent* gNever = nullptr;
int gHooks = 0;
int gBroken = 0;

void countHook(const qcThreadID&, void*) {
    ++gHooks;
}

void blocked(void*) {
    qcThreadID::current().addExitHook(countHook, nullptr);
    try {
        gNever->lock(std::numeric_limits<double>::infinity());
    } catch (const qc_Resource::BrokenLock&) {
        ++gBroken;
        throw;
    }
}

void messageLoop(void*) {
    qcThreadID::current().addExitHook(countHook, nullptr);
    tqx::platform::Message m;
    while (tqx::platform::getMessage(&m)) {
    }
}

}  // namespace

int main() {
    qcEvent never(true, false);
    gNever = &never;
    qcThreadID a = qcThreadID::create(blocked, nullptr);
    qcThreadID b = qcThreadID::create(messageLoop, nullptr);
    qf_shutdownThreads();
    std::printf("hooks %d broken %d\n", gHooks, gBroken);
    try {
        qcThreadID::create(blocked, nullptr);
        std::printf("created after shutdown\n");
    } catch (const qcThreadID::CreateFailed&) {
        std::printf("refused after shutdown\n");
    }
    a.waitForEnd();
    b.waitForEnd();
    std::printf("joined\n");
    return 0;
}

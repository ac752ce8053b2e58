// Reaches the remote-call tables from a static destructor that runs after the library's own
// at-exit work (a static communicator forgotten at exit does): says whether it found them.
#include <cstdio>

#include <tqx/std/rpc/handler.h>

namespace {

struct LateUser {
    bool armed = false;
    ~LateUser() {
        if (!armed) return;
        qcRPCRemoteFunctionTable* table = qf_remoteFunctionTable();
        qcRPCHandlerRegistry* registry = qf_rpcHandlerRegistry();
        std::printf("%s\n", table && table->lock && registry ? "found" : "gone");
        std::fflush(stdout);
    }
};

// Built before main, so destroyed after whatever main's first uses register to run at exit.
LateUser gLateUser;

}  // namespace

int main() {
    qf_remoteFunctionTable();
    qf_rpcHandlerRegistry();
    gLateUser.armed = true;
    return 0;
}

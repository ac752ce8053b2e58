// Writes values into a registry file store under a file-size limit, for the tests of a write
// that fails part-way. Arguments: the store, "default" (the limit's signal left to end the
// process, as it does by default) or "ignored", the limit in bytes and the number of values to
// add. Prints the status of each write, and "held" when the signal is still blocked or pending
// afterwards.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <tqx/platform/registry.h>

namespace tp = tqx::platform;

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    tp::registryUseFile(argv[1]);
    tp::RegKey key = 0;
    if (tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\Store", tp::kKeyAllAccess, &key) !=
        tp::kRegOk)
        return 3;
    if (std::string(argv[2]) == "ignored") ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoul(argv[3], nullptr, 10);
    const rlimit small{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 4;
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
        const q_UInt8 data[4] = {static_cast<q_UInt8>(i), 0, 0, 0};
        const q_Int32 status =
            tp::regSetValue(key, L"added" + std::to_wstring(i), tp::kRegDword, data, 4);
        std::printf("%d\n", status);
        std::fflush(stdout);
    }
    sigset_t blocked, pending;
    if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || ::sigpending(&pending) != 0 ||
        ::sigismember(&blocked, SIGXFSZ) == 1 || ::sigismember(&pending, SIGXFSZ) == 1)
        std::printf("held\n");
    return 0;
}

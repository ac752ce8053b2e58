// Ends the process one of three ways once the driver modules' boards are made, so that the
// exit-order test driver can see whether the library released its modules before the run-time
// finalised them. With its own main, `return` returns from main and `thread-exit` calls exit()
// on another thread; under the console entry point (EXIT_ORDER_CONSOLE) qf_applicationMain
// returns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <tqx/boards/board.h>

namespace {
int run(const char* ending) {
    std::printf("boards %u\n", qcBoard::count());
    std::fflush(stdout);
    if (ending && std::strcmp(ending, "thread-exit") == 0) {
        std::thread([] { std::exit(0); }).join();
    }
    return 0;
}
}  // namespace

#ifdef EXIT_ORDER_CONSOLE
int qf_applicationMain(int, wchar_t*[]) {
    return run(nullptr);
}
#else
int main(int argc, char** argv) {
    return run(argc > 1 ? argv[1] : nullptr);
}
#endif

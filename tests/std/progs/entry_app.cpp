// An application under the console entry point: reports what it received, then throws or
// returns as its environment asks.
#include <unistd.h>

#include <cfenv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <tqx/entry/entry.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/libflags.h>
#include <tqx/std/status.h>

int qf_applicationMain(int argc, wchar_t* argv[]) {
    std::wstring out = L"argc=" + std::to_wstring(argc) + L"\n";
    for (int i = 1; i < argc; ++i) out += L"arg=" + std::wstring(argv[i]) + L"\n";
    if (argv[argc] != nullptr) out += L"vector not terminated\n";
    const qs_LibraryFlags& flags = qf_libraryFlags();
    out += L"batch=" + std::to_wstring(flags.batch) + L" dontboot=" +
           std::to_wstring(flags.dontboot) + L" bench=" + std::to_wstring(flags.bench) + L"\n";
    // The entry point leaves the floating-point environment and the locale alone.
    if (std::fegetround() != FE_TONEAREST || std::fetestexcept(FE_ALL_EXCEPT) != 0)
        out += L"floating-point environment changed\n";
    if (std::strcmp(std::setlocale(LC_ALL, nullptr), "C") != 0) out += L"locale changed\n";
    qf_conStdOutWrite(out);

    const char* action = std::getenv("TQX_ENTRY_ACTION");
    const std::string what = action ? action : "";
    if (what == "fds") {
        // What each standard descriptor is, on both streams: one of them may be /dev/null.
        std::string fds;
        for (int fd = 0; fd <= 2; ++fd) {
            char target[256] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            fds += " fd" + std::to_string(fd) + "=" + (n > 0 ? target : "closed");
        }
        fds += "\n";
        std::fputs(fds.c_str(), stdout);
        std::fputs(fds.c_str(), stderr);
        return 0;
    }
    if (what == "timeout") throw qcTimeout::Expired();
    if (what == "cancel") (new qcTimeout::Cancel())->raise();
    if (what == "unknown") throw qcUnknownError(0x80000022);
    if (what == "literal") throw qcStringLiteral::BadParams(L"caf\u00E9 \U0001F600");
    // Exceptions of no library class: the language's and the library's allocation failures,
    // another standard exception and a value of no exception class at all.
    if (what == "bad_alloc") throw std::bad_alloc();
    if (what == "library memory") qf_throwIfError(0x80000023);
    if (what == "runtime") throw std::runtime_error("caf\xC3\xA9 went wrong");
    if (what == "int") throw 42;
    if (what == "exhaust") {
        // A gigabyte, kept where the compiler cannot drop it: under `ulimit -v` it is refused.
        static std::vector<char>* held = nullptr;
        held = new std::vector<char>(std::size_t{1} << 30, 'x');
        return (*held)[12345] == 'x' ? 0 : 1;
    }
    if (what.rfind("exit=", 0) == 0) return std::atoi(what.c_str() + 5);
    return 0;
}

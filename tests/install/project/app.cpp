// An application built against the installed library.
#include <string>

#include <tqx/tqx.h>

// Prints its arguments on one line; if one of them is "throw", it then lets a qcTimeout::Expired
// exception leave the function.
int qf_applicationMain(int argc, wchar_t* argv[]) {
    std::wstring out = L"args:";
    bool fail = false;
    for (int i = 1; i < argc; ++i) {
        out += L" " + std::wstring(argv[i]);
        fail = fail || std::wstring(argv[i]) == L"throw";
    }
    qf_conStdOutWrite(out + L"\n");
    if (fail) throw qcTimeout::Expired();
    return 0;
}

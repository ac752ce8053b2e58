#include <cstdlib>
#include <string>
#include <string_view>

#include <tqx/platform/msgbox.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/libflags.h>
#include <tqx/std/options.h>

namespace {

bool isDebuggerFlag(std::wstring_view a) {
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    for (std::wstring_view word : {std::wstring_view(L"--dontboot"), std::wstring_view(L"--gdb")}) {
        if (a.size() != word.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < a.size() && same; ++i) same = fold(a[i]) == word[i];
        if (same) return true;
    }
    return false;
}

[[noreturn]] void refuse(const std::wstring& message) {
    const wchar_t* name = qf_programName();
    qf_stdErrWrite(std::wstring(name ? name : L"") + L": " + message + L"\n");
    std::exit(1);
}

}  // namespace

qs_LibraryFlags& qf_libraryFlags() {
    static qs_LibraryFlags flags;
    return flags;
}

void qf_processLibraryFlags(int* argc, wchar_t** argv) {
    qs_LibraryFlags& flags = qf_libraryFlags();
    qcOptionParser parser;
    parser.addBool(&flags.dontboot, 0, L"dontboot", nullptr, true);
    parser.addBool(&flags.batch, 0, L"batch", nullptr, true);
    parser.addBool(&flags.bench, 0, L"bench", nullptr, true);
    if (!parser.parse(argc, argv, true, false, nullptr)) refuse(parser.errorMessage);
    if (*argc > 1 && argv[*argc - 1] && isDebuggerFlag(argv[*argc - 1])) {
        refuse(L"move `" + std::wstring(argv[*argc - 1]) +
               L"' to the beginning of the command line.");
    }
}

void qf_reportUnhandledException(const qcException& e) {
    std::wstring text;
    qf_exceptionText(e, text, true);
    qf_conStdOutWrite(text + L"\n");
    if (!qf_libraryFlags().batch) {
        qf_exceptionText(e, text, true);
        tqx::platform::messageBox(
            qf_displayUtf8(text), "Unhandled TQX Exception",
            tqx::platform::kMbOk | tqx::platform::kMbIconExclamation | tqx::platform::kMbTopmost);
    }
}

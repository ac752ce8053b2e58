// A console application under the library's entry point.
//
//   tqx_example_console [--batch] [--count N] [--name TEXT] [--throw] [args...]
//
// The entry point takes the library's own flags (--batch, --dontboot, --bench) out of the
// arguments before qf_applicationMain sees them; the application parses its own options with
// the same parser. With --throw a library exception escapes: the entry point prints its text
// and the process ends with status 99 (with --batch, no message box is shown).
#include <string>

#include <tqx/entry/entry.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/libflags.h>
#include <tqx/std/options.h>
#include <tqx/std/wtext.h>

int qf_applicationMain(int argc, wchar_t* argv[]) {
    std::wstring out = L"TQX example\n";
    out += L"arguments after the library flags:";
    for (int i = 1; i < argc; ++i) out += L" " + std::wstring(argv[i]);
    out += L"\nbatch: ";
    out += qf_libraryFlags().batch ? L"yes\n" : L"no\n";

    q_Int32 count = 3;
    std::wstring name = L"world";
    bool throwIt = false;
    bool help = false;
    qcOptionParser parser;
    parser.addInt(&count, L'c', L"count", L"how many values to format");
    parser.addString(&name, L'n', L"name", L"whom to greet");
    parser.addBool(&throwIt, 0, L"throw", L"let a library exception escape", false);
    if (!parser.parse(&argc, argv, false, true, &help)) {
        if (help) {
            qf_conStdOutWrite(out + L"options:\n" + parser.usageText);
            return 0;
        }
        qf_stdErrWrite(std::wstring(qf_programName()) + L": " + parser.errorMessage + L"\n");
        return 2;
    }

    out += L"hello, " + name + L"\n";
    double value = 1234.5678;
    for (q_Int32 i = 0; i < count; ++i, value /= 1000) {
        std::wstring engineering;
        qf_formatEngineering(engineering, value, 10, true);
        out += L"  " + engineering + L"\n";
    }

    // A library exception caught by the application: its full text names its class.
    try {
        throw qcUnknownError(0x80000022);
    } catch (const qcException& e) {
        std::wstring text;
        qf_exceptionText(e, text, true);
        std::wstring code;
        qf_hexToWString(code, e.code(), 8);
        out += L"caught " + text + L" (code " + code + L")\n";
    }
    qf_conStdOutWrite(out);

    if (throwIt) throw qcTimeout::Expired();  // reported by the entry point, exit status 99
    return 0;
}

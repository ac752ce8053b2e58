/*
 * Reads the library's leading command-line flags into one process-wide record and turns an
 * escaping exception into text on standard output, with a message box unless batch mode is on. The
 * flags have to be processed before anything is reported, because the reporting path reads the
 * batch flag from that record. The reporter for foreign exceptions rethrows the one in flight to
 * find its type, so it must run while an exception is being handled.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

#include <tqx/platform/msgbox.h>
#include <tqx/platform/stdstream.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/libflags.h>
#include <tqx/std/options.h>
#include <tqx/std/wtext.h>

namespace {

// Only the argument is folded, and only A to Z, so the words listed here must stay lower case. The
// whole argument has to match: `--GDB` does, `--gdb=1` fails on its length.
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
    // Only the last remaining argument is tested, and never the program name: `prog file --gdb`
    // ends here, `prog --gdb file` goes on.
    if (*argc > 1 && argv[*argc - 1] && isDebuggerFlag(argv[*argc - 1])) {
        refuse(L"move `" + std::wstring(argv[*argc - 1]) +
               L"' to the beginning of the command line.");
    }
}

namespace {

void report(const std::wstring& text) {
    qf_conStdOutWrite(text + L"\n");
    if (!qf_libraryFlags().batch) {
        tqx::platform::messageBox(
            qf_displayUtf8(text), "Unhandled TQX Exception",
            tqx::platform::kMbOk | tqx::platform::kMbIconExclamation | tqx::platform::kMbTopmost);
    }
}

// The type's name as the source spells it, or its mangled name when it cannot be had.
std::wstring typeName(const std::type_info* type) {
    if (!type) return L"unknown exception";
    int status = 0;
    // The demangler returns a malloc buffer, hence std::free as the deleter.
    const std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    return qf_systemTextToWide(status == 0 && readable ? readable.get() : type->name());
}

}  // namespace

void qf_reportUnhandledException(const qcException& e) {
    std::wstring text;
    qf_exceptionText(e, text, true);
    report(text);
}

void qf_reportUnhandledForeignException() noexcept {
    try {
        try {
            // With no exception in flight this calls std::terminate, which the outer catch cannot
            // stop. std::bad_alloc has to be caught before its base std::exception.
            throw;
        } catch (const std::bad_alloc&) {
            // Whichever allocation failed: the library's own and the language's read alike.
            report(L"std::bad_alloc: not enough memory");
        } catch (const std::exception& e) {
            // typeid on the reference names the class actually thrown, not std::exception.
            report(typeName(&typeid(e)) + L": " + qf_systemTextToWide(e.what()));
        } catch (...) {
            report(typeName(abi::__cxa_current_exception_type()) +
                   L": no further information provided");
        }
    } catch (...) {
        // Nothing left to build the text with: the fixed line still says what ended the run.
        tqx::platform::writeStandardOutput(
            "unhandled exception: no further information provided\n");
    }
}

// A console application under the library's entry point.
//
//   tqx_example [--batch] [--count N] [--name TEXT] [--throw] [args...]
//
// The entry point takes the library's own flags (--batch, --dontboot, --bench) out of the
// arguments before qf_applicationMain sees them; the application parses its own options with
// the same parser. With --throw a library exception escapes: the entry point prints its text
// and the process ends with status 99 (with --batch, no message box is shown).
//
// It then lists the video formats that the driver modules defined, the boards they made and, for
// each board, which of those formats it admits. scripts/run-example.sh points NORVANE_PATH at the
// simulated driver, so its board and formats are listed.
#include <string>

#include "acq/boards/unknownfg.h"
#include "acq/boards/unknownmodule.h"
#include "acq/formats/vidfmt_descriptor.h"
#include "acq/formats/vidformat.h"
#include "std/conwrite.h"
#include "std/entry/entry.h"
#include "std/except/errors.h"
#include "std/libflags.h"
#include "std/options.h"
#include "std/wtext.h"

namespace {

// The driver modules' formats, the boards and what each board admits.
std::wstring boardsAndFormats() {
    const auto& formats = qc_UnknownModule::instance().moduleFormats();
    std::wstring out =
        L"video formats of the driver modules: " + std::to_wstring(formats.size()) + L"\n";
    for (const auto& f : formats) {
        const qc_VidFormatRecord& r = *f->record;
        out += L"  " + std::wstring(r.name) + L" (" + std::to_wstring(r.width) + L"x" +
               std::to_wstring(r.height) + L", " + std::to_wstring(r.bitsPerPel) + L" bits)\n";
    }
    const q_UInt32 count = qcBoard::count();
    out += L"boards: " + std::to_wstring(count) + L"\n";
    if (count == 0) out += L"  (no driver module found: NORVANE_PATH names their folders)\n";
    for (q_UInt32 i = 0; i < count; ++i) {
        qcBoard* board = qcBoard::get(static_cast<q_Int32>(i));
        if (!board) continue;
        out += L"  " + std::to_wstring(i) + L": " + board->typeName() + L"\n";
        auto* frameGrabber = dynamic_cast<qcFrameGrabber*>(board);
        if (!frameGrabber) continue;
        for (const auto& f : formats) {
            out += frameGrabber->isFormatSupported(*f->format) ? L"     admits " : L"     refuses ";
            out += std::wstring(f->record->name) + L"\n";
        }
    }
    return out;
}

}  // namespace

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
    qf_conStdOutWrite(boardsAndFormats());

    if (throwIt) throw qcTimeout::Expired();  // reported by the entry point, exit status 99
    return 0;
}

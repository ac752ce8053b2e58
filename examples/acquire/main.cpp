// Acquires frames from the first frame grabber and writes them as image files.
//
//   tqx_example_acquire [--format NAME] [--count N] [--out DIR] [--grey] [--list]
//                       [--exposure SECONDS] [--free-run]
//
// The program walks the library's whole public road: the board list, the video format by name,
// a FIFO of that format on the frame grabber, one completion per frame, and the acquired image's
// conversion. Without --grey the delivered 8-bit pels are a Bayer mosaic, converted to three
// colour planes and written as PPM files (P6); with --grey they are written as they came, as
// PGM files (P5). --list prints the driver modules' formats, the boards and what each admits.
// Every new FIFO has a property set attached to its driver: --exposure and --free-run go through
// it, and before the frames a line says what the FIFO is set to and whether its driver honours
// each setting.
//
// Exit status: 0 when every frame was written; 1 when a frame did not arrive or a file could not
// be written; 2 on a bad option, an unknown format, no frame grabber or a setting the FIFO
// refuses. A library exception that escapes is reported by the entry point (status 99).
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acq/boards/framegrabber.h"
#include "acq/boards/unknownmodule.h"
#include "acq/fifo/acqfifo.h"
#include "acq/fifo/acqimage.h"
#include "acq/fifo/acqinfo.h"
#include "acq/formats/trigger_model.h"
#include "acq/formats/vidformat.h"
#include "acq/hyper/prop/query.h"
#include "std/clock.h"
#include "std/conwrite.h"
#include "std/except/except.h"
#include "std/modpath.h"
#include "std/options.h"
#include "std/pelbuf/pelbuffer.h"
#include "std/pelbuf/threeplane.h"
#include "std/wtext.h"

namespace {

constexpr const wchar_t* kDefaultFormat = L"TQX Sim Bayer 640x480";
constexpr q_Int32 kBayer8 = 5;      // the acquired-image code of 8-bit Bayer pels
constexpr double kFrameWait = 5.0;  // seconds a completion waits for its frame

std::wstring exceptionText(const qcException& e) {
    std::wstring text;
    qf_exceptionText(e, text, true);
    return text;
}

// ASCII text of a printf format, widened.
template <class... A>
std::wstring printed(const char* format, A... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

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

// The first board of the list that is a frame grabber, or null.
qcBoard* firstFrameGrabber() {
    const q_UInt32 count = qcBoard::count();
    for (q_UInt32 i = 0; i < count; ++i) {
        qcBoard* board = qcBoard::get(static_cast<q_Int32>(i));
        if (dynamic_cast<qcFrameGrabber*>(board)) return board;
    }
    return nullptr;
}

// The folders of the library's search path, one a line.
std::wstring searchedFolders() {
    std::wstring out;
    const std::wstring path = qf_librarySearchPath();
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find_first_of(L";:", start);
        const std::wstring folder =
            path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!folder.empty()) out += L"  " + folder + L"\n";
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return out.empty() ? L"  (none)\n" : out;
}

std::wstring admittedFormats(qcFrameGrabber& frameGrabber) {
    std::wstring out;
    for (qcVideoFormat* f : qcVideoFormat::registeredFormats())
        if (frameGrabber.isFormatSupported(*f)) out += L"  " + std::wstring(f->name()) + L"\n";
    return out.empty() ? L"  (none)\n" : out;
}

// Writes a binary PNM file: the header, then each row of pels as `row(y, line)` fills it.
template <class RowFn>
bool writePnm(const std::filesystem::path& file, const char* magic, q_Int32 width, q_Int32 height,
              std::size_t bytesPerPel, RowFn row) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << magic << '\n' << width << ' ' << height << "\n255\n";
    std::vector<char> line(static_cast<std::size_t>(width) * bytesPerPel);
    for (q_Int32 y = 0; y < height && out; ++y) {
        row(y, reinterpret_cast<q_UInt8*>(line.data()));
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    out.close();
    return !out.fail();
}

bool writeGrey(const std::filesystem::path& file, const qcPelBuffer<q_UInt8>& pels) {
    const qcPelRect w = pels.window();
    return writePnm(file, "P5", w.width(), w.height(), 1, [&](q_Int32 y, q_UInt8* line) {
        const q_UInt8* src = pels.rowPointer(w.y0() + y);
        std::copy(src, src + w.width(), line);
    });
}

bool writeColour(const std::filesystem::path& file, const qc3PlanePelBuffer& pels) {
    const qcPelRect w = pels.window();
    const qcPelBuffer<q_UInt8> planes[3] = {pels.plane(0), pels.plane(1), pels.plane(2)};
    return writePnm(file, "P6", w.width(), w.height(), 3, [&](q_Int32 y, q_UInt8* line) {
        for (int k = 0; k < 3; ++k) {
            const q_UInt8* src = planes[k].rowPointer(w.y0() + y);
            for (q_Int32 x = 0; x < w.width(); ++x) line[3 * x + k] = src[x];
        }
    });
}

// The exposure and trigger the FIFO's property set holds, and whether the driver honours each.
std::wstring settingsLine(qcAcqFifo& fifo) {
    qcAnalogAcqProps* set = fifo.properties();
    if (!set) return L"";
    qcAcqPropertyQuery* query = fifo.implementation()->propertyQuery();
    const auto honoured = [](const void* part) {
        return part ? L" (honoured)" : L" (not honoured)";
    };
    return printed("exposure %g s", set->exposure()) +
           honoured(query ? query->exposureProp() : nullptr) + L", trigger " +
           set->triggerModel().record->name + honoured(query ? query->triggerProp() : nullptr) +
           L"\n";
}

std::wstring displayPath(const std::filesystem::path& p) {
    std::wstring out;
    if (!qf_utf8ToWide(out, p.string())) out = p.wstring();
    return out;
}

}  // namespace

int qf_applicationMain(int argc, wchar_t* argv[]) {
    std::wstring formatName = kDefaultFormat;
    q_Int32 count = 10;
    std::wstring outDir = L"acquired";
    bool grey = false;
    bool list = false;
    std::wstring exposure;
    bool freeRun = false;
    bool help = false;
    qcOptionParser parser;
    parser.addString(&formatName, L'f', L"format", L"the video format (TQX Sim Bayer 640x480)");
    parser.addInt(&count, L'c', L"count", L"how many frames to acquire (10)");
    parser.addString(&outDir, L'o', L"out", L"the folder the files go to (acquired)");
    parser.addBool(&grey, L'g', L"grey", L"write the 8-bit pels as PGM files", false);
    parser.addBool(&list, L'l', L"list", L"list the boards and the formats, then end", false);
    parser.addString(&exposure, L'e', L"exposure", L"the exposure time in seconds (the driver's)");
    parser.addBool(&freeRun, L'r', L"free-run", L"acquire free-running, without triggers", false);
    if (!parser.parse(&argc, argv, false, false, &help)) {
        if (help) {
            qf_conStdOutWrite(L"options:\n" + parser.usageText);
            return 0;
        }
        qf_stdErrWrite(std::wstring(qf_programName()) + L": " + parser.errorMessage + L"\n");
        return 2;
    }
    if (argc > 1) {
        qf_stdErrWrite(std::wstring(qf_programName()) + L": unexpected argument " + argv[1] +
                       L"\n");
        return 2;
    }
    if (count < 1) {
        qf_stdErrWrite(std::wstring(qf_programName()) + L": --count must be at least 1\n");
        return 2;
    }
    double seconds = 0.0;
    if (!exposure.empty()) {
        wchar_t* end = nullptr;
        seconds = std::wcstod(exposure.c_str(), &end);
        if (*end != L'\0') {
            qf_stdErrWrite(std::wstring(qf_programName()) + L": --exposure takes seconds, not " +
                           exposure + L"\n");
            return 2;
        }
    }
    if (list) {
        qf_conStdOutWrite(boardsAndFormats());
        return 0;
    }

    qcBoard* board = firstFrameGrabber();
    if (!board) {
        qf_stdErrWrite(L"no frame grabber found; the driver modules were searched for in:\n" +
                       searchedFolders());
        return 2;
    }
    qcFrameGrabber* frameGrabber = dynamic_cast<qcFrameGrabber*>(board);

    const qcVideoFormat* format = nullptr;
    try {
        format = &qcVideoFormat::getByName(formatName);
    } catch (const qcException& e) {
        qf_stdErrWrite(L"format \"" + formatName + L"\": " + exceptionText(e) + L"\nformats that " +
                       board->typeName() + L" admits:\n" + admittedFormats(*frameGrabber));
        return 2;
    }

    const std::unique_ptr<qcAcqFifo> fifo(format->newAcqFifo(*frameGrabber));
    if (qcAnalogAcqProps* set = fifo->properties()) {
        try {
            if (!exposure.empty()) set->setExposure(seconds);
            if (freeRun) set->setTriggerModel(qcTriggerModel::freeRun());
        } catch (const qcException& e) {
            qf_stdErrWrite(L"the FIFO refused a setting: " + exceptionText(e) + L"\n");
            return 2;
        }
    }
    qf_conStdOutWrite(settingsLine(*fifo));

    std::string outUtf8;
    if (!qf_wideToUtf8(outUtf8, outDir)) {
        qf_stdErrWrite(L"the folder name is not valid text\n");
        return 2;
    }
    const std::filesystem::path folder(outUtf8);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        qf_stdErrWrite(L"cannot make the folder " + outDir + L"\n");
        return 1;
    }

    const wchar_t* conversion = grey ? L"Grey8" : L"Bayer8->RGB";
    const q_UInt64 frequency = qf_performanceFrequency();
    const q_UInt64 start = qf_performanceTicks();
    for (q_Int32 i = 1; i <= count; ++i) {
        q_UInt32 completed = 0;
        qcAcquireInfo info;
        qcCompleteArgs args;
        args.timeout = kFrameWait;
        args.completed = &completed;
        args.info = &info;
        const std::unique_ptr<qcPelBuffer<q_UInt8>> pels(fifo->complete(args));
        if (!pels) {
            qf_stdErrWrite(printed("frame %d/%d: nothing was delivered (completed %u)\n", i, count,
                                   completed));
            return 1;
        }
        const std::filesystem::path file =
            folder / printed("frame-%03d.%s", i, grey ? "pgm" : "ppm");
        bool written = false;
        qcPelRect size = pels->window();
        if (grey) {
            written = writeGrey(file, *pels);
        } else {
            const qc3PlanePelBuffer planes = qcAcqImage(*pels, kBayer8).to3Plane();
            size = planes.window();
            written = writeColour(file, planes);
        }
        if (!written) {
            qf_stdErrWrite(L"cannot write " + displayPath(file) + L"\n");
            return 1;
        }
        qf_conStdOutWrite(printed("frame %d/%d  %dx%d  ", i, count, size.width(), size.height()) +
                          conversion +
                          printed("  completed %u  info %u %u %llu \"", completed, info.valueA,
                                  info.valueB, static_cast<unsigned long long>(info.value64)) +
                          info.detail.text + L"\"  " + displayPath(file) + L"\n");
    }
    const double elapsed =
        static_cast<double>(qf_performanceTicks() - start) / static_cast<double>(frequency);
    const bool slash = !outDir.empty() && outDir.back() == L'/';
    qf_conStdOutWrite(printed("%d frames in %.3f s, %.1f frames/s, files in ", count, elapsed,
                              elapsed > 0 ? count / elapsed : 0.0) +
                      outDir + (slash ? L"\n" : L"/\n"));
    return 0;
}

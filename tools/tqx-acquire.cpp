// Acquires frames from the first frame grabber and writes them as image files.
//
//   tqx-acquire [--format NAME] [--count N] [--out DIR] [--grey] [--list]
//               [--exposure SECONDS] [--free-run]
//
// Installed as tqx-acquire, and built from the same objects as the acquiring example,
// tqx_example_acquire.
//
// The program walks the library's whole public road: the board list, the video format by name,
// a FIFO of that format on the frame grabber, one completion per frame into the acquired image
// of the driver FIFO, which says by its image code what the driver delivered, and that image's
// conversion. Each frame is written as what it is: 8-bit grey as a PGM file (P5, maxval 255);
// grey of 10 to 16 bits as a PGM file of two-byte big-endian samples with maxval 2^bits - 1;
// Bayer, YUV, RGB, BGR, packed and three-plane colour as a PPM file (P6) of its three planes;
// range values as a 16-bit PGM file of the values (0 where there is none) and, beside it, an
// 8-bit PGM file of the range buffer's validity mask (frame-001-mask.pgm). With --grey every
// format is written as the 8-bit grey PGM file of its pels. --list prints the driver modules'
// formats, the boards and what each admits.
// Every new FIFO has a property set attached to its driver: --exposure and --free-run go through
// it, and before the frames a line says what the FIFO is set to and whether its driver honours
// each setting. --count takes 1 to 2147483647 frames and --exposure 0 to 5 seconds, both in
// decimal (the exposure property takes no time below 0, and a frame is waited for 5 s); -h or
// --help, wherever it stands, prints what the program does, a line for each option with the
// value it takes, and where the driver modules are looked for. The options are read by the
// programs' one option reader (tools/support/options.h).
//
// Each file (its bytes from the examples' picture_file.h) is written through the library's
// whole-file writer: unnamed or under a temporary name in the output folder, made never through
// a link nor over a file that was there, private until it takes its name, which it does only
// when whole: a link planted under a frame's name is replaced, not followed. Another user's link
// on the folder's path, or a folder they could change, is refused. The frames are not flushed
// one by one, which would hold each for the disk: the folder's file system is flushed once, when
// the run ends, before its last line. TERM, HUP and INT end the run between frames: the frame in
// hand is finished or dropped, standard error says how many frames were written, and the
// process ends as the signal ends it (a shell shows 143, 129, 130).
//
// Exit status: 0 when every frame was written; 1 when a frame did not arrive or the driver failed
// to complete it (standard error then says how many frames were written), memory ran out for a
// frame ("frame N/M: not enough memory"), a file could not be written or standard output did
// not take all the text; 2 on a bad option, an unknown format
// or one the board does not admit, no frame grabber, a setting the FIFO refuses or a frame whose
// pels it cannot write. A library exception that escapes is reported by the entry point (status
// 99).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tqx/boards/framegrabber.h>
#include <tqx/boards/unknownmodule.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/fifo/acqinfo.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/formats/vidformat.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelrange.h>
#include <tqx/pelbuf/threeplane.h>
#include <tqx/platform/outfolder.h>
#include <tqx/platform/stopsignal.h>
#include <tqx/props/query.h>
#include <tqx/std/clock.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/except/except.h>
#include <tqx/std/modpath.h>
#include <tqx/std/options.h>
#include <tqx/std/wtext.h>
#include <tqx/tools/support/formats.h>
#include <tqx/tools/support/options.h>
#include <tqx/tools/support/output.h>

#include "examples/picture_file.h"

using tqx::programs::admittedFormats;
using tqx::programs::decimal;
using tqx::programs::escapedForTerminal;
using tqx::programs::flag;
using tqx::programs::standardOutputStatus;
using tqx::programs::text;
using tqx::programs::utf8;
using tqx::programs::whole;

namespace {

constexpr const wchar_t* kDefaultFormat = L"TQX Sim Bayer 640x480";
constexpr double kFrameWait = 5.0;  // seconds a completion waits for its frame

std::wstring exceptionText(const qcException& e) {
    std::wstring text;
    qf_exceptionText(e, text, true);
    return text;
}

// ASCII text of a printf format, and the same widened.
template <class... A>
std::string printedNarrow(const char* format, A... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}
template <class... A>
std::wstring printed(const char* format, A... values) {
    const std::string text = printedNarrow(format, values...);
    return std::wstring(text.begin(), text.end());
}

bool pathExists(const std::wstring& path) {
    std::string name;
    return qf_wideToUtf8(name, path) && tqx::platform::pathExists(name);
}

// Where the simulated driver lies beside this library, named, never searched: an application
// finds a simulated camera only when NORVANE_PATH asks for it. Installed, it is the library's
// folder's tqx/drivers/sim (an example run from the build tree finds it in drivers/sim there).
std::wstring simulatedDriver() {
    const std::wstring library = qf_moduleDirectory();
    if (library.empty()) return L"";
    std::wstring folder = library + L"tqx/drivers/sim";
    const std::wstring built = library + L"drivers/sim";
    if (!pathExists(folder) && pathExists(built)) folder = built;
    return L"the simulated driver of this library is in " + folder + L"\n";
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
    if (count == 0)
        out +=
            L"  (no driver module found: NORVANE_PATH names their folders)\n" + simulatedDriver();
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

// Why no driver module was found: the folders of the library's search path, one a line, each
// that does not exist marked so, and what NORVANE_PATH is for.
std::wstring searchedFolders() {
    std::wstring out;
    const std::wstring path = qf_librarySearchPath();
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find_first_of(L";:", start);
        const std::wstring folder =
            path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!folder.empty())
            out += L"  " + folder + (pathExists(folder) ? L"\n" : L" (does not exist)\n");
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    if (out.empty()) out = L"  (none)\n";
    return out +
           (std::getenv("NORVANE_PATH") ? L"NORVANE_PATH names"
                                        : L"NORVANE_PATH is not set; it names") +
           L" the folders of the driver modules, separated by \";\" or \":\"\n" + simulatedDriver();
}

// Why a format cannot be used on the board, then the formats the board admits (the run then ends
// with status 2).
void formatRefused(const std::wstring& formatName, const std::wstring& why, qcBoard& board,
                   qcFrameGrabber& frameGrabber) {
    qf_stdErrWrite(std::wstring(qf_programName()) + L": format \"" +
                   escapedForTerminal(formatName) + L"\": " + why + L"\nformats that " +
                   board.typeName() + L" admits:\n" + admittedFormats(frameGrabber));
}

// The name of an acquired-image code, as its class is called.
const wchar_t* codeName(q_UInt32 code) {
    const qcAcqImageCodeInfo* row = qf_acqImageCode(code);
    return row ? row->name : L"unknown";
}

// Significant bits of the grey codes of more than 8 bits a pel; 0 for any other code.
int deepGreyBits(q_UInt32 code) {
    const qcAcqImageCodeInfo* row = qf_acqImageCode(code);
    return row && !row->colour && row->bits > 8 ? row->bits : 0;
}

// How a frame is written, chosen by its image code.
enum class Picture { grey8, deepGrey, range, colour, none };

Picture pictureOf(const qcAcqImage& image, bool grey) {
    const q_UInt32 code = image.formatCode();
    Picture picture = Picture::colour;
    q_Int32 target = qeAcqImage3Plane;
    if (grey || code == qeAcqImageGrey8) {
        picture = Picture::grey8;
        target = qeAcqImageGrey8;
    } else if (code == qeAcqImageRange16) {
        picture = Picture::range;
        target = qeAcqImageGrey16;
    } else if (deepGreyBits(code) != 0) {
        picture = Picture::deepGrey;
        target = qeAcqImageGrey16;
    }
    // Bayer16 converts to nothing; pels that stay with the driver are not here to be written.
    const qc_AcqImage* implementation = image.implementation();
    if (!implementation || implementation->hasRemoteRoot()) return Picture::none;
    return image.isConvertibleTo(target) ? picture : Picture::none;
}

std::wstring pictureText(Picture picture, int bits) {
    switch (picture) {
        case Picture::grey8:
            return L"PGM";
        case Picture::deepGrey:
            return L"PGM " + std::to_wstring(bits) + L"-bit";
        case Picture::range:
            return L"PGM 16-bit + mask";
        case Picture::colour:
            return L"RGB";
        case Picture::none:
            break;
    }
    return L"";
}

// The range buffer of a range image: the driver's geometry when it gave one, else the values
// alone; either way its mask is 0 where a pel has no range value.
qcPtrHandle<qcPelBufferRange16> rangeBuffer(const qcAcqImage& image,
                                            const qcPelBuffer<q_UInt16>& values) {
    try {
        return image.rangeTransform();
    } catch (const qcBadPointer&) {
        return qcPtrHandle<qcPelBufferRange16>(
            new qcPelBufferRange16(values, qc3DXformHandle(), 0));
    }
}

// The range buffer's validity mask as an 8-bit PGM file; empty when it has no pels.
std::string maskBytes(const qcPelBufferRange16& range) {
    const qip_Image& mask = range.maskedImage().mask;
    qip_ImageView view;
    if (qip_imageGetView(&view, &mask) != qip_kOk) return "";
    const auto* first = static_cast<const q_UInt8*>(view.pelAddress);
    const std::ptrdiff_t rowBytes = std::ptrdiff_t{view.stride} * view.bytesPerPel;
    return examples::pnmBytes("P5", view.width, view.height, 255,
                              static_cast<std::size_t>(view.width), [&](q_Int32 y, q_UInt8* line) {
                                  std::copy(first + y * rowBytes, first + y * rowBytes + view.width,
                                            line);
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

// "N files in DIR/", as every count line ends.
std::wstring filesIn(q_Int32 files, const std::wstring& outDir) {
    const bool slash = !outDir.empty() && outDir.back() == L'/';
    return printed("%d file%s in ", files, files == 1 ? "" : "s") + outDir + (slash ? L"" : L"/");
}

struct Options {
    std::wstring formatName = kDefaultFormat;
    q_Int32 count = 10;
    std::wstring outDir = L"acquired";
    bool grey = false;
    bool list = false;
    std::optional<double> exposure;
    bool freeRun = false;
};

// Reads the command line into `o`: the exit status when the run ends here (help, a usage error).
std::optional<int> readOptions(int argc, wchar_t* argv[], Options& o) {
    // Help names where the simulated driver of this library lies.
    const std::wstring driver = simulatedDriver();
    tqx::programs::OptionReader reader(
        {.does = "acquires frames from the first frame grabber and writes them as image files",
         .notes = utf8(L"The frame grabbers are those of the driver modules in the folders "
                       L"NORVANE_PATH names,\nseparated by \";\" or \":\"" +
                       (driver.empty() ? L".\n" : L";\n" + driver))},
        {
            text('f', "format", "NAME", "the video format (TQX Sim Bayer 640x480)",
                 "a video format's name", &o.formatName),
            whole('c', "count", "N", "how many frames to acquire, 1 to 2147483647 (10)", 1,
                  std::numeric_limits<q_Int32>::max(), "frames", &o.count),
            text('o', "out", "DIR", "the folder the files go to (acquired)", "a folder's name",
                 &o.outDir),
            flag('g', "grey", "write every format as 8-bit grey PGM files", &o.grey),
            flag('l', "list", "list the boards and the formats, then end", &o.list),
            decimal('e', "exposure", "SECONDS", "the exposure time, 0 to 5 seconds (the driver's)",
                    0.0, kFrameWait, "seconds", &o.exposure),
            flag('r', "free-run", "acquire free-running, without triggers", &o.freeRun),
        });
    if (const std::optional<int> ended = reader.read(argc, argv)) return ended;
    if (!reader.operands().empty())
        return reader.refuse("unexpected argument \"" + reader.operands().front() + "\"");
    return std::nullopt;
}

// A new FIFO of the format on the frame grabber, its property set holding what the options ask;
// null when that fails, with the reason written and `*status` the exit status.
std::unique_ptr<qcAcqFifo> newFifo(const Options& o, qcBoard& board, qcFrameGrabber& frameGrabber,
                                   int* status) {
    *status = 2;
    const qcVideoFormat* format = nullptr;
    try {
        format = &qcVideoFormat::getByName(o.formatName);
    } catch (const qcVideoFormat::NotFound&) {
        // The exception carries no detail.
        formatRefused(o.formatName, L"no video format has that name (qcVideoFormat::NotFound)",
                      board, frameGrabber);
        return nullptr;
    } catch (const qcException& e) {
        formatRefused(o.formatName, exceptionText(e), board, frameGrabber);
        return nullptr;
    }

    std::unique_ptr<qcAcqFifo> fifo;
    try {
        fifo.reset(format->newAcqFifo(frameGrabber));
    } catch (const qcVideoFormat::NotSupported&) {
        // The exception carries no detail: the board and what decides admission say more.
        formatRefused(
            o.formatName,
            printed("board %u (", board.registrationIndex()) + board.typeName() +
                L") does not admit it (qcVideoFormat::NotSupported); its driver and the "
                L"registry's limitFmt and excludeFmt values under "
                L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\TQX\\utconfig decide what it admits",
            board, frameGrabber);
        return nullptr;
    }
    if (qcAnalogAcqProps* set = fifo->properties()) {
        std::wstring setting;
        try {
            if (o.exposure) {
                setting = printed("the exposure %g s", *o.exposure);
                set->setExposure(*o.exposure);
            }
            if (o.freeRun) {
                setting = L"the trigger model FreeRun";
                set->setTriggerModel(qcTriggerModel::freeRun());
            }
        } catch (const qcException& e) {
            qf_stdErrWrite(std::wstring(qf_programName()) + L": the FIFO refused " + setting +
                           L": " + exceptionText(e) + L"\n");
            return nullptr;
        }
    }
    return fifo;
}

// How far a run has come, for the lines that say so.
struct Tally {
    q_Int32 count = 0;
    std::wstring outDir;
    q_Int32 frames = 0;
    q_Int32 files = 0;

    // How a run that ends early stands: "PROGRAM: [WHY: ]N of M frames written, N files in DIR/".
    std::wstring written(const std::wstring& why = L"") const {
        return std::wstring(qf_programName()) + L": " + (why.empty() ? L"" : why + L": ") +
               printed("%d of %d frame%s written, ", frames, count, count == 1 ? "" : "s") +
               filesIn(files, outDir) + L"\n";
    }
};

// One completion: the driver FIFO's acquired image, which says by its code what the driver
// delivered, with the completion flag and the driver's acquire information.
struct Completion {
    qcPtrHandle<qcAcqImage> image;
    q_UInt32 completed = 0;
    qcAcquireInfo info;
};

// Completes frame `i` into `c`: the exit status when no frame came, with the reason written.
std::optional<int> complete(qcAcqFifo& fifo, q_Int32 i, const Tally& tally, Completion& c) {
    qcCompleteArgs args;
    args.timeout = kFrameWait;
    args.completed = &c.completed;
    args.info = &c.info;
    try {
        c.image = fifo.implementation()->completeAcqImage(args);
    } catch (const qcAcqFifo::BadParams& e) {
        qf_stdErrWrite(
            printed("frame %d/%d: the driver's pels have no image code (", i, tally.count) +
            exceptionText(e) + L")\n");
        return 2;
    } catch (const qcException& e) {
        // The driver's own report as the library rebuilt it, or what stands for a missing one.
        qf_stdErrWrite(printed("frame %d/%d: the driver failed to complete it: ", i, tally.count) +
                       exceptionText(e) + L"\n" + tally.written());
        return 1;
    }
    if (c.image.isNull() || !c.image->isBound()) {
        qf_stdErrWrite(printed("frame %d/%d: nothing was delivered (completed %u)\n", i,
                               tally.count, c.completed) +
                       tally.written());
        return 1;
    }
    return std::nullopt;
}

// The files of one frame: the picture, and beside a range picture its mask.
struct FrameFiles {
    std::string name;
    std::string maskName;  ///< empty but for a range picture
    qcPelRect size;        ///< of the frame's pels, once written
};

enum class Written { whole, stopped, failed };

// Writes the frame's files into `out`, each taking its name only when all are whole: a stop asked
// for meanwhile drops them, as a failure does after saying why.
Written writeFrame(const qcAcqImage& image, Picture picture, int bits,
                   const tqx::platform::OutputFolder& out, const std::filesystem::path& folder,
                   FrameFiles& f) {
    // One that is not committed is removed as it goes out of scope.
    tqx::platform::WholeFile file, maskFile;
    const std::string* failing = &f.name;
    std::string why;
    bool written = false;
    if (picture == Picture::grey8) {
        const qcPelBuffer<q_UInt8> pels = image.toGrey8();
        f.size = pels.window();
        written =
            file.create(out, f.name, &why) && file.write(examples::pictureBytes(&pels, 1), &why);
    } else if (picture == Picture::colour) {
        const qc3PlanePelBuffer colour = image.to3Plane();
        f.size = colour.window();
        const qcPelBuffer<q_UInt8> planes[3] = {colour.plane(0), colour.plane(1), colour.plane(2)};
        written =
            file.create(out, f.name, &why) && file.write(examples::pictureBytes(planes, 3), &why);
    } else {
        const qcPelBuffer<q_UInt16> values = image.toGrey16();
        f.size = values.window();
        written = file.create(out, f.name, &why) &&
                  file.write(examples::deepGreyBytes(values, bits), &why);
        if (written && picture == Picture::range) {
            failing = &f.maskName;
            const std::string mask = maskBytes(*rangeBuffer(image, values));
            if (mask.empty()) why = "the range buffer's mask has no pels";
            written = !mask.empty() && maskFile.create(out, f.maskName, &why) &&
                      maskFile.write(mask, &why);
        }
    }
    if (written && tqx::platform::stopRequest()) return Written::stopped;
    // Not flushed one by one, which would hold each frame for the disk: the folder's file system
    // is flushed once, at the end.
    if (written) {
        failing = &f.name;
        written = file.commit(&why, false);
    }
    if (written && !f.maskName.empty()) {
        failing = &f.maskName;
        written = maskFile.commit(&why, false);
    }
    if (!written) {
        qf_stdErrWrite(L"cannot write " + displayPath(folder / *failing) + L": " +
                       qf_systemTextToWide(why) + L"\n");
        return Written::failed;
    }
    return Written::whole;
}

// The line a written frame prints: its size, conversion, completion and files.
std::wstring frameLine(q_Int32 i, const Tally& tally, const Completion& c,
                       const std::wstring& conversion, const std::filesystem::path& folder,
                       const FrameFiles& f) {
    return printed("frame %d/%d  %dx%d  ", i, tally.count, f.size.width(), f.size.height()) +
           conversion +
           printed("  completed %u  info %u %u %llu \"", c.completed, c.info.valueA, c.info.valueB,
                   static_cast<unsigned long long>(c.info.value64)) +
           c.info.detail.text + L"\"  " + displayPath(folder / f.name) +
           (f.maskName.empty() ? L"" : L" " + displayPath(folder / f.maskName)) + L"\n";
}

// Acquires and writes the frames the options ask for into `out`, counting them in `tally`: the
// exit status when a frame ends the run, none when the run ends whole or by a stop.
std::optional<int> acquireFrames(qcAcqFifo& fifo, const Options& o,
                                 const tqx::platform::OutputFolder& out,
                                 const std::filesystem::path& folder, Tally& tally) {
    for (q_Int32 i = 1; i <= o.count && !tqx::platform::stopRequest(); ++i) {
        Completion c;
        if (const std::optional<int> ended = complete(fifo, i, tally, c)) return ended;
        const q_UInt32 code = c.image->formatCode();
        const Picture picture = pictureOf(*c.image, o.grey);
        if (picture == Picture::none) {
            qf_stdErrWrite(printed("frame %d/%d: the driver delivered ", i, o.count) +
                           codeName(code) + printed(" pels (image code %u)", code) +
                           (c.image->implementation()->hasRemoteRoot() ? L" that it keeps" : L"") +
                           L", which " + qf_programName() + L" cannot write\n");
            return 2;
        }
        const int bits = deepGreyBits(code);
        FrameFiles f;
        f.name = printedNarrow("frame-%03d.%s", i, picture == Picture::colour ? "ppm" : "pgm");
        if (picture == Picture::range) f.maskName = printedNarrow("frame-%03d-mask.pgm", i);
        const Written written = writeFrame(*c.image, picture, bits, out, folder, f);
        if (written == Written::stopped) break;
        if (written == Written::failed) return 1;
        ++tally.frames;
        tally.files += f.maskName.empty() ? 1 : 2;
        const std::wstring conversion = std::wstring(codeName(code)) + L" -> " +
                                        (o.grey ? L"Grey8" : pictureText(picture, bits));
        qf_conStdOutWrite(frameLine(i, tally, c, conversion, folder, f));
    }
    return std::nullopt;
}

}  // namespace

int qf_applicationMain(int argc, wchar_t* argv[]) {
    Options o;
    if (const std::optional<int> ended = readOptions(argc, argv, o)) return *ended;
    if (o.list) {
        qf_conStdOutWrite(boardsAndFormats());
        return standardOutputStatus();
    }

    qcBoard* board = firstFrameGrabber();
    if (!board) {
        qf_stdErrWrite(std::wstring(qf_programName()) +
                       L": no frame grabber found; the driver modules were searched for in:\n" +
                       searchedFolders());
        return 2;
    }
    int status = 0;
    const std::unique_ptr<qcAcqFifo> fifo =
        newFifo(o, *board, *dynamic_cast<qcFrameGrabber*>(board), &status);
    if (!fifo) return status;

    // The folder is judged before the run says how it is set: a folder refused ends it first.
    std::string outUtf8;
    if (!qf_wideToUtf8(outUtf8, o.outDir)) {
        qf_stdErrWrite(std::wstring(qf_programName()) + L": the folder name is not valid text\n");
        return 2;
    }
    tqx::platform::OutputFolder out;
    std::string why;
    if (!out.open(outUtf8, &why)) {
        qf_stdErrWrite(std::wstring(qf_programName()) + L": cannot write into the folder " +
                       escapedForTerminal(o.outDir) + L": " + qf_systemTextToWide(why) + L"\n");
        return 1;
    }
    qf_conStdOutWrite(settingsLine(*fifo));
    // What runs of this program that were KILLed left half-written in the folder goes.
    out.removeAbandoned();
    // The frames reach the disk before the program ends, however the run ends: once, as a
    // flush of each would hold every frame for the disk.
    struct FlushAtEnd {
        tqx::platform::OutputFolder& folder;
        bool done = false;
        ~FlushAtEnd() {
            if (!done) folder.flush(nullptr, true);
        }
    } flushAtEnd{out};

    // From here a TERM, HUP or INT ends the run between frames, never inside a file.
    tqx::platform::noteStopSignals();
    const q_UInt64 frequency = qf_performanceFrequency();
    const q_UInt64 start = qf_performanceTicks();
    Tally tally{.count = o.count, .outDir = o.outDir};
    std::optional<int> ended;
    try {
        ended = acquireFrames(*fifo, o, out, outUtf8, tally);
    } catch (const std::bad_alloc&) {
        // The frame in hand is dropped, its files with it; those before it stay whole.
        qf_stdErrWrite(printed("frame %d/%d: not enough memory\n", tally.frames + 1, o.count) +
                       tally.written());
        return 1;
    }
    if (ended) return *ended;
    if (const int signal = tqx::platform::stopRequest()) {
        flushAtEnd.done = out.flush(nullptr, true);
        qf_stdErrWrite(tally.written(L"stopped by SIG" +
                                     qf_systemTextToWide(tqx::platform::signalName(signal))));
        tqx::platform::endBySignal(signal);
        return 128 + signal;
    }
    const double elapsed =
        static_cast<double>(qf_performanceTicks() - start) / static_cast<double>(frequency);
    flushAtEnd.done = true;
    if (!out.flush(&why, true)) {
        qf_stdErrWrite(std::wstring(qf_programName()) + L": the frames in " + o.outDir +
                       L" cannot be flushed to disk: " + qf_systemTextToWide(why) + L"\n");
        return 1;
    }
    qf_conStdOutWrite(printed("%d frame%s in %.3f s, %.1f frames/s, ", o.count,
                              o.count == 1 ? "" : "s", elapsed,
                              elapsed > 0 ? o.count / elapsed : 0.0) +
                      filesIn(tally.files, o.outDir) + L"\n");
    return standardOutputStatus();
}

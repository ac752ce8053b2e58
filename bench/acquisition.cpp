// The acquisition road, one frame at a time, against the memory it moves: a completion through
// the simulated driver (manual mode: the driver fills a pool root on the completing thread) with
// its pattern fill and without it, the pool image a driver draws and gives back against malloc
// and free of the same bytes, and the grey conversions of delivered pels against memcpy of their
// source. 640x480 and 2048x2048 8-bit frames, one thread. A range frame (16-bit values, the
// driver's fill off) completed and turned into its range buffer, against memcpy of its 16-bit
// pels. Frames the driver keeps: the copy of a kept frame into a bound local buffer through the
// driver's image transfer (interface 73), and a completion with makeLocal, each against memcpy.
// After the ratio table each case is set against its goal.
//
// The driver modules are looked for in NORVANE_PATH; without it the program points it at the
// simulated driver of this build. A settings file of its own gives the simulated driver one
// format per size, with the fill on and off, and a kept-frame format per size without the fill.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <tqx/boards/board.h>
#include <tqx/boards/driver_interface.h>
#include <tqx/boards/framegrabber.h>
#include <tqx/boards/unknownmodule.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/fifo/driverpool.h>
#include <tqx/fifo/internal/grey_kernels.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/formats/vidformat.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelcopy.h>
#include <tqx/pelbuf/pelpackage.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/pelbuf/pelrange.h>

#include "bench_support.h"
#include "ratio_reporter.h"

namespace {

using tqx::bench::Buffer;

struct Size {
    int w, h;
};
const Size kSizes[] = {{640, 480}, {2048, 2048}};

std::string shape(Size s) {
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}
std::wstring formatName(Size s, bool fill) {
    std::wstring name = L"TQX Bench " + std::to_wstring(s.w) + L"x" + std::to_wstring(s.h);
    return fill ? name : name + L" unfilled";
}

// One range format per size.
constexpr std::size_t kRangeFormats = std::size(kSizes);
// One kept-frame format per size.
constexpr std::size_t kKeptFormats = std::size(kSizes);

// The settings file of the simulated driver, in a folder of its own; answers the folder.
std::string writeSimSettings() {
    char dir[] = "/tmp/tqx-bench-XXXXXX";
    if (!::mkdtemp(dir)) return {};
    std::ofstream out(std::string(dir) + "/settings.ini");
    out << "[dadozsim_x64r.dll]\nformats = " << 2 * std::size(kSizes) + kRangeFormats + kKeptFormats
        << "\n";
    int index = 0;
    for (Size s : kSizes) {
        for (bool fill : {true, false}) {
            out << "[dadozsim_x64r.dll format " << index++ << "]\nname = TQX Bench " << s.w << "x"
                << s.h << (fill ? "" : " unfilled") << "\nwidth = " << s.w << "\nheight = " << s.h
                << "\ndelivery = pool\ndelivery.fill = " << (fill ? "on" : "off") << "\n";
        }
    }
    // Range frames: the driver's fill is off, the library's work is measured.
    for (Size s : kSizes) {
        out << "[dadozsim_x64r.dll format " << index++ << "]\nname = TQX Bench Range " << s.w << "x"
            << s.h << "\nwidth = " << s.w << "\nheight = " << s.h << "\nbits = 16"
            << "\ndelivery = described\ndelivery.format = 19\ndelivery.fill = off"
            << "\ndelivery.range = 0.5 0 0 0 0.5 0 0 0 0.25 -160 -120 0\n";
    }
    // Kept frames: what is measured is the transfer, not the driver's fill.
    for (Size s : kSizes) {
        out << "[dadozsim_x64r.dll format " << index++ << "]\nname = TQX Bench " << s.w << "x"
            << s.h << " kept\nwidth = " << s.w << "\nheight = " << s.h
            << "\ndelivery = remote\ndelivery.fill = off\n";
    }
    out << "[dadozsim_x64r.dll fifo]\ninterfaces = 24 61\n";
    return dir;
}

// The first board that is a frame grabber, and the format of that name.
qcFrameGrabber* simFrameGrabber() {
    qc_UnknownModule::instance();  // loads the driver modules, which make the boards
    for (q_UInt32 i = 0; i < qcBoard::count(); ++i) {
        if (auto* g = dynamic_cast<qcFrameGrabber*>(qcBoard::get(static_cast<q_Int32>(i))))
            return g;
    }
    return nullptr;
}
const qcVideoFormat* simFormat(const std::wstring& name) {
    for (const auto& f : qc_UnknownModule::instance().moduleFormats()) {
        if (name == f->record->name) return f->format;
    }
    return nullptr;
}

void BM_memcpy(benchmark::State& state, std::size_t bytes) {
    Buffer src(static_cast<std::int64_t>(bytes)), dst(static_cast<std::int64_t>(bytes));
    for (auto _ : state) {
        std::memcpy(dst.data, src.data, bytes);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The FIFO of a simulated format, or null (the state says why).
std::unique_ptr<qcAcqFifo> simFifo(benchmark::State& state, const std::wstring& name) {
    qcFrameGrabber* grabber = simFrameGrabber();
    const qcVideoFormat* format = simFormat(name);
    if (!grabber || !format) {
        state.SkipWithError("no simulated board or format: NORVANE_PATH names the driver folder");
        return nullptr;
    }
    return std::unique_ptr<qcAcqFifo>(format->newAcqFifo(*grabber));
}

// One frame through the public FIFO: the driver's completion, the pel buffer over its pool root,
// and the buffer's release, which gives the root back.
void BM_complete(benchmark::State& state, Size s, bool fill) {
    const std::unique_ptr<qcAcqFifo> fifo = simFifo(state, formatName(s, fill));
    if (!fifo) return;
    q_UInt32 completed = 0;
    qcCompleteArgs args;
    args.timeout = 1;
    args.completed = &completed;
    for (auto _ : state) {
        std::unique_ptr<qcPelBuffer<q_UInt8>> frame(fifo->complete(args));
        if (!frame || completed != 1) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(frame->firstPelPointer());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h);
}

// A range frame through the public FIFO, then its range buffer: one 16-bit copy of the values
// and their mask.
void BM_rangeFrame(benchmark::State& state, Size s) {
    const std::unique_ptr<qcAcqFifo> fifo =
        simFifo(state, L"TQX Bench Range " + std::to_wstring(s.w) + L"x" + std::to_wstring(s.h));
    if (!fifo) return;
    q_UInt32 completed = 0;
    qcCompleteArgs args;
    args.timeout = 1;
    args.completed = &completed;
    for (auto _ : state) {
        // The driver FIFO itself: the public grey FIFO wraps its completions as 8-bit grey.
        const qcPtrHandle<qcAcqImage> image = fifo->implementation()->completeAcqImage(args);
        if (!image->isBound() || completed != 1) {
            state.SkipWithError("no frame");
            break;
        }
        const qcPtrHandle<qcPelBufferRange16> range = image->rangeTransform();
        benchmark::DoNotOptimize(range.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * s.w * s.h);
}

// --- Kept frames ---------------------------------------------------------------------------------

std::wstring keptFormatName(Size s) {
    return L"TQX Bench " + std::to_wstring(s.w) + L"x" + std::to_wstring(s.h) + L" kept";
}

// One kept frame copied into a bound local buffer of its size, again and again: the driver's
// copy through 73 with the library's checks around it.
void BM_keptCopy(benchmark::State& state, Size s) {
    const std::unique_ptr<qcAcqFifo> fifo = simFifo(state, keptFormatName(s));
    if (!fifo) return;
    qcCompleteArgs args;
    args.timeout = 1;
    const std::unique_ptr<qcPelBuffer<q_UInt8>> kept(fifo->complete(args));
    if (!kept || !kept->root().communicator) {
        state.SkipWithError("no kept frame");
        return;
    }
    qcPelBuffer<q_UInt8> local(s.w, s.h, 32);
    for (auto _ : state) {
        qf_copyPelBuffer(*kept, local);
        benchmark::DoNotOptimize(local.firstPelPointer());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h);
}

// One completion with makeLocal: the driver's kept frame copied into a new local root, the
// frame given back, the local buffer released.
void BM_keptMakeLocal(benchmark::State& state, Size s) {
    const std::unique_ptr<qcAcqFifo> fifo = simFifo(state, keptFormatName(s));
    if (!fifo) return;
    q_UInt32 completed = 0;
    qcCompleteArgs args;
    args.timeout = 1;
    args.completed = &completed;
    args.makeLocal = 1;
    for (auto _ : state) {
        std::unique_ptr<qcPelBuffer<q_UInt8>> frame(fifo->complete(args));
        if (!frame || completed != 1 || frame->root().communicator) {
            state.SkipWithError("no local frame");
            break;
        }
        benchmark::DoNotOptimize(frame->firstPelPointer());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h);
}

// A driver's allocation from the library's pool and its release of the image, against the heap.
void BM_poolImage(benchmark::State& state, Size s) {
    qcNVTypPelPool* pool = new qcNVTypPelPool(qf_defaultPelRootPool());
    pool->addRef();
    const q_DriverHandle semaphore = qf_driverCreateSemaphore(0, 0x7FFFFFFF);
    const q_UInt8 abort = 0;
    for (auto _ : state) {
        qcNVTypPoolImage* image = pool->allocate(
            static_cast<q_UInt32>(s.w), static_cast<q_UInt32>(s.h), 0, semaphore, 0, &abort);
        if (!image) {
            state.SkipWithError("the pool is full");
            break;
        }
        benchmark::DoNotOptimize(image->firstPel());
        image->release();
    }
    qf_driverCloseHandle(semaphore);
    pool->release();
}

void BM_malloc(benchmark::State& state, Size s) {
    const std::size_t bytes = static_cast<std::size_t>(s.w) * s.h;
    for (auto _ : state) {
        void* p = std::malloc(bytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// Delivered bytes of `code` for a frame of `s` pels, `bytesPerRow` to a row.
std::unique_ptr<qc_AcqImage> deliveredImage(Size s, int bytesPerRow, q_Int32 code) {
    qcPelBuffer<q_UInt8> pels(bytesPerRow, s.h, 32);
    for (int y = 0; y < s.h; ++y) {
        q_UInt8* row = pels.pelPointer(0, y);
        for (int x = 0; x < bytesPerRow; ++x) row[x] = static_cast<q_UInt8>(x * 7 + y);
    }
    return std::unique_ptr<qc_AcqImage>(qf_makeAcqImage(pels, code));
}

void BM_grey16to8(benchmark::State& state, Size s) {
    const auto image = deliveredImage(s, 2 * s.w, qeAcqImageGrey16);
    for (auto _ : state) {
        const qcPelBuffer<q_UInt8> grey = image->toGrey8();
        benchmark::DoNotOptimize(grey.firstPelPointer());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * s.w * s.h);
}

// Packed pels as a driver delivers them: a root of w x h pels over a package whose stream holds
// the half again that two pels in three bytes take.
struct StreamPackage : qc_PelPackage {
    StreamPackage(qc_PelPackageOwner* owner, Size s)
        : qc_PelPackage(owner), size(s), bytes(static_cast<std::size_t>(s.w) * s.h * 3 / 2 + 2) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<q_UInt8>(i * 7);
    }
    q_Int32 width() override { return size.w; }
    q_Int32 height() override { return size.h; }
    void* firstPel() override { return bytes.data(); }
    Size size;
    std::vector<q_UInt8> bytes;
};

void BM_packedTo16(benchmark::State& state, Size s) {
    qc_PelPackageOwner owner;
    {
        const qcPelBuffer<q_UInt8> pels(new qcPelRoot<q_UInt8>(new StreamPackage(&owner, s)));
        const std::unique_ptr<qc_AcqImage> image(qf_makeAcqImage(pels, qeAcqImageGrey12Packed));
        for (auto _ : state) {
            const qcPelBuffer<q_UInt16> grey = image->toGrey16();
            benchmark::DoNotOptimize(grey.firstPelPointer());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h * 3 / 2);
}

// The packed 12-bit row kernel alone, on one body of its family: a frame's rows into a buffer
// made once, so that the rows compare the bodies without the conversion's own allocation.
void BM_packedRows(benchmark::State& state, Size s, int pathArg) {
    tqx::bench::Path path(static_cast<tqx::kernel::VectorPath>(pathArg));
    if (!path.ok) return state.SkipWithError("code path not available here");
    const std::size_t pels = static_cast<std::size_t>(s.w) * s.h;
    std::vector<std::uint8_t> src(pels * 3 / 2);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<std::uint16_t> dst(pels);
    const auto body = static_cast<tqx::kernel::VectorPath>(pathArg);
    for (auto _ : state) {
        for (int y = 0; y < s.h; ++y)
            tqx::acq::unpack12Row(body, src.data() + std::size_t(y) * s.w * 3 / 2,
                                  dst.data() + std::size_t(y) * s.w, s.w / 2);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h * 3 / 2);
}

void registerAll() {
    for (Size s : kSizes) {
        for (int p : tqx::bench::familyPaths(tqx::kernel::VectorFamily::Packed12))
            benchmark::RegisterBenchmark(
                ("packed12Rows/tqx/" + shape(s) + "/" + tqx::bench::pathLabel(p)).c_str(),
                BM_packedRows, s, p);
        benchmark::RegisterBenchmark(("packed12Rows/memcpy/" + shape(s)).c_str(), BM_memcpy,
                                     static_cast<std::size_t>(s.w) * s.h * 3 / 2);
    }
    for (Size s : kSizes) {
        const std::string sh = shape(s);
        const std::size_t pels = static_cast<std::size_t>(s.w) * s.h;
        benchmark::RegisterBenchmark(("frame/memcpy/" + sh).c_str(), BM_memcpy, pels);
        benchmark::RegisterBenchmark(("frame/tqx/" + sh).c_str(), BM_complete, s, true);
        benchmark::RegisterBenchmark(("frameUnfilled/tqx/" + sh).c_str(), BM_complete, s, false);
        benchmark::RegisterBenchmark(("poolImage/tqx/" + sh).c_str(), BM_poolImage, s);
        benchmark::RegisterBenchmark(("poolImage/malloc/" + sh).c_str(), BM_malloc, s);
        benchmark::RegisterBenchmark(("grey16to8/tqx/" + sh).c_str(), BM_grey16to8, s);
        benchmark::RegisterBenchmark(("grey16to8/memcpy/" + sh).c_str(), BM_memcpy, 2 * pels);
        benchmark::RegisterBenchmark(("packed12to16/tqx/" + sh).c_str(), BM_packedTo16, s);
        benchmark::RegisterBenchmark(("packed12to16/memcpy/" + sh).c_str(), BM_memcpy,
                                     pels * 3 / 2);
        benchmark::RegisterBenchmark(("rangeFrame/tqx/" + sh).c_str(), BM_rangeFrame, s);
        benchmark::RegisterBenchmark(("rangeFrame/memcpy/" + sh).c_str(), BM_memcpy, 2 * pels);
        benchmark::RegisterBenchmark(("keptCopy/tqx/" + sh).c_str(), BM_keptCopy, s);
        benchmark::RegisterBenchmark(("keptCopy/memcpy/" + sh).c_str(), BM_memcpy, pels);
        benchmark::RegisterBenchmark(("keptMakeLocal/tqx/" + sh).c_str(), BM_keptMakeLocal, s);
        benchmark::RegisterBenchmark(("keptMakeLocal/memcpy/" + sh).c_str(), BM_memcpy, pels);
    }
}

// The ratio table, then each case against its goal.
class GoalReporter : public RatioReporter {
  public:
    GoalReporter() : RatioReporter({{"memcpy", "vs memcpy"}, {"malloc", "vs malloc"}}) {}

    void Finalize() override {
        RatioReporter::Finalize();
        std::printf("\n%-28s %14s %22s %6s\n", "goal", "measured", "goal", "met");
        for (Size s : kSizes) {
            const std::string sh = shape(s);
            const double copy = time("frame/memcpy/" + sh);
            goal("complete " + sh, time("frame/tqx/" + sh) / copy, "x memcpy", 1.10, "<= 1.10");
            const double unfilled = time("frameUnfilled/tqx/" + sh) * 1e6;  // seconds to us
            goal("complete unfilled " + sh, unfilled, "us", 1, "< 1 us");
            goal("pool image " + sh, time("poolImage/tqx/" + sh) / time("poolImage/malloc/" + sh),
                 "x malloc", 1.0, "< 1.00");
            // The 16-bit to 8-bit goal is for the frame that sits in the cache.
            const double narrow = time("grey16to8/tqx/" + sh) / time("grey16to8/memcpy/" + sh);
            if (s.w == 640) {
                goal("grey16to8 " + sh, narrow, "x memcpy", 1.10, "<= 1.10");
            } else {
                goal("grey16to8 " + sh, narrow, "x memcpy", 0, "beside memcpy");
            }
            goal("packed12to16 " + sh,
                 time("packed12to16/tqx/" + sh) / time("packed12to16/memcpy/" + sh), "x memcpy",
                 2.0, "<= 2.00");
            goal("range frame " + sh,
                 time("rangeFrame/tqx/" + sh) / time("rangeFrame/memcpy/" + sh), "x memcpy", 3.0,
                 "<= 3.00");
            // Kept frames: the copy through the driver, and a completion that makes them local.
            goal("kept copy " + sh, time("keptCopy/tqx/" + sh) / time("keptCopy/memcpy/" + sh),
                 "x memcpy", 1.10, "<= 1.10");
            const double local = time("keptMakeLocal/tqx/" + sh);
            const double localCopy = time("keptMakeLocal/memcpy/" + sh);
            if (s.w == 640) {
                goal("makeLocal " + sh, (local - localCopy) * 1e6, "us over", 20,
                     "< 20 us over memcpy");
            } else {
                goal("makeLocal " + sh, local / localCopy, "x memcpy", 1.25, "<= 1.25");
            }
        }
    }

  private:
    // Seconds of one iteration, NaN when the run did not happen.
    double time(const std::string& name) const {
        const auto it = times().find(name);
        return it == times().end() ? std::nan("") : it->second * 1e-9;
    }
    // limit 0: a figure reported beside its baseline, without a bound.
    static void goal(const std::string& name, double value, const char* unit, double limit,
                     const char* text) {
        char measured[32];
        std::snprintf(measured, sizeof measured, "%.2f %s", value, unit);
        const char* met = std::isnan(value) ? "-" : limit == 0 ? "" : value < limit ? "yes" : "NO";
        if (limit != 0 && value == limit) met = "yes";
        std::printf("%-28s %14s %22s %6s\n", name.c_str(), measured, text, met);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The library loads the driver modules as it starts, before main: the settings and the
    // search path are set here and the program starts again with them.
    const char* settingsDir = ::getenv("TQX_BENCH_SIM_SETTINGS_DIR");
    if (!settingsDir) {
        const std::string dir = writeSimSettings();
        if (dir.empty()) return 1;
        if (!::getenv("NORVANE_PATH")) ::setenv("NORVANE_PATH", TQX_BENCH_SIM_DIR, 1);
        ::setenv("TQX_SIM_SETTINGS", (dir + "/settings.ini").c_str(), 1);
        ::setenv("TQX_BENCH_SIM_SETTINGS_DIR", dir.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("bench_acquisition: execv");
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(settingsDir, ignored);  // read when the modules were loaded
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

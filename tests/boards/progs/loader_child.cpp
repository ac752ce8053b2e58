// What the driver-module loader made before main: the driver formats, the board list before and
// after the first count, the active and pending modules. Options:
//   --find NAME          the width of the listed format of that name, and the built-in row that
//                        answered it
//   --discover SETTINGS  after the count, switch the sims to these settings, ask for discovery and
//                        discover twice
//   --loaded PATH        whether that module file is loaded now
//   --trace LOG          append the at-exit steps to that log (a sim's own log)
//   --shutdown-while-delivering 0
//                        run the shutdown function while another thread holds the pel-package
//                        owner, as the delivery path does, until the singleton is gone
//   --exit-while-completing FORMAT
//                        return from main while a second thread completes frames of that format
//                        on the first frame grabber, without end
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include <tqx/boards/framegrabber.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/boards/unknownmodule.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/formats/std_formats.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/wtext.h>

namespace {

int gTrace = -1;
// Counted by the completing thread, which outlives main's frame.
std::atomic<int> gCompleted{0};

std::string utf8(const std::wstring& text) {
    std::string out;
    (void)qf_wideToUtf8(out, text);
    return out;
}

void printBoards(const char* label) {
    std::string line = label;
    for (qcBoard* b : qcBoard::boardList())
        if (b) line += " [" + utf8(b->typeName()) + "]";
    std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    qc_UnknownModule& loader = qc_UnknownModule::instance();
    std::printf("formats %zu\n", loader.moduleFormats().size());
    for (const auto& f : loader.moduleFormats()) {
        const qc_VidFormatRecord* r = f->descriptor->record;
        std::printf("format %s|%u|%u|%u|%d|%s\n", utf8(r->name).c_str(), r->width, r->height,
                    r->bitsPerPel, f->descriptor->mode,
                    utf8(f->descriptor->cameraInfo->camera_model).c_str());
    }
    printBoards("before");
    std::printf("count %u\n", qcBoard::count());
    printBoards("after");
    std::printf("recount %u\n", qcBoard::count());
    std::size_t pending = 0;
    for (const auto& module : loader.pendingModules()) pending += module ? 1 : 0;
    std::printf("active %zu pending %zu\n", loader.activeModules().size(), pending);

    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--find") {
            std::wstring name;
            (void)qf_utf8ToWide(name, value);
            const qcVideoFormat* f = qcVideoFormat::findByName(name);
            std::printf("find %s %u\n", value.c_str(), f ? f->descriptor(false)->record->width : 0);
            for (int row = 1; row <= kStdVideoFormatRows; ++row)
                if (f && qf_stdVideoFormatReference(row) == f) std::printf("row %d\n", row);
        } else if (option == "--discover") {
            ::setenv("TQX_SIM_SETTINGS", value.c_str(), 1);
            std::printf("discovering %u\n", loader.discoveryCall());
            for (int round = 0; round < 2; ++round) {
                loader.discover(std::numeric_limits<double>::infinity());
                printBoards("discovered");
            }
        } else if (option == "--loaded") {
            void* handle = ::dlopen(value.c_str(), RTLD_NOW | RTLD_NOLOAD);
            std::printf("loaded %s %s\n", value.c_str(), handle ? "yes" : "no");
            if (handle) ::dlclose(handle);
        } else if (option == "--shutdown-while-delivering") {
            std::atomic<bool> asking{false};
            std::thread delivery([&asking] {
                try {
                    for (;;) {
                        (void)qc_UnknownModule::holdPelPackageOwner();
                        asking.store(true);
                    }
                } catch (const qcBadPointer&) {
                }
            });
            while (!asking.load()) std::this_thread::yield();
            qf_destroyUnknownModule();
            delivery.join();
            std::printf("owner gone\n");
        } else if (option == "--exit-while-completing") {
            std::wstring name;
            (void)qf_utf8ToWide(name, value);
            const qcVideoFormat& format = qcVideoFormat::getByName(name);
            qcFrameGrabber* grabber = dynamic_cast<qcFrameGrabber*>(qcBoard::get(0));
            if (!grabber) return 3;
            // The FIFO is the second thread's: nothing of main's frame goes while it completes.
            auto* fifo = format.newAcqFifo(*grabber);
            std::thread([fifo] {
                qcCompleteArgs args{.timeout = 5.0};
                for (;;) {
                    try {
                        (void)fifo->implementation()->completeAcqImage(args);
                    } catch (const qcBadPointer&) {
                        // The loader went: the exit passed the shutdown functions.
                    }
                    gCompleted.fetch_add(1);
                }
            }).detach();
            while (gCompleted.load() < 2) std::this_thread::yield();
            std::printf("completing\n");
        } else if (option == "--trace") {
            gTrace = ::open(value.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            tqx::startup::setTraceHook([](const char* step) {
                if (gTrace < 0) return;
                const std::string line = std::string("step ") + step + "\n";
                (void)!::write(gTrace, line.data(), line.size());
            });
        }
    }
    std::fflush(stdout);
    return 0;
}

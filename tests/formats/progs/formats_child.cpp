// Child process of the format tests: the one-time loading of file-defined formats and the
// format lists at exit need a fresh process each.
//   load-once        two threads make the first look-up at once; the loader runs once
//   load-retry       a loader that is not done, then one that throws, is asked again each time
//   shutdown-delete  a format deleted by a shutdown function, after the static objects are gone
//   std-displaced    built-in rows whose names another format has taken since start-up
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <thread>
#include <typeinfo>

#include "acq/formats/std_formats.h"
#include "acq/formats/vidformat.h"
#include "std/except/errors.h"
#include "std/startup/startup.h"

namespace {

std::atomic<int> gLoads{0};

// Registers one format of its own while it loads, as the file reader does.
struct Loaded {
    std::wstring name = L"child/loaded";
    qc_VidFormatRecord record{name.c_str(), 1, 1, 8, 0, 0, 1, 0};
    qc_VidFormatDescriptor descriptor{&record, -1};
    qcStdVideoFormat format{&descriptor};
};
std::unique_ptr<Loaded> gLoaded;

bool slowLoader() {
    ++gLoads;
    // Long enough for the other thread to reach the look-up meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gLoaded = std::make_unique<Loaded>();
    return true;
}

int loadOnce() {
    qf_setCcfFormatLoader(&slowLoader);
    std::atomic<int> found{0};
    const auto lookUp = [&] {
        if (&qcVideoFormat::getByName(L"child/loaded") == &gLoaded->format) ++found;
    };
    std::thread a(lookUp), b(lookUp);
    a.join();
    b.join();
    std::printf("loads=%d found=%d\n", gLoads.load(), found.load());
    gLoaded.reset();
    return gLoads == 1 && found == 2 ? 0 : 1;
}

int gStep = 0;
bool stepLoader() {
    ++gLoads;
    if (++gStep == 2) throw qcBadPointer();
    return gStep >= 3;
}

int loadRetry() {
    qf_setCcfFormatLoader(&stepLoader);
    int raised = 0;
    for (int i = 0; i < 5; ++i) {
        try {
            qcVideoFormat::getByName(L"child/none");
        } catch (const qcBadPointer&) {
            ++raised;
        } catch (const qcVideoFormat::NotFound&) {
        }
    }
    // Not done, threw, done: three loads, then none.
    std::printf("loads=%d raised=%d\n", gLoads.load(), raised);
    return gLoads == 3 && raised == 1 ? 0 : 1;
}

// A static format (destroyed with the static objects) and a heap one deleted by the shutdown
// list, which runs after them: it must still leave the lists cleanly.
struct Owned {
    std::wstring name;
    qc_VidFormatRecord record;
    qc_VidFormatDescriptor descriptor;
    qcStdVideoFormat format;
    explicit Owned(const wchar_t* n)
        : name(n),
          record{name.c_str(), 1, 1, 8, 0, 0, 1, 0},
          descriptor(&record, -1),
          format(&descriptor) {}
};
Owned* gDriverFormat = nullptr;

void deleteDriverFormat() {
    delete gDriverFormat;
    gDriverFormat = nullptr;
    // The lists only: the library mutex, which a look-up by name may take, is gone by now.
    bool gone = true;
    for (const qcVideoFormat* f : qcVideoFormat::registeredFormats())
        gone = gone && std::wcsncmp(f->name(), L"child/", 6) != 0;
    for (const qcStdVideoFormat* f : qcStdVideoFormat::registeredStdFormats())
        gone = gone && std::wcsncmp(f->name(), L"child/", 6) != 0;
    std::fprintf(stderr, "driver format deleted, lists %s\n", gone ? "clean" : "NOT clean");
}

int shutdownDelete() {
    static Owned builtIn(L"child/builtin");
    gDriverFormat = new Owned(L"child/driver");
    qf_registerShutdownFunction(&deleteDriverFormat);
    return qcVideoFormat::registeredFormats().size() >= 2 ? 0 : 1;
}

// A format of another class than the built-in rows'.
struct OtherFormat : qcVideoFormat {
    using qcVideoFormat::qcVideoFormat;
    qcAcqFifo* newAcqFifo(qcFrameGrabber&) const override { return nullptr; }
};

// The listed format of a row's name answers, whoever made it; the row builds nothing and its
// start-up reference stays. One of another class is refused.
int stdDisplaced() {
    const std::size_t extensions = qf_vidFormatExtensions().size();
    Owned later(L"Sony XC75 640x480");
    const bool wins = &qf_buildStdVideoFormat(1) == &later.format &&
                      qf_stdVideoFormatReference(1) != &later.format &&
                      std::wcscmp(qf_stdVideoFormatReference(1)->name(), later.name.c_str()) == 0;

    std::wstring name = L"Sony XC-ST50 640x480";
    qc_VidFormatRecord record{name.c_str(), 1, 1, 8, 0, 0, 1, 0};
    qc_VidFormatDescriptor descriptor(&record, -1);
    OtherFormat other(&descriptor);
    bool refused = false;
    try {
        qf_buildStdVideoFormat(2);
    } catch (const std::bad_cast&) {
        refused = true;
    }
    const bool nothingBuilt = qf_vidFormatExtensions().size() == extensions;
    std::printf("wins=%d refused=%d nothingBuilt=%d\n", wins, refused, nothingBuilt);
    return wins && refused && nothingBuilt ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "load-once") == 0) return loadOnce();
    if (std::strcmp(argv[1], "load-retry") == 0) return loadRetry();
    if (std::strcmp(argv[1], "shutdown-delete") == 0) return shutdownDelete();
    if (std::strcmp(argv[1], "std-displaced") == 0) return stdDisplaced();
    return 2;
}

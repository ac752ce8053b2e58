// Child process of the format tests: the one-time loading of file-defined formats and the
// format lists at exit need a fresh process each.
//   load-once        two threads make the first look-up at once; the loader runs once
//   load-retry       a loader that is not done, then one that throws, is asked again each time
//   shutdown-delete  a format deleted by a shutdown function, after the static objects are gone
//   std-displaced    built-in rows whose names another format has taken since start-up
//   ccf-*            formats from the camera-configuration files of NORVANE_SYSTEM_PATH's folder
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <thread>
#include <typeinfo>

#include <tqx/formats/ccf_reader.h>
#include <tqx/formats/internal/seams.h>
#include <tqx/formats/std_formats.h>
#include <tqx/formats/vidformat.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/startup/internal/rows.h>

#include "ccf_text.h"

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

// --- Formats from camera-configuration files, in the folder NORVANE_SYSTEM_PATH names --------

std::string folder() {
    const char* path = std::getenv("NORVANE_SYSTEM_PATH");
    return path != nullptr ? path : "";
}

void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

// The code a look-up by name raises, 0 for none.
q_UInt32 lookUpCode(const wchar_t* name) {
    try {
        qcVideoFormat::getByName(name);
    } catch (const qcException& e) {
        return e.code();
    }
    return 0;
}

int ccfDisallowed() {
    const q_UInt32 refused = lookUpCode(L"ccfchild valid");
    const q_UInt32 passes = qc_ccfReader::passCount();
    ::unsetenv("NORVANE_DISALLOW_CCF_READING");
    const q_UInt32 then = lookUpCode(L"ccfchild valid");
    std::printf("refused=0x%X passes=%u then=0x%X passes=%u\n", refused, passes, then,
                qc_ccfReader::passCount());
    return 0;
}

int ccfValid() {
    const qcVideoFormat& f = qcVideoFormat::getByName(L"ccfchild valid");
    const qc_VidFormatRecord* r = f.descriptor(false)->record;
    bool listed = false;
    for (const qcStdVideoFormat* s : qcStdVideoFormat::registeredStdFormats()) listed |= s == &f;
    std::printf("%ux%u bits=0x%X flag=%u listed=%d interlaced=%u\n", r->width, r->height,
                r->bitsPerPel, r->formatFlag, listed, r->interlaced);
    return 0;
}

int ccfChecksum() {
    std::printf("a=0x%X b=0x%X\n", lookUpCode(L"ccfchild a"), lookUpCode(L"ccfchild b"));
    return 0;
}

// b.ccf holds a width written as a word: every look-up fails until it is mended; the formats of the
// files before it stay, and one held since the failed pass stays valid when the mended file takes
// its name.
int ccfBadVal() {
    const q_UInt32 first = lookUpCode(L"ccfchild a");
    const q_UInt32 second = lookUpCode(L"Sony XC75 640x480");
    const qcVideoFormat* held = qcVideoFormat::findByName(L"ccfchild a");
    const bool cBefore = qcVideoFormat::findByName(L"ccfchild c") != nullptr;
    writeFile("b.ccf", tqx::test::ccfText({"format name = \"ccfchild a\"", "format width = 2"}));
    const q_UInt32 mended = lookUpCode(L"ccfchild c");
    const qcVideoFormat* now = qcVideoFormat::findByName(L"ccfchild a");
    std::printf("first=0x%X second=0x%X held=%d c=%d mended=0x%X passes=%u\n", first, second,
                held != nullptr, cBefore, mended, qc_ccfReader::passCount());
    if (held == nullptr || now == nullptr) return 1;
    std::printf("held width=%u now width=%u replaced=%d\n", held->descriptor(false)->record->width,
                now->descriptor(false)->record->width, held != now);
    return 0;
}

int ccfDuplicates() {
    const qcVideoFormat& dup = qcVideoFormat::getByName(L"ccfchild dup");
    const qcStdVideoFormat* builtIn = qf_stdVideoFormatReference(1);
    const qcVideoFormat& named = qcVideoFormat::getByName(builtIn->name());
    const qc_VidFmtCameraInfo* info = named.descriptor(false)->cameraInfo;
    std::printf("dup width=%u replaced=%d alias=%ls follows=%d builtInAlias=\"%ls\"\n",
                dup.descriptor(false)->record->width, &named != builtIn,
                info != nullptr ? info->format_alias.c_str() : L"(none)",
                named.descriptor(true) == dup.descriptor(false),
                builtIn->descriptor(false)->cameraInfo != nullptr
                    ? builtIn->descriptor(false)->cameraInfo->format_alias.c_str()
                    : L"");
    return 0;
}

int ccfThreads() {
    std::atomic<const qcVideoFormat*> seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &qcVideoFormat::getByName(L"ccfchild valid"); });
    std::thread b([&] { seen[1] = &qcVideoFormat::getByName(L"ccfchild valid"); });
    a.join();
    b.join();
    std::printf("same=%d passes=%u\n", seen[0].load() != nullptr && seen[0] == seen[1],
                qc_ccfReader::passCount());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "load-once") == 0) return loadOnce();
    if (std::strcmp(argv[1], "load-retry") == 0) return loadRetry();
    if (std::strcmp(argv[1], "shutdown-delete") == 0) return shutdownDelete();
    if (std::strcmp(argv[1], "std-displaced") == 0) return stdDisplaced();
    if (std::strcmp(argv[1], "ccf-disallowed") == 0) return ccfDisallowed();
    if (std::strcmp(argv[1], "ccf-valid") == 0) return ccfValid();
    if (std::strcmp(argv[1], "ccf-checksum") == 0) return ccfChecksum();
    if (std::strcmp(argv[1], "ccf-badval") == 0) return ccfBadVal();
    if (std::strcmp(argv[1], "ccf-duplicates") == 0) return ccfDuplicates();
    if (std::strcmp(argv[1], "ccf-threads") == 0) return ccfThreads();
    return 2;
}

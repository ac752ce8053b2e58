// Streaming: one FIFO started once, each frame taken as it completes, what a live application does.
//
//   tqx_example_stream [--count N] [--format NAME]
//
// The FIFO runs free (the trigger model "FreeRun"): the driver acquires frame after frame on its
// own thread and calls the completion callback there for each; the loop below takes the frames
// as they come, and at the end the program prints how many it took, how fast, and how many
// completions the callback counted. N defaults to 100, NAME to "TQX Sim Bayer 640x480". It
// writes no files. Exit status: 0 every frame taken, 1 a frame did not arrive, the driver
// failed to complete it or standard output did not take the text (standard error says so), 2 a
// bad option, no frame grabber or a format it does not admit.
#include <tqx/tqx.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "tools/support/formats.h"
#include "tools/support/output.h"

static const wchar_t kHelp[] =
    L"usage: tqx_example_stream [--count N] [--format NAME]\n"
    L"  --count N      frames to take, 1 to 2147483647 (default 100)\n"
    L"  --format NAME  the video format (default \"TQX Sim Bayer 640x480\")\n";

static int refuse(const std::wstring& what) {
    qf_stdErrWrite(L"tqx_example_stream: " + what + L"; --help lists the options\n");
    return 2;
}

// The count of --count: 1 to 2147483647 in decimal digits alone (no sign, blank or other base).
static bool countOf(const wchar_t* text, q_Int32& count) {
    long long n = 0;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c < L'0' || *c > L'9') return false;
        n = std::min(n * 10 + (*c - L'0'), 2147483648LL);
    }
    if (*text == L'\0' || n < 1 || n > 2147483647) return false;
    count = static_cast<q_Int32>(n);
    return true;
}

int qf_applicationMain(int argc, wchar_t* argv[]) {
    q_Int32 count = 100;
    std::wstring formatName = L"TQX Sim Bayer 640x480";
    // --help anywhere on the line prints the options.
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--help" || std::wstring(argv[i]) == L"-?") {
            qf_conStdOutWrite(kHelp);
            return tqx::programs::standardOutputStatus();
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option != L"--count" && option != L"--format")
            return refuse(L"unknown argument \"" + option + L"\"");
        // An option name is no value: "--count --format X" lacks the count.
        if (i + 1 == argc || argv[i + 1] == std::wstring(L"--count") ||
            argv[i + 1] == std::wstring(L"--format"))
            return refuse(option + L" needs a value");
        const wchar_t* value = argv[++i];
        if (option == L"--format") {
            formatName = value;
        } else if (!countOf(value, count)) {
            return refuse(L"--count takes 1 to 2147483647 frames, not \"" + std::wstring(value) +
                          L"\"");
        }
    }

    qcBoard* board = nullptr;  // the driver modules were loaded before this ran
    qcFrameGrabber* frameGrabber = nullptr;
    for (q_UInt32 i = 0; i < qcBoard::count() && !frameGrabber; ++i) {
        board = qcBoard::get(static_cast<q_Int32>(i));
        frameGrabber = dynamic_cast<qcFrameGrabber*>(board);
    }
    if (!frameGrabber) {
        qf_stdErrWrite(L"no frame grabber: NORVANE_PATH names the driver modules' folders\n");
        return 2;
    }
    std::unique_ptr<qcAcqFifo> fifo;
    try {
        fifo.reset(qcVideoFormat::getByName(formatName).newAcqFifo(*frameGrabber));
    } catch (const qcVideoFormat::NotFound&) {
        qf_stdErrWrite(tqx::programs::noSuchFormat(formatName, *frameGrabber));
        return 2;
    } catch (const qcException& e) {
        std::wstring text;
        qf_exceptionText(e, text, true);
        qf_stdErrWrite(L"the format \"" + formatName + L"\" cannot be acquired: " + text + L"\n");
        return 2;
    }
    qcAnalogAcqProps* properties = fifo->properties();
    if (!properties) {
        qf_stdErrWrite(L"the FIFO has no property set to start it with\n");
        return 2;
    }

    // The callback runs on the driver's thread, once for each frame the driver completes: it
    // only counts, on a counter that thread and this one share, which lives as long as the
    // callback does.
    const auto callbacks = std::make_shared<std::atomic<q_UInt32>>(0);
    properties->setCompleteCallback(qf_makeCallback([callbacks] { ++*callbacks; }));
    // Started once: from here the driver acquires frame after frame, without a trigger.
    properties->setTriggerModel(qcTriggerModel::freeRun());
    qf_conStdOutWrite(L"streaming " + std::to_wstring(count) + L" frames of \"" + formatName +
                      L"\" from " + board->typeName() + L"\n");

    const q_UInt64 start = qf_performanceTicks();
    q_Int32 taken = 0;
    int status = 0;
    while (taken < count) {
        qcCompleteArgs args{.timeout = 5.0};  // seconds
        qcPtrHandle<qcAcqImage> image;
        try {
            image = fifo->implementation()->completeAcqImage(args);
        } catch (const qcException& e) {
            std::wstring text;
            qf_exceptionText(e, text, true);
            qf_stdErrWrite(L"frame " + std::to_wstring(taken + 1) +
                           L": the driver failed to complete it: " + text + L"\n");
            status = 1;
            break;
        }
        if (image.isNull() || !image->isBound()) {
            qf_stdErrWrite(L"frame " + std::to_wstring(taken + 1) + L": nothing arrived in 5 s\n");
            status = 1;
            break;
        }
        // A live application hands the frame on here (docs/frames-to-other-code.md); the image
        // holds the driver's pels until it goes, and the driver then reuses them.
        ++taken;
    }
    const double seconds = static_cast<double>(qf_performanceTicks() - start) /
                           static_cast<double>(qf_performanceFrequency());
    // Stopped, so that the callback count is final: the driver may have completed a frame or
    // two ahead of the loop, which count as completions too.
    properties->setTriggerEnable(false);
    const q_UInt32 completions = callbacks->load();
    wchar_t line[160];
    std::swprintf(line, sizeof line / sizeof line[0],
                  L"%d frame%ls in %.3f s, %.1f frames/s, %u completion callback%ls\n", taken,
                  taken == 1 ? L"" : L"s", seconds, seconds > 0 ? taken / seconds : 0.0,
                  completions, completions == 1 ? L"" : L"s");
    qf_conStdOutWrite(line);
    // The summary is the program's result: lost, the run failed.
    const int output = tqx::programs::standardOutputStatus();
    return status != 0 ? status : output;
}

// Streaming: one FIFO started once, each frame taken as it completes, what a live application does.
//
//   tqx_example_stream [-c N | --count N] [-f NAME | --format NAME]
//
// The FIFO runs free (the trigger model "FreeRun"): the driver acquires frame after frame on its
// own thread and calls the completion callback there for each; the loop below takes the frames
// as they come, and at the end the program prints how many it took, how fast, and how many
// completions the callback counted. N defaults to 100, NAME to "TQX Sim Bayer 640x480". It
// writes no files. Exit status: 0 every frame taken, 1 a frame did not arrive, the driver
// failed to complete it or standard output did not take the text (standard error says so), 2 a
// bad option, no frame grabber or a format it does not admit.
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#include <tqx/tqx.h>

#include "tools/support/formats.h"
#include "tools/support/options.h"
#include "tools/support/output.h"

int qf_applicationMain(int argc, wchar_t* argv[]) {
    q_Int32 count = 100;
    std::wstring formatName = L"TQX Sim Bayer 640x480";
    tqx::programs::OptionReader reader(
        {.does = "takes frames from one free-running FIFO as they complete, as a live "
                 "application does"},
        {tqx::programs::whole('c', "count", "N", "frames to take, 1 to 2147483647 (100)", 1,
                              2147483647, "frames", &count),
         tqx::programs::text('f', "format", "NAME", "the video format (TQX Sim Bayer 640x480)",
                             "a video format's name", &formatName)});
    if (const std::optional<int> ended = reader.read(argc, argv)) return *ended;
    if (!reader.operands().empty())
        return reader.refuse("unexpected argument " + reader.operands().front());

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

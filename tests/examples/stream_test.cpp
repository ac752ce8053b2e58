// The streaming example over the simulated driver: frames taken from one free-running FIFO, the
// completion callback's count, its options and failures, and that it writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "example_support.h"
#include "tempdir.h"

namespace {

using tqx::test::runExample;
using tqx::test::runExampleUnder;

// The example run in `dir` as its working folder.
tqx::test::ChildResult streamIn(const std::string& dir, const std::vector<std::string>& args,
                                const std::string& settings = "") {
    // The path is pasted between single quotes, so it must hold none itself. If cd fails, && keeps
    // the example from running elsewhere. With exec the example replaces the shell, so the status
    // seen is its own.
    return runExampleUnder("cd '" + dir + "' && exec \"$0\" \"$@\"", TQX_STREAM_EXAMPLE, args,
                           tqx::test::exampleOptions(TQX_SIM_FOLDER, settings));
}

// Each case starts in a new empty folder, which makes a file the example leaves in its working
// folder show up at the end.
TEST(StreamExample, TakesTheFramesAndCountsEveryCompletionWritingNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string format;
        int frames;
    };
    // The first case gives no format, so its expected name is the example's default. The count of
    // 1 is there for the singular in the summary line.
    const Case cases[] = {
        {{"--count", "25"}, "TQX Sim Bayer 640x480", 25},
        {{"--format", "TQX Sim16 640x480", "--count", "1"}, "TQX Sim16 640x480", 1},
        {{"--format", "TQX Sim Range 640x480", "--count", "3"}, "TQX Sim Range 640x480", 3},
    };
    for (const Case& c : cases) {
        tqx::test::TempDir dir;
        const tqx::test::ChildResult r = streamIn(dir.path(), c.args);
        ASSERT_EQ(r.status, 0) << c.format << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // Only the summary line follows the number: a count of 1 prints "streaming 1 frames of"
        // and then "1 frame in".
        const std::string plural = c.frames == 1 ? "" : "s";
        std::smatch m;
        // regex_match must cover the whole output, so an extra line or a missing newline fails.
        // The format names hold no regex metacharacters and go in unescaped. ASSERT stops here on
        // a mismatch, because m[1] is read next, and m refers into r.out, which must outlive it.
        ASSERT_TRUE(std::regex_match(
            r.out, m,
            std::regex("streaming " + std::to_string(c.frames) + " frames of \"" + c.format +
                       "\" from TQX Sim Grabber\n" + std::to_string(c.frames) + " frame" + plural +
                       " in [0-9]+\\.[0-9]{3} s, [0-9]+\\.[0-9] frames/s, ([0-9]+) "
                       "completion callbacks?\n")))
            << r.out;
        // Each frame taken was a completion; the driver may have completed two more ahead.
        const int callbacks = std::stoi(m[1]);
        // The number of completions depends on timing, so a range is checked: for 25 frames, 25 to
        // 27 callbacks pass.
        EXPECT_GE(callbacks, c.frames) << r.out;
        EXPECT_LE(callbacks, c.frames + 2) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.format;
    }
}

// A command line that cannot be used ends with status 2, a message on standard error and nothing
// on standard output.
TEST(StreamExample, ABadOptionOrFormatEndsWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string hint = "; --help lists the options\n";
    // The numbers sit at the edges of the range: 0 is one below the least count and 2147483648 one
    // above the greatest. An option standing where the count belongs is reported as such, not
    // taken as a value.
    const Case cases[] = {
        {{"--count", "0"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, not \"0\"" + hint},
        {{"--count", "2147483648"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, not \"2147483648\"" + hint},
        {{"--count", "3x"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, not \"3x\"" + hint},
        // Decimal digits alone: no sign, blank or other base.
        {{"--count", "+5"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, not \"+5\"" + hint},
        {{"--count", " 5"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, not \" 5\"" + hint},
        {{"--count", "0x5"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, not \"0x5\"" + hint},
        {{"--count"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, but none was given" + hint},
        {{"--count", "--format", "TQX Sim 640x480"},
         "tqx_example_stream: --count takes 1 to 2147483647 frames, not the option "
         "\"--format\"" +
             hint},
        {{"--grey"}, "tqx_example_stream: unrecognized option '--grey'" + hint},
        {{"frames"}, "tqx_example_stream: unexpected argument \"frames\"" + hint},
        // The name, then what the frame grabber admits.
        {{"--format", "No Such Format"},
         "no video format \"No Such Format\"; the frame grabber admits:\n"
         "  TQX Sim 640x480\n  TQX Sim Bayer 640x480\n  TQX Sim Range 640x480\n"
         "  TQX Sim16 640x480\n"},
    };
    for (const Case& c : cases) {
        const tqx::test::ChildResult r = runExample(TQX_STREAM_EXAMPLE, c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // Only the beginning is compared, so more text may follow the expected message. substr
        // shortens itself to what there is, so a shorter err gives a failed comparison and not an
        // exception.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A help option wins wherever it stands: after a valid count, where a count was due, and after
    // an unknown option. Each list needs at least two entries, as args[1] labels a failure.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--count", "3", "--help"}, {"--count", "-?"}, {"--bad", "-h"}}) {
        const tqx::test::ChildResult help = runExample(TQX_STREAM_EXAMPLE, args);
        EXPECT_EQ(help.status, 0) << args[1];
        // rfind with position 0 tests for a prefix: it gives 0 when the output begins with this
        // text and npos otherwise, so the option list after it can change freely.
        EXPECT_EQ(help.out.rfind("tqx_example_stream takes frames from one free-running FIFO as "
                                 "they complete, as a live application does\n"
                                 "usage: tqx_example_stream [OPTION]...\n",
                                 0),
                  0u)
            << help.out;
    }
}

// Its summary line is its result: a standard output that does not take it fails the run, with a
// word on standard error.
TEST(StreamExample, StandardOutputThatFailsEndsTheRunWithStatusOne) {
    // The first two outputs are spoiled by a shell redirection. The closed pipe cannot be written
    // that way, so its redirect is empty and the flag is passed through the child options.
    const struct {
        const char* what;
        const char* redirect;
        bool broken;  // a pipe whose reader has gone
    } cases[] = {
        {"a full disk", ">/dev/full", false},
        {"a closed descriptor", ">&-", false},
        {"a closed pipe", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tqx::test::ChildOptions options = tqx::test::exampleOptions();
        options.brokenStdout = c.broken;
        // The shell applies the redirection before exec replaces it, so the example starts with
        // the spoiled output. Standard error is not redirected and still reaches the test.
        const tqx::test::ChildResult r =
            runExampleUnder(std::string("exec \"$0\" \"$@\" ") + c.redirect, TQX_STREAM_EXAMPLE,
                            {"--count", "5"}, options);
        EXPECT_EQ(r.status, 1);
        // The whole text is compared, so the failure has to be reported once and with nothing
        // beside it.
        EXPECT_EQ(r.err,
                  "tqx_example_stream: standard output did not take all the text written to it\n");
    }
}

// A failure while streaming ends with status 1, unlike the 2 of a bad option, and the summary line
// is still printed.
TEST(StreamExample, ADriverFailureNamesTheFrameAndEndsWithTheCount) {
    tqx::test::TempDir dir;
    // Operation 4 of the driver FIFO (a completion) fails.
    const std::string settings = dir.write("sim.ini", "[dadozsim_x64r.dll]\nfail.24.4 = 7\n");
    const tqx::test::ChildResult r = streamIn(dir.path(), {"--count", "5"}, settings);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Frames are numbered from 1 in the message. Only its beginning is fixed here; the text after
    // the colon is left open.
    EXPECT_EQ(r.err.rfind("frame 1: the driver failed to complete it: ", 0), 0u) << r.err;
    // The leading newline makes the summary start a line of its own. The very first completion
    // fails, so the count is 0, which takes the plural.
    EXPECT_NE(r.out.find("\n0 frames in "), std::string::npos) << r.out;
}

// The folder handed over is empty, so there is no driver to find. Nothing has been streamed yet,
// and the status is 2, as for a bad option.
TEST(StreamExample, WithoutADriverItSaysWhereDriversAreNamed) {
    tqx::test::TempDir empty;
    const tqx::test::ChildResult r = runExample(TQX_STREAM_EXAMPLE, {}, empty.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "no frame grabber: NORVANE_PATH names the driver modules' folders\n");
}

}  // namespace

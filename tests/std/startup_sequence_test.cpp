// The start-up and shutdown order and the process-wide console channels, seen from a child
// process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tqx/std/startup/internal/rows.h>

#include "child.h"
#include "tempdir.h"

namespace {

using tqx::test::runChild;
using tqx::test::testProgram;

// Splits the file at its newlines and drops them. A file that can't be opened gives an empty list,
// not an error.
std::vector<std::string> readLines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The start-up rows in the order the library's start-up table fixes: its 28 numbered rows
// (numbered here) with the rows of the other subsystems where their registrations fall.
// clang-format off
const char* const kStartupOrder[] = {
    "last exit step",                                          // 1
    "function lists",                                          // 2
    "driver modules (other)",
    "standard output channel",                                 // 3
    "debugging output channel",                                // 4
    "board classes (other)",
    "message catalogue",                                       // 5
    "console window",                                          // 6
    "library mutex",                                           // 7
    "archive errors",                                          // 8
    "exception roots",                                         // 9
    "string resources",                                        // 10
    "status words",                                            // 11
    "resources and threads",                                   // 12
    "rectangle and development-environment errors",            // 13
    "archive object protocol",                                 // 14
    "archive contexts",                                        // 15
    "pel-buffer classes (other)",
    "remote pel-root registry",                                // 16
    "timers",                                                  // 17
    "transform errors (other)",
    "pel-function errors (other)",
    "timeouts",                                                // 18
    "deformation and calibration transforms (other)",
    "camera/plane model",                                      // 19
    "calibration status",                                      // 20
    "remote objects",                                          // 21
    "linear transform (other)",
    "remote procedure calls",                                  // 22
    "remote pel-root functions (other)",
    "transfer archive",                                        // 23
    "IO configurations (other)",
    "3D math status",                                          // 24
    "three-plane roots (other)",
    "composed and polynomial transforms and 2D maps (other)",
    "driver-backed board errors (other)",
    "3D transforms (other)",
    "pel-root pool errors (other)",
    "parallel-IO errors (other)",
    "video-format errors (other)",
    "FIFO-kind tokens",                                        // 25
    "FIFO layer (other)",
    "range-image property (other)",
    "acquired-image errors (other)",
    "custom property (other)",
    "sync sources",                                            // 26
    "camera-configuration entry errors (other)",
    "property classes and video formats (other)",
    "property defaults",                                       // 27
    "camera-configuration errors (other)",
    "camera configuration and trigger models (other)",
    "16-bit range buffers",                                    // 28
    "16-bit range buffer errors (other)",
    "roots over image-processing memory (other)",
    "perspective transform (other)",
    "image-processing code paths (other)",                     // last
};
// clang-format on

std::vector<std::string> startupLibraryTable() {
    int count = 0;
    const char* const* rows = tqx::startup::tableRows(&count);
    return {rows, rows + count};
}

// Compares the two lists whole, so a row that is missing, added, renamed or moved fails here, even
// when this build doesn't run it. StartupSequence can't see such a change, since its trace holds
// just the rows that ran.
TEST(StartupTable, IsTheFixedOrder) {
    EXPECT_EQ(startupLibraryTable(),
              std::vector<std::string>(std::begin(kStartupOrder), std::end(kStartupOrder)));
}

// The parameter is the mode word handed to the child. The trace path holds the process id, so test
// processes running at the same time don't share a file. Both modes use the same path within one
// process, so TearDown removes it before the next run.
class StartupSequence : public ::testing::TestWithParam<const char*> {
  protected:
    void TearDown() override { ::unlink(file_.c_str()); }
    std::string file_ = "/tmp/tqx-startup-trace-" + std::to_string(::getpid());
};

TEST_P(StartupSequence, FollowsTheTableAndUnwindsInReverse) {
    const bool callsExit = std::string(GetParam()) == "trace-exit";
    const auto r = runChild(testProgram("startup_child"), {GetParam(), file_});
    EXPECT_EQ(r.status, callsExit ? 3 : 0) << r.err;
    const auto lines = readLines(file_);

    // Start-up: the rows that ran, in the fixed order, those of this build among them.
    std::vector<std::string> started;
    // Declared outside the loop because the shutdown part goes on from the line where the start
    // lines stop. rfind with position 0 can match just at the front of the line, and 7 is the
    // length of the prefix: "start: timers" gives "timers".
    std::size_t at = 0;
    for (; at < lines.size() && lines[at].rfind("start: ", 0) == 0; ++at)
        started.push_back(lines[at].substr(7));
    const std::vector<std::string> order(std::begin(kStartupOrder), std::end(kStartupOrder));
    std::size_t t = 0;
    // Walks the table once, with t moving forward alone, so rows may be skipped but not swapped.
    // After "timers", a trace line "timeouts" passes over the two rows between them; a later
    // "timers" would then run t to the end and fail.
    for (const auto& s : started) {
        while (t < order.size() && order[t] != s) ++t;
        ASSERT_LT(t, order.size()) << s << " ran out of order";
        // Steps past the match, so a row that ran twice can't match the same entry again.
        ++t;
    }
    // The walk above also accepts a short trace, so the rows that must run are asked for by name.
    for (const char* row :
         {"last exit step", "function lists", "standard output channel", "debugging output channel",
          "FIFO-kind tokens", "sync sources", "property defaults"})
        EXPECT_NE(std::find(started.begin(), started.end(), row), started.end()) << row;
    EXPECT_EQ(started.front(), "last exit step");
    EXPECT_EQ(started[1], "function lists");

    // Shutdown: the archive lock (its creation reference was the last one left), the string
    // resources, the console window's message module, the channels (debugging first), then the
    // shutdown list last-in first-out without the entry added during its run, then the lists, then
    // threads and kernel.
    ASSERT_LT(at, lines.size());
    // The line that ended the start-up loop must be the child's mark for main. A row started after
    // it would land in exitSteps and break the comparison there.
    EXPECT_EQ(lines[at], "main");
    const std::vector<std::string> exitSteps(lines.begin() + static_cast<long>(at) + 1,
                                             lines.end());
    // Compared whole, so an extra line fails just as a missing or moved one does; that is what
    // catches the entry added while the shutdown list runs.
    EXPECT_EQ(exitSteps, (std::vector<std::string>{
                             "exit: archive lock deleted",
                             "exit: string resources closed",
                             "exit: console window module closed",
                             "exit: debugging output channel destroyed",
                             "exit: standard output channel destroyed",
                             "exit: shutdown functions",
                             "exit: driver clean-up B",
                             "exit: driver clean-up A",
                             "exit: function lists destroyed",
                             "exit: thread shutdown",
                             "exit: kernel stop",
                         }));
}

INSTANTIATE_TEST_SUITE_P(ReturnOrExit, StartupSequence, ::testing::Values("trace", "trace-exit"),
                         [](const auto& info) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names, so the hyphen in "trace-exit" rules out using the parameter
                             // itself.
                             return std::string(info.param) == "trace" ? "Return" : "Exit";
                         });

TEST(ProcessChannels, StandardOutputAndDebuggingGoToTheirOwnDescriptors) {
    const auto r = runChild(testProgram("startup_child"), {"channels"});
    EXPECT_EQ(r.status, 0);
    // The escapes are the UTF-8 forms of U+00E9, U+20AC and U+1D11E, which take two, three and
    // four bytes. The tail has no line end and must still have been written when the child ends.
    EXPECT_EQ(r.out, "to standard output \xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\nunflushed tail");
    EXPECT_EQ(r.err, "to standard error\n");
}

TEST(ProcessChannels, FailedStandardOutputMovesToTheWindowAndItsTranscript) {
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed descriptor" : "broken pipe");
        // A new folder for each pass, so the second can't find the transcript of the first.
        tqx::test::TempDir dir;
        const std::string transcript = dir.file("transcript.txt");
        tqx::test::ChildOptions options;
        options.closeStdout = closed;
        options.brokenStdout = !closed;
        const auto r =
            runChild(testProgram("startup_child"), {"failed-stdout", transcript}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "window ok\n");
        std::ifstream in(transcript, std::ios::binary);
        // The empty braces make the end-of-stream iterator, so this reads the whole file. A
        // transcript that was not written reads as an empty string and fails the comparison.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  "first text, more\nlast line\n")
            << "the shown text, then the channel's text with its own line ends";
    }
}

// Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process. Status
// 0 and the line on standard error show that the child lived on.
TEST(ProcessChannels, APipeWhoseReaderHasGoneEndsNoProgram) {
    tqx::test::ChildOptions options;
    options.brokenStdout = true;
    const auto r = runChild(testProgram("startup_child"), {"closed-pipe"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ended ok\n");
}

TEST(ProcessChannels, WindowWhoseThreadCannotStartDropsTheText) {
    const auto r = runChild(testProgram("startup_child"), {"no-window-thread"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "dropped ok\n");
}

TEST(ProcessChannels, WritesAfterTheChannelsAreRetiredAreHarmless) {
    for (int i = 0; i < 3; ++i) {
        const auto r = runChild(testProgram("startup_child"), {"late-writer"});
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        // A child can print an error report and still end with 0, so its text is searched as well.
        // The search covers the whole text; substr cuts just the failure message.
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err.substr(0, 2000);
    }
}

}  // namespace

// The start-up and shutdown order and the process-wide console channels, seen from a child
// process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "std/startup/startup.h"
#include "tempdir.h"

namespace {

using tqx::test::runChild;
using tqx::test::testProgram;

std::vector<std::string> readLines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> table() {
    int count = 0;
    const char* const* rows = tqx::startup::tableRows(&count);
    return {rows, rows + count};
}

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

    // Start-up: the rows that ran, in table order, those of this build among them.
    std::vector<std::string> started;
    std::size_t at = 0;
    for (; at < lines.size() && lines[at].rfind("start: ", 0) == 0; ++at)
        started.push_back(lines[at].substr(7));
    const auto rows = table();
    std::size_t t = 0;
    for (const auto& s : started) {
        while (t < rows.size() && rows[t] != s) ++t;
        ASSERT_LT(t, rows.size()) << s << " ran out of order";
        ++t;
    }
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
    EXPECT_EQ(lines[at], "main");
    const std::vector<std::string> exitSteps(lines.begin() + static_cast<long>(at) + 1,
                                             lines.end());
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
                             return std::string(info.param) == "trace" ? "Return" : "Exit";
                         });

TEST(ProcessChannels, StandardOutputAndDebuggingGoToTheirOwnDescriptors) {
    const auto r = runChild(testProgram("startup_child"), {"channels"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "to standard output \xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\nunflushed tail");
    EXPECT_EQ(r.err, "to standard error\n");
}

TEST(ProcessChannels, FailedStandardOutputMovesToTheWindowAndItsTranscript) {
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed descriptor" : "broken pipe");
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
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  "first text, more\nlast line\n")
            << "the shown text, then the channel's text with its own line ends";
    }
}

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
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err.substr(0, 2000);
    }
}

}  // namespace

// The installed programs and the streaming example: -h and --help print what the program does
// as their first line, then its usage; a usage error is one line that points to --help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "example_support.h"

namespace {

struct Program {
    const char* path;
    const char* name;
    const char* does;
    std::vector<std::string> wrong;  // a command line it refuses
    const char* error;               // its one line, as the program says it
};

const Program kPrograms[] = {
    {TQX_ACQUIRE_TOOL,
     "tqx-acquire",
     "acquires frames from the first frame grabber and writes them as image files",
     {"--count", "+5"},
     "tqx-acquire: --count takes 1 to 2147483647 frames, not \"+5\"; --help lists the options\n"},
    {TQX_STREAM_EXAMPLE,
     "tqx_example_stream",
     "takes frames from one free-running FIFO as they complete, as a live application does",
     {"--count", "+5"},
     "tqx_example_stream: --count takes 1 to 2147483647 frames, not \"+5\"; --help lists the "
     "options\n"},
    {TQX_CCF_TOOL,
     "tqx-ccf",
     "checks camera-configuration files as the library reads them and writes their checksum",
     {"sum"},
     "tqx-ccf: sum takes one file; --help lists the commands\n"},
    {TQX_REGISTRY_TOOL,
     "tqx-registry",
     "sets, shows, lists and deletes values of the library's registry store",
     {"list"},
     "tqx-registry: a command and a key are needed; --help lists the commands\n"},
};

TEST(ProgramHelp, HelpsFirstLineSaysWhatTheProgramDoes) {
    for (const Program& p : kPrograms) {
        for (const char* word : {"-h", "--help"}) {
            SCOPED_TRACE(std::string(p.name) + " " + word);
            const tqx::test::ChildResult r = tqx::test::runExample(p.path, {word});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string first = std::string(p.name) + " " + p.does + "\n";
            EXPECT_EQ(r.out.substr(0, first.size()), first) << r.out;
            EXPECT_EQ(r.out.substr(first.size(), 7 + std::string(p.name).size()),
                      std::string("usage: ") + p.name)
                << r.out;
        }
    }
}

TEST(ProgramHelp, AUsageErrorIsOneLineThatPointsToHelp) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const tqx::test::ChildResult r = tqx::test::runExample(p.path, p.wrong);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, p.error);
        EXPECT_EQ(r.out, "");
    }
}

// tqx-acquire's help says where the driver modules are looked for and where the simulated
// driver of this library lies.
TEST(ProgramHelp, TheAcquiringProgramsHelpNamesNorvanePathAndTheSimulatedDriver) {
    const tqx::test::ChildResult r = tqx::test::runExample(TQX_ACQUIRE_TOOL, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("in the folders NORVANE_PATH names"), std::string::npos) << r.out;
    const std::string driver = "the simulated driver of this library is in ";
    EXPECT_NE(r.out.find(driver + TQX_SIM_FOLDER + "\n"), std::string::npos) << r.out;
}

}  // namespace

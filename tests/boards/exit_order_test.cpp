// At every process end the library releases each interface it took of a driver module, and
// unloads it, before the run-time finalises the module: a plain C driver's destructor function
// records what was still held and any call that arrived after it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/std/child.h"
#include "tests/std/tempdir.h"

namespace {

using tqx::test::ChildOptions;
using tqx::test::ChildResult;
using tqx::test::runChild;
using tqx::test::TempDir;
using tqx::test::testProgram;

struct Ending {
    const char* name;
    const char* program;
    std::vector<std::string> args;
};

class ExitOrder : public ::testing::TestWithParam<Ending> {};

TEST_P(ExitOrder, EveryReferenceIsReleasedBeforeTheDriverIsFinalised) {
    const Ending& ending = GetParam();
    TempDir dir;
    const std::string log = dir.file("driver.log");
    ChildOptions options;
    options.env = {std::string("NORVANE_SYSTEM_PATH=") + TQX_EXIT_ORDER_DRIVER_DIR,
                   "TQX_EXIT_DRIVER_LOG=" + log};
    options.unset = {"NORVANE_PATH", "TQX_SIM_SETTINGS"};
    const ChildResult r = runChild(testProgram(ending.program), ending.args, options);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("boards 1\n", r.out) << r.err;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("entry\nfinalised held=0\n", text.str());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ExitOrder,
    ::testing::Values(Ending{"MainReturns", "exit_order_child", {"return"}},
                      Ending{"ExitOnAnotherThread", "exit_order_child", {"thread-exit"}},
                      Ending{"ConsoleEntryReturns", "exit_order_console", {}}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace

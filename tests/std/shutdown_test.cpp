#include <gtest/gtest.h>

#include <string>

#include "child.h"

namespace {

using tqx::test::runChild;
using tqx::test::testProgram;

TEST(ThreadShutdown, StopsBlockedThreadsAndRefusesNewOnes) {
    const auto [status, out, err] = runChild(testProgram("thread_shutdown"), {});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "hooks 2 broken 1\nrefused after shutdown\njoined\n");
}

// A static destructor that runs after the library's own at-exit work still finds the remote-call
// tables, as a static communicator forgotten at exit needs.
TEST(ExitOrder, TheRemoteCallTablesOutliveTheLibrarysAtExitWork) {
    const auto [status, out, err] = runChild(testProgram("rpc_late_user"), {});
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(out, "found\n");
}

}  // namespace

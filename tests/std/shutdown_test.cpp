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

}  // namespace

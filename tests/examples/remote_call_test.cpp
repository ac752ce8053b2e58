// The remote-call example: its peer, served in the same process over socket pairs, answers the
// client stubs' calls, a coded error among them.
#include <gtest/gtest.h>

#include "example_support.h"

namespace {

TEST(RemoteCallExample, ThePeerAnswersEveryCall) {
    const tqx::test::ChildResult r = tqx::test::runExample(TQX_REMOTE_CALL_EXAMPLE, {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "add(2, 3) = 5 on the peer\n"
              "divide(84, 2) = 42 on the peer\n"
              "divide(1, 0) failed on the peer: code 42, \"division by zero\"\n"
              "add(4, 5) = 9 here\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace

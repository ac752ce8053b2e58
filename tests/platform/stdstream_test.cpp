// Standard error that cannot take the text: the write gives up, so a program that reports as
// it ends still ends.
#include <gtest/gtest.h>

#include <string>

#include "child.h"

namespace {

TEST(StandardError, AWriteThatCannotGoOnGivesUp) {
    const struct {
        const char* setUp;
        const char* out;  // how the two writes ended
    } cases[] = {
        // Never writable: refused at once, with no wait.
        {"readonly", "EBADF EBADF\n"},
        // Full with nobody reading: the first waits out its patience, the second no more.
        {"stalled", "EAGAIN EAGAIN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        tqx::test::ChildOptions options;
        options.quietSeconds = 30;  // a write that waits for ever is killed, not waited for
        const tqx::test::ChildResult r =
            tqx::test::runChild(tqx::test::testProgram("stderr_writer"), {c.setUp}, options);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.out, r.out);
    }
}

}  // namespace

// The owning descriptor: one owner at a time, one close, and a close that fails is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

#include <tqx/platform/ownedfd.h>

namespace tp = tqx::platform;

namespace {

static_assert(!std::is_copy_constructible_v<tp::OwnedFd> && !std::is_copy_assignable_v<tp::OwnedFd>,
              "one owner at a time");
static_assert(std::is_nothrow_move_constructible_v<tp::OwnedFd> &&
                  std::is_nothrow_move_assignable_v<tp::OwnedFd>,
              "kept in containers that move what they hold");

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int newDescriptor() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(OwnedFd, ClosesWhatItHoldsOnceWhateverLetsItGo) {
    int first = -1;
    {
        tp::OwnedFd fd(newDescriptor());
        first = fd.get();
        ASSERT_TRUE(fd.valid());
        ASSERT_TRUE(isOpen(first));
    }
    EXPECT_FALSE(isOpen(first)) << "closed when its owner goes";

    tp::OwnedFd a(newDescriptor());
    const int held = a.get();
    tp::OwnedFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), held);
    tp::OwnedFd c(newDescriptor());
    const int replaced = c.get();
    c = std::move(b);
    EXPECT_FALSE(isOpen(replaced)) << "the one a move replaces is closed";
    EXPECT_EQ(c.get(), held);
    EXPECT_TRUE(isOpen(held)) << "a move closes nothing it carries";
    tp::OwnedFd& same = c;  // a move onto itself, as a container's may be
    c = std::move(same);
    EXPECT_TRUE(isOpen(held)) << "a move onto itself keeps it";

    c.reset(newDescriptor());
    EXPECT_FALSE(isOpen(held));
    const int given = c.release();
    EXPECT_FALSE(c.valid());
    c.reset();
    EXPECT_TRUE(isOpen(given)) << "what was given up is the caller's";
    ::close(given);
}

TEST(OwnedFd, ACloseThatFailsSaysSoAndNeverClosesAgain) {
    tp::OwnedFd none;
    EXPECT_TRUE(none.close()) << "nothing held, nothing to fail";

    tp::OwnedFd fd(newDescriptor());
    ASSERT_TRUE(fd.close());
    EXPECT_FALSE(fd.valid());

    // Closed behind its back: the close it makes fails, and no later one is tried, so that the
    // number, which the system may have given to another file by then, is left alone.
    tp::OwnedFd stale(newDescriptor());
    const int number = stale.get();
    ::close(number);
    errno = 0;
    EXPECT_FALSE(stale.close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(stale.valid());
    const int reused = newDescriptor();
    ASSERT_EQ(reused, number) << "the lowest free number comes back";
    stale.reset();
    EXPECT_TRUE(isOpen(reused)) << "another's descriptor under the old number stays open";
    ::close(reused);
}

}  // namespace

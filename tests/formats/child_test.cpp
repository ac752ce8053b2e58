// What needs a process of its own: the first look-up by name, and the format lists at exit.
#include "tests/std/child.h"

#include <gtest/gtest.h>

namespace {

using tqx::test::runChild;
using tqx::test::testProgram;

TEST(FormatLoading, TwoThreadsFirstLookUpLoadsOnce) {
    const auto r = runChild(testProgram("formats_child"), {"load-once"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "loads=1 found=2\n");
}

TEST(FormatLoading, ALoadThatIsNotDoneOrFailsIsTriedAgain) {
    const auto r = runChild(testProgram("formats_child"), {"load-retry"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "loads=3 raised=1\n");
}

TEST(FormatLists, AFormatDeletedByAShutdownFunctionLeavesThemCleanly) {
    const auto r = runChild(testProgram("formats_child"), {"shutdown-delete"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("driver format deleted, lists clean"), std::string::npos) << r.err;
}

TEST(StdVideoFormats, AListedFormatOfARowsNameWins) {
    const auto r = runChild(testProgram("formats_child"), {"std-displaced"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "wins=1 refused=1 nothingBuilt=1\n");
}

}  // namespace

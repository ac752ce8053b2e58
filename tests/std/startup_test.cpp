/*
 * Checks, inside the test process itself, that the start-up rows which have run form an ordered
 * subset of the library's table: one forward pass looks up the rows in turn, so skipped rows pass
 * and swapped rows fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tqx/std/startup/internal/rows.h>

namespace {

std::vector<std::string> names(const char* const* (*source)(int*)) {
    int count = 0;
    const char* const* list = source(&count);
    return std::vector<std::string>(list, list + count);
}

TEST(StartupTable, RowsThatRanFollowTheTableOrder) {
    const auto ran = names(&tqx::startup::ranRows);
    const auto table = names(&tqx::startup::tableRows);
    ASSERT_GE(ran.size(), 2u);
    EXPECT_EQ(ran[0], "last exit step");
    EXPECT_EQ(ran[1], "function lists");
    std::size_t at = 0;
    for (const std::string& row : ran) {
        while (at < table.size() && table[at] != row) ++at;
        ASSERT_LT(at, table.size()) << row << " ran out of table order";
        ++at;
    }
}

}  // namespace

// The archive form of a vector of doubles: its bytes, its version byte, and loads of corrupt
// counts that must neither allocate for the count nor change the target.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tqx/geometry/math/vector.h>

#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

namespace {

Bytes doubleVectorBody(std::initializer_list<double> values, q_UInt32 count) {
    return cat(cat({0x00}, xform_test::le32(count)), xform_test::doubles(values));
}

std::vector<double> loadDoubleVector(const Bytes& body, std::vector<double> target = {}) {
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveDoubleVector(l.archive, target);
    return target;
}

TEST(DoubleVector, StoresVersionCountAndElements) {
    const struct {
        std::vector<double> values;
        Bytes body;
    } cases[] = {
        {{}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {{1.5}, doubleVectorBody({1.5}, 1)},
        {{0.25, -3, 1e300}, doubleVectorBody({0.25, -3, 1e300}, 3)},
    };
    for (const auto& c : cases) {
        StoreArchive s;
        std::vector<double> v = c.values;
        qf_archiveDoubleVector(s.archive, v);
        EXPECT_EQ(s.body(), c.body);
        EXPECT_EQ(loadDoubleVector(c.body, {9, 9, 9, 9}), c.values);
    }
}

TEST(DoubleVector, UnknownVersionNamesNoFile) {
    Bytes body = doubleVectorBody({}, 0);
    body[0] = 1;
    xform_test::expectUnknownVersion(
        [](qcArchive& a) {
            std::vector<double> v;
            qf_archiveDoubleVector(a, v);
        },
        body, L"", 0);
}

TEST(DoubleVector, ACountBeyondTheBytesFailsWithEofAndLeavesTheTarget) {
    // 0xFFFFFFFF elements would be 32 GiB: the load must stop at the end of the two that are
    // there without reserving for the rest.
    for (q_UInt32 count : {3u, 0x10000000u, 0xFFFFFFFFu}) {
        std::vector<double> target = {7, 8};
        LoadArchive l(cat({0x02, 0x01}, doubleVectorBody({1, 2}, count)));
        EXPECT_EQ(thrownCode([&] { qf_archiveDoubleVector(l.archive, target); }), code::Eof)
            << count;
        EXPECT_EQ(target, (std::vector<double>{7, 8}));
    }
}

}  // namespace

// The simulated driver's 8-bit pattern rows: each vector body writes the bytes the portable row
// copies write, and nothing between or past the rows, for rows of every length around the
// bodies' steps, at every start and at destinations off their alignment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/sim/ramp_rows.h"

namespace {

using tqxsim::RampBody;

struct Case {
    uint32_t rowBytes, rows, padding, offset;
};
const Case kCases[] = {
    {0, 3, 5, 0},    {1, 4, 0, 1},    {31, 5, 1, 0},    {32, 5, 0, 3},     {33, 3, 7, 0},
    {63, 4, 1, 5},   {64, 4, 0, 0},   {65, 3, 3, 63},   {127, 3, 0, 1},    {640, 130, 0, 0},
    {640, 7, 64, 2}, {641, 5, 3, 17}, {1000, 3, 24, 9}, {2048, 129, 0, 0}, {6 * 640, 2, 11, 33},
};
const uint32_t kFirsts[] = {0, 1, 2, 85, 170, 254, 255, 16 * 7 + 64 + 255};

// A frame's bytes written by `body`, the bytes around the rows kept at a mark.
std::vector<uint8_t> written(RampBody body, const Case& c, uint32_t first) {
    std::vector<uint8_t> ramp(c.rowBytes + 256);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
    const std::size_t pitch = std::size_t{c.rowBytes} + c.padding;
    std::vector<uint8_t> frame(c.offset + pitch * c.rows + 64, 0xA5);
    tqxsim::rampRows(body, frame.data() + c.offset, pitch, c.rowBytes, c.rows, first, ramp.data());
    return frame;
}

TEST(SimRampRows, PortableRowsAreThePattern) {
    for (const Case& c : kCases) {
        for (uint32_t first : kFirsts) {
            const std::vector<uint8_t> frame = written(RampBody::portable, c, first);
            const std::size_t pitch = std::size_t{c.rowBytes} + c.padding;
            for (std::size_t i = 0; i < frame.size(); ++i) {
                const bool inside = i >= c.offset && i < c.offset + pitch * c.rows &&
                                    (i - c.offset) % pitch < c.rowBytes;
                const std::size_t y = inside ? (i - c.offset) / pitch : 0;
                const std::size_t x = inside ? (i - c.offset) % pitch : 0;
                const uint8_t expected = inside ? static_cast<uint8_t>(first + 2 * y + x) : 0xA5;
                ASSERT_EQ(frame[i], expected)
                    << "row bytes " << c.rowBytes << " first " << first << " byte " << i;
            }
        }
    }
}

TEST(SimRampRows, VectorBodiesWriteThePortableBytes) {
    const RampBody host = tqxsim::rampBodyOfHost();
    const struct {
        RampBody body;
        const char* name;
    } bodies[] = {{RampBody::avx2, "avx2"}, {RampBody::avx512, "avx512 (F and BW)"}};
    std::string lacking;
    for (const auto& b : bodies) {
        if (b.body > host) {
            lacking += std::string(lacking.empty() ? "" : ", ") + b.name;
            continue;
        }
        for (const Case& c : kCases) {
            for (uint32_t first : kFirsts) {
                ASSERT_EQ(written(b.body, c, first), written(RampBody::portable, c, first))
                    << b.name << ": row bytes " << c.rowBytes << " rows " << c.rows << " padding "
                    << c.padding << " offset " << c.offset << " first " << first;
            }
        }
    }
    if (!lacking.empty())
        GTEST_SKIP() << "this processor cannot run the " << lacking << " body: not tested here";
}

// The library's cap on its vector bodies caps the driver's: a target below a body's runs the
// portable form, and a text that names no target leaves the processor's choice.
TEST(SimRampRows, TheLibrarysVectorCapCapsTheBody) {
    const struct {
        const char* setting;
        RampBody host, want;
    } cases[] = {
        {nullptr, RampBody::avx512, RampBody::avx512},
        {"", RampBody::avx512, RampBody::avx512},
        {"avx512vbmi", RampBody::avx512, RampBody::avx512},
        {"avx512", RampBody::avx512, RampBody::avx512},
        {"avx2", RampBody::avx512, RampBody::avx2},
        {"avx2", RampBody::portable, RampBody::portable},
        {"avx", RampBody::avx512, RampBody::portable},
        {"sse2", RampBody::avx2, RampBody::portable},
        {"portable", RampBody::avx512, RampBody::portable},
        {"avx512bw", RampBody::avx2, RampBody::avx2},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.want, tqxsim::rampBodyCappedBy(k.host, k.setting))
            << (k.setting ? k.setting : "(unset)") << " on " << static_cast<int>(k.host);
}

}  // namespace

// The array view of docs/frames-to-other-code.md: pointer, shape and strides that reach each
// pel of a pel buffer's window in place, whatever the window and the row padding.
#include "examples/frame_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The pel that the array's fields give for (row, column).
template <class T>
const T* frameArrayPel(const FrameArray& a, std::size_t row, std::size_t column) {
    return reinterpret_cast<const T*>(static_cast<const std::uint8_t*>(a.data) +
                                      row * a.strides[0] + column * a.strides[1]);
}

template <class T>
void expectFrameArrayReachesEveryPel(const qcPelBuffer<T>& pels, const char* typestr) {
    const FrameArray a = frameArray<T>(pels);
    const qcPelRect w = pels.window();
    ASSERT_EQ(a.shape[0], static_cast<std::size_t>(w.height()));
    ASSERT_EQ(a.shape[1], static_cast<std::size_t>(w.width()));
    EXPECT_EQ(a.strides[1], static_cast<std::ptrdiff_t>(sizeof(T)));
    EXPECT_STREQ(a.typestr, typestr);
    for (q_Int32 y = 0; y < w.height(); ++y)
        for (q_Int32 x = 0; x < w.width(); ++x)
            ASSERT_EQ(frameArrayPel<T>(a, y, x), pels.pelPointer(w.x0() + x, w.y0() + y))
                << x << "," << y;
}

TEST(FrameArray, ReachesEachPelOfTheWindowInPlace) {
    // Rows padded to 64 bytes: the pitch is no multiple of the width.
    qcPelBuffer<q_UInt8> grey(37, 5, 64);
    expectFrameArrayReachesEveryPel(grey, "|u1");
    EXPECT_EQ(frameArray<q_UInt8>(grey).strides[0], 64);
    grey.selectSubWindow(3, 1, 20, 3);
    expectFrameArrayReachesEveryPel(grey, "|u1");
    EXPECT_EQ(frameArray<q_UInt8>(grey).strides[0], 64);

    qcPelBuffer<q_UInt16> deep(21, 4, 32);
    deep.selectSubWindow(1, 2, 7, 2);
    expectFrameArrayReachesEveryPel(deep, "<u2");
    EXPECT_EQ(frameArray<q_UInt16>(deep).strides[0], 2 * deep.root().rowUpdate());
}

TEST(FrameArray, AnEmptyWindowIsTheEmptyArray) {
    qcPelBuffer<q_UInt8> grey(8, 8, 16);
    grey.selectSubWindow(2, 2, 0, 3);
    const FrameArray a = frameArray<q_UInt8>(grey);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.shape[0] * a.shape[1], 0u);
}

}  // namespace

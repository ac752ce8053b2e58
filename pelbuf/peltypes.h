/// \file
/// The pel types of the pel roots and buffers beyond the plain integers and double.
///
/// Colour planes are ordered red, green, blue. A packed 16-bit pel is 5-6-5 with red in the top
/// bits; a packed 32-bit pel lies in memory as blue, green, red, alpha (alpha << 24 | red << 16 |
/// green << 8 | blue as a little-endian value). Both are stored exactly as their value: an array of
/// them is an array of q_UInt16 or q_UInt32.
#pragma once

#include <tqx/std/types.h>

/// A packed 16-bit colour pel, 5-6-5 with red in the top bits.
struct qcPackedRGB16Pel {
    q_UInt16 value = 0;

    constexpr qcPackedRGB16Pel() = default;
    constexpr explicit qcPackedRGB16Pel(q_UInt16 v) : value(v) {}
    /// From 8-bit channels: the top 5, 6 and 5 bits.
    static constexpr qcPackedRGB16Pel fromRGB(q_UInt8 r, q_UInt8 g, q_UInt8 b) {
        return qcPackedRGB16Pel(static_cast<q_UInt16>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3));
    }
    friend constexpr bool operator==(qcPackedRGB16Pel a, qcPackedRGB16Pel b) {
        return a.value == b.value;
    }
};

/// A packed 32-bit colour pel: blue, green, red, alpha in memory (alpha << 24 | red << 16 | green
/// << 8 | blue as a little-endian value).
struct qcPackedRGB32Pel {
    q_UInt32 value = 0;

    constexpr qcPackedRGB32Pel() = default;
    constexpr explicit qcPackedRGB32Pel(q_UInt32 v) : value(v) {}
    static constexpr qcPackedRGB32Pel fromRGB(q_UInt8 r, q_UInt8 g, q_UInt8 b, q_UInt8 a = 0) {
        return qcPackedRGB32Pel(static_cast<q_UInt32>(a) << 24 | static_cast<q_UInt32>(r) << 16 |
                                static_cast<q_UInt32>(g) << 8 | b);
    }
    constexpr q_UInt8 red() const { return static_cast<q_UInt8>(value >> 16); }
    constexpr q_UInt8 green() const { return static_cast<q_UInt8>(value >> 8); }
    constexpr q_UInt8 blue() const { return static_cast<q_UInt8>(value); }
    constexpr q_UInt8 alpha() const { return static_cast<q_UInt8>(value >> 24); }
    friend constexpr bool operator==(qcPackedRGB32Pel a, qcPackedRGB32Pel b) {
        return a.value == b.value;
    }
};

static_assert(sizeof(qcPackedRGB16Pel) == 2 && sizeof(qcPackedRGB32Pel) == 4);

/// The pel type of three-plane colour data: one 8-bit value in each of planes 0, 1, 2 (red, green,
/// blue). Its roots hold three 8-bit plane roots instead of pels of their own.
struct qc3PlanePel {
    q_UInt8 plane[3] = {0, 0, 0};
};

// A pel buffer's window as an array for a NumPy-style consumer, without a copy: the address of
// its top-left pel, its shape (rows, columns) and its strides in bytes (from one row to the next,
// from one pel to the next), with the pel type as NumPy spells it. These are the fields of
// NumPy's __array_interface__ and of the buffer protocol.
//
// The array does not hold the pels: the buffer, or a copy of it (which shares the root), must
// live as long as the consumer reads them.
#pragma once

#include <cstddef>
#include <type_traits>

#include <tqx/tqx.h>

struct FrameArray {
    const void* data = nullptr;          // the window's top-left pel
    std::size_t shape[2] = {0, 0};       // rows, columns
    std::ptrdiff_t strides[2] = {0, 0};  // bytes to the next row, to the next pel
    const char* typestr = "";            // "|u1": one byte; "<u2": two, little-endian
};

// 8- and 16-bit pels; an empty window has no top-left pel and gives the empty array.
template <class T>
FrameArray frameArray(const qcPelBuffer_const<T>& pels) {
    static_assert(std::is_same_v<T, q_UInt8> || std::is_same_v<T, q_UInt16>);
    FrameArray a;
    const qcPelRect w = pels.window();
    if (w.width() <= 0 || w.height() <= 0) return a;
    a.data = pels.rowPointer(w.y0());
    a.shape[0] = static_cast<std::size_t>(w.height());
    a.shape[1] = static_cast<std::size_t>(w.width());
    // Rows lie rowUpdate pels apart in the root, whatever the window.
    a.strides[0] = static_cast<std::ptrdiff_t>(pels.root().rowUpdate()) *
                   static_cast<std::ptrdiff_t>(sizeof(T));
    a.strides[1] = sizeof(T);
    a.typestr = sizeof(T) == 1 ? "|u1" : "<u2";
    return a;
}

/*
 * Allocates memory into a caller's pointer variable, and copies or fills flat and strided byte
 * ranges. The allocation entry points check their arguments, obtain the new block and only then
 * give up the old one, so a failure leaves the variable as it was. Copies and fills settle
 * negative and zero sizes first, then choose by size: below streamThreshold() they use the C
 * library, from there on the vector path reported by currentVectorPath. The 2D routines turn
 * packed rows into one flat operation and otherwise work row by row.
 */
#include <cstdlib>
#include <cstring>

#include <tqx/kernel/internal/qk_copy.h>
#include <tqx/kernel/qk_memory.h>

namespace {

using tqx::kernel::VectorPath;

// a x b for non-negative operands, false when the product leaves 64 bits.
bool product(std::int64_t a, std::int64_t b, std::int64_t* out) {
    // The builtin returns true on overflow, hence the negation; callers must not use *out after a
    // false result.
    return !__builtin_mul_overflow(a, b, out);
}

// The streaming-choice copy of n > 0 bytes.
qk_Status streamingCopy(std::int64_t n, const void* source, void* destination) {
    // Sizes that stay cached take the plain copy on every path.
    if (n < tqx::kernel::streamThreshold()) {
        std::memcpy(destination, source, static_cast<std::size_t>(n));
        return qk_kOk;
    }
    // The path is looked up only for large copies, so a small copy can never fail with the
    // lookup's status. When the lookup does fail, nothing has been written yet.
    VectorPath path;
    qk_Status s = tqx::kernel::currentVectorPath(&path);
    if (qk_failed(s)) return s;
    if (path == VectorPath::Portable) {
        std::memcpy(destination, source, static_cast<std::size_t>(n));
        return qk_kOk;
    }
    // The plan depends on the destination's address and the length, not on the source. Note the
    // argument order of the call below: body first, then head and tail.
    const tqx::kernel::StreamPlan p = tqx::kernel::planStream(destination, n);
    tqx::kernel::copyBlocks64(path, static_cast<const unsigned char*>(source),
                              static_cast<unsigned char*>(destination), p.body, p.head, p.tail);
    return qk_kOk;
}

// Callers pass n > 0, having returned early for empty fills and refused negative ones; a negative
// n would pass the threshold test and become a huge size_t in memset.
qk_Status fill(std::uint8_t value, std::int64_t n, void* destination) {
    if (n < tqx::kernel::streamThreshold()) {
        std::memset(destination, value, static_cast<std::size_t>(n));
        return qk_kOk;
    }
    VectorPath path;
    qk_Status s = tqx::kernel::currentVectorPath(&path);
    if (qk_failed(s)) return s;
    if (path == VectorPath::Portable) {
        std::memset(destination, value, static_cast<std::size_t>(n));
    } else {
        tqx::kernel::streamFill(path, value, static_cast<unsigned char*>(destination), n);
    }
    return qk_kOk;
}

// Row copy with unequal strides (rows > 0, row bytes > 0, strides at least the row length).
qk_Status rowCopy(std::int32_t rowBytes, std::int32_t rows, std::int32_t sourceStride,
                  std::int32_t destinationStride, const void* source, void* destination) {
    // Portable is the default, so a copy below the threshold skips the lookup and falls through to
    // the memcpy loop. The product of two 32-bit values is formed in 64 bits and cannot overflow.
    VectorPath path = VectorPath::Portable;
    const std::int64_t total = std::int64_t{rowBytes} * rows;
    if (total >= tqx::kernel::streamThreshold()) {
        qk_Status s = tqx::kernel::currentVectorPath(&path);
        if (qk_failed(s)) return s;
    }
    // Row r starts at destination + r * stride, so only a stride that is a multiple of 32 keeps
    // the alignment of the first row. With other strides the head would differ per row, and the
    // plain loop takes over.
    if (path != VectorPath::Portable && destinationStride % 32 == 0) {
        // Every row starts at the same alignment, so one split serves all rows.
        std::int64_t head = static_cast<std::int64_t>(
            (32 - (reinterpret_cast<std::uintptr_t>(destination) & 31)) & 31);
        // A row can end before the next 32-byte boundary: with the destination 8 past a boundary
        // the head is 24, but a 10-byte row caps it at 10, leaving no blocks and no tail. Without
        // the cap the remainder would be negative.
        if (head > rowBytes) head = rowBytes;
        // Example: 100-byte rows with a head of 24 leave 76 bytes, which are 2 blocks and a tail
        // of 12.
        const std::int64_t blocks = (rowBytes - head) / 32;
        const std::int64_t tail = (rowBytes - head) & 31;
        // The kernel takes gaps rather than strides, so the row length is subtracted from each: a
        // stride of 128 with 100-byte rows gives a gap of 28.
        tqx::kernel::copyRows32(
            path, static_cast<const unsigned char*>(source),
            static_cast<unsigned char*>(destination), sourceStride - std::int64_t{rowBytes},
            destinationStride - std::int64_t{rowBytes}, blocks, rows, head, tail);
        return qk_kOk;
    }
    const unsigned char* src = static_cast<const unsigned char*>(source);
    unsigned char* dst = static_cast<unsigned char*>(destination);
    for (std::int32_t r = 0; r < rows; ++r, src += sourceStride, dst += destinationStride) {
        std::memcpy(dst, src, static_cast<std::size_t>(rowBytes));
    }
    return qk_kOk;
}

}  // namespace

// Size 0 is a valid request that frees the old block and leaves the variable null. The old
// contents are not carried over, and both blocks exist for a moment.
qk_Status qk_alloc(std::int64_t size, void** p) {
    if (p == nullptr) return qk_kBadArgument;
    if (size < 0) return qk_kNegativeSize;
    void* block = nullptr;
    if (size > 0) {
        block = std::malloc(static_cast<std::size_t>(size));
        if (block == nullptr) return qk_kOutOfMemory;
    }
    // The variable is written before the old block is freed, so the write is still valid when the
    // variable lies inside that block.
    void* old = *p;
    *p = block;
    // Most callers pass an empty variable: no call for nothing.
    if (old != nullptr) std::free(old);
    return qk_kOk;
}

qk_Status qk_allocBlock(std::int64_t size, void** p) {
    return qk_alloc(size, p);
}

qk_Status qk_allocBuffer(std::int64_t size, void** p) {
    return qk_alloc(size, p);
}

qk_Status qk_allocNonEmpty(std::int64_t size, void** p) {
    // This test comes before any look at p, so size 0 succeeds even with a null p.
    if (size == 0) return qk_kOk;
    return qk_alloc(size, p);
}

qk_Status qk_allocZeroed(std::int64_t size, void** p) {
    if (p == nullptr) return qk_kBadArgument;
    if (size < 0) return qk_kNegativeSize;
    void* block = nullptr;
    if (size > 0) {
        // calloc supplies the zeros, so no separate fill is needed; the rest follows qk_alloc,
        // including the order of store and free.
        block = std::calloc(1, static_cast<std::size_t>(size));
        if (block == nullptr) return qk_kOutOfMemory;
    }
    void* old = *p;
    *p = block;
    std::free(old);
    return qk_kOk;
}

qk_Status qk_realloc(std::int64_t size, void** p) {
    if (p == nullptr) return qk_kBadArgument;
    if (size < 0) return qk_kNegativeSize;
    // Size 0 is routed to qk_free because the result of realloc with size 0 depends on the C
    // library.
    if (size == 0) return qk_free(p);
    // A null *p makes realloc act as malloc. The result goes to a local first: on failure the old
    // block is still owned by *p, and overwriting that with null would leak it.
    void* block = std::realloc(*p, static_cast<std::size_t>(size));
    if (block == nullptr) return qk_kOutOfMemory;
    *p = block;
    return qk_kOk;
}

qk_Status qk_free(void** p) {
    if (p != nullptr && *p != nullptr) {
        // The variable is cleared before the block goes: it may live inside the block (an object
        // header's payload field sits in the payload it points to).
        void* block = *p;
        *p = nullptr;
        std::free(block);
    }
    return qk_kOk;
}

// Only the size and the routine are checked here; p goes to the routine unchecked, and its status
// is returned unchanged.
qk_Status qk_allocWith(std::int64_t size, void** p, qk_AllocFunction allocate) {
    if (size < 0) return qk_kNegativeSize;
    if (allocate == nullptr) return qk_kBadArgument;
    return allocate(size, p);
}

qk_Status qk_copyBytes(std::int64_t n, const void* source, void* destination) {
    if (n < 0) return qk_kNegativeSize;
    if (n == 0) return qk_kOk;
    return streamingCopy(n, source, destination);
}

qk_Status qk_fillBytes(std::uint8_t value, std::int64_t n, void* destination) {
    if (n < 0) return qk_kNegativeSize;
    if (n == 0) return qk_kOk;
    return fill(value, n, destination);
}

qk_Status qk_fillUnchecked(std::uint8_t value, std::int64_t n, void* destination) {
    if (n > 0) std::memset(destination, value, static_cast<std::size_t>(n));
    return qk_kOk;
}

qk_Status qk_fillPattern(const void* element, std::int32_t elementSize, std::int64_t count,
                         void* destination) {
    // An element size below 1 or a negative count is refused before anything is read or written,
    // and a count of 0 returns before the element is touched.
    if (elementSize < 1 || count < 0) return qk_kBadFillPattern;
    if (count == 0) return qk_kOk;
    const unsigned char* e = static_cast<const unsigned char*>(element);
    if (elementSize == 1) return fill(e[0], count, destination);
    std::int64_t total;
    // A total beyond 64 bits is reported with the same status as a negative size.
    if (!product(elementSize, count, &total)) return qk_kNegativeSize;
    // A short element whose bytes are all equal is a plain byte fill: four bytes of 0xFF repeated
    // 10 times become a 40-byte fill, which may stream. Elements over 8 bytes are not examined and
    // go straight to the doubling below.
    bool uniform = elementSize <= 8;
    for (std::int32_t i = 1; uniform && i < elementSize; ++i) uniform = e[i] == e[0];
    if (uniform) return fill(e[0], total, destination);
    // The element once, then the filled prefix doubled until the block is full.
    unsigned char* dst = static_cast<unsigned char*>(destination);
    std::memcpy(dst, e, static_cast<std::size_t>(elementSize));
    std::int64_t filled = elementSize;
    while (filled < total) {
        // The chunk is never longer than the filled prefix, so the two memcpy ranges cannot
        // overlap. The prefix is always whole elements until the last step: 3-byte elements with a
        // count of 5 grow 3, 6, 12, 15.
        const std::int64_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(dst + filled, dst, static_cast<std::size_t>(chunk));
        filled += chunk;
    }
    return qk_kOk;
}

qk_Status qk_copy2D(std::int32_t rowBytes, std::int32_t rows, std::int32_t sourceStride,
                    std::int32_t destinationStride, const void* source, void* destination) {
    if (rowBytes == sourceStride && rowBytes == destinationStride) {
        // Packed rows: one contiguous copy. Both operands must be non-negative: the product of
        // two negative values is positive but describes no image.
        if (rowBytes < 0 || rows < 0) return qk_kNegativeSize;
        // Example: 640-byte rows, 480 of them, become one copy of 307200 bytes, so the size test
        // sees the whole image.
        return qk_copyBytes(std::int64_t{rowBytes} * rows, source, destination);
    }
    if (rowBytes < 0 || rows < 0 || sourceStride < rowBytes || destinationStride < rowBytes) {
        return qk_kBadGeometry;
    }
    return qk_copyRows(rowBytes, rows, sourceStride, destinationStride, source, destination);
}

qk_Status qk_fill2D(std::uint8_t value, std::int32_t rowBytes, std::int32_t rows,
                    std::int32_t stride, void* destination) {
    // Packed rows are filled as one range, which can take the streaming path; rows with gaps go
    // through qk_fillRows, which uses memset per row and leaves the gap bytes untouched.
    if (rowBytes == stride) {
        if (rowBytes < 0 || rows < 0) return qk_kNegativeSize;
        return qk_fillBytes(value, std::int64_t{rowBytes} * rows, destination);
    }
    if (rowBytes < 0 || rows < 0 || stride < rowBytes) return qk_kBadGeometry;
    return qk_fillRows(value, rowBytes, rows, stride, destination);
}

qk_Status qk_copyRows(std::int32_t rowBytes, std::int32_t rows, std::int32_t sourceStride,
                      std::int32_t destinationStride, const void* source, void* destination) {
    // Zero or negative dimensions succeed without touching either pointer. The strides are not
    // checked, so the caller must ensure they are at least rowBytes.
    if (rows <= 0 || rowBytes <= 0) return qk_kOk;
    return rowCopy(rowBytes, rows, sourceStride, destinationStride, source, destination);
}

qk_Status qk_fillRows(std::uint8_t value, std::int32_t rowBytes, std::int32_t rows,
                      std::int32_t stride, void* destination) {
    if (rows <= 0 || rowBytes <= 0) return qk_kOk;
    unsigned char* dst = static_cast<unsigned char*>(destination);
    for (std::int32_t r = 0; r < rows; ++r, dst += stride) {
        std::memset(dst, value, static_cast<std::size_t>(rowBytes));
    }
    return qk_kOk;
}

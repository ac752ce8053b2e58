/// \file
/// Kernel memory: allocation into the caller's pointer variable, checked copies and fills, and
/// strided 2D copies and fills of image rows. Every routine returns a status word; sizes are
/// signed and a negative size is an error, never a huge unsigned value.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

/// Allocation. `p` is the address of the caller's pointer variable, which is either null or owns
/// one block; a failed allocation never loses the old block.
qk_Status qk_alloc(std::int64_t size, void** p);
/// As qk_alloc: the name the object code uses for single records.
qk_Status qk_allocBlock(std::int64_t size, void** p);
/// As qk_alloc: the name the image code uses for pel storage.
qk_Status qk_allocBuffer(std::int64_t size, void** p);
/// As qk_alloc, but size 0 changes nothing (the old block stays).
qk_Status qk_allocNonEmpty(std::int64_t size, void** p);
/// As qk_alloc, the new block zero-filled.
qk_Status qk_allocZeroed(std::int64_t size, void** p);
/// Resizes the block in *p, keeping its contents; size 0 frees it, a refusal keeps the old block.
qk_Status qk_realloc(std::int64_t size, void** p);
/// Frees the block in *p and nulls the variable first (it may lie inside the block); null is fine.
qk_Status qk_free(void** p);

/// An allocation routine of the qk_alloc form.
using qk_AllocFunction = qk_Status (*)(std::int64_t size, void** p);
/// Runs `allocate` after the size check: a caller's own routine with the kernel's conventions.
qk_Status qk_allocWith(std::int64_t size, void** p, qk_AllocFunction allocate);

/// Typed conveniences over the same routines.
template <class T>
inline qk_Status qk_allocT(std::int64_t size, T** p) {
    void* v = *p;
    qk_Status s = qk_alloc(size, &v);
    *p = static_cast<T*>(v);
    return s;
}
template <class T>
/// Frees through qk_free and nulls the typed variable.
inline qk_Status qk_freeT(T** p) {
    void* v = *p;
    qk_Status s = qk_free(&v);
    *p = static_cast<T*>(v);
    return s;
}

/// 1D copy and fill.
qk_Status qk_copyBytes(std::int64_t n, const void* source, void* destination);
/// n bytes of value; a negative n fails with qk_kNegativeSize.
qk_Status qk_fillBytes(std::uint8_t value, std::int64_t n, void* destination);
/// As qk_fillBytes without the checks: n of 0 or less fills nothing.
qk_Status qk_fillUnchecked(std::uint8_t value, std::int64_t n, void* destination);
/// count copies of the elementSize bytes at `element`, one after another.
qk_Status qk_fillPattern(const void* element, std::int32_t elementSize, std::int64_t count,
                         void* destination);

/// 2D copy and fill; strides are the byte distances between row starts.
qk_Status qk_copy2D(std::int32_t rowBytes, std::int32_t rows, std::int32_t sourceStride,
                    std::int32_t destinationStride, const void* source, void* destination);
/// rows rows of rowBytes bytes of value, row starts `stride` bytes apart; a stride below rowBytes
/// fails with qk_kBadGeometry.
qk_Status qk_fill2D(std::uint8_t value, std::int32_t rowBytes, std::int32_t rows,
                    std::int32_t stride, void* destination);
/// As qk_copy2D without the checks: no rows or no bytes copies nothing.
qk_Status qk_copyRows(std::int32_t rowBytes, std::int32_t rows, std::int32_t sourceStride,
                      std::int32_t destinationStride, const void* source, void* destination);
/// As qk_fill2D without the checks: no rows or no bytes fills nothing.
qk_Status qk_fillRows(std::uint8_t value, std::int32_t rowBytes, std::int32_t rows,
                      std::int32_t stride, void* destination);

/// The streaming copy kernels behind the copies: head bytes one by one, the body in 64-byte
/// (32-byte) blocks with non-temporal stores, the tail bytes one by one, then a store fence.
/// `bodyBytes` is the body length (its whole blocks are copied). Counts are 64-bit, so blocks of
/// 2 GiB and more need no splitting.
qk_Status qk_copyBlocks64(const void* source, void* destination, std::int64_t bodyBytes,
                          std::int64_t headBytes, std::int64_t tailBytes);
/// The row copy kernel: rows rows of head bytes, blocksPerRow 32-byte blocks and tail bytes; each
/// gap is the bytes between one row's end and the next row's start.
qk_Status qk_copyRows32(const void* source, void* destination, std::int64_t sourceGap,
                        std::int64_t destinationGap, std::int64_t blocksPerRow, std::int64_t rows,
                        std::int64_t headBytes, std::int64_t tailBytes);

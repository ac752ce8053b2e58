/*
 * Manages the storage of dense double matrices and implements their copies, element-wise updates,
 * transposes and products. A matrix has to pass through qn_matrixInit or qn_matrixInitCopy first,
 * because reshaping frees whatever its rows pointer holds. The product routines check their
 * operands, shape the output, return early when it has no elements, and only then write.
 * qn_matrixMul picks between short inner products, an AVX block kernel and row updates by shape
 * and processor, while the Gram products fill the upper triangle and mirror it. A failed
 * allocation or shape check travels back to the caller as a status.
 */
#include <tqx/numeric/internal/qn_kernels.h>
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/internal/qn_simd.h>
#include <tqx/numeric/qn_matrix.h>

using namespace qn_internal;

namespace {

// Both counts are widened before the multiplication: 50000 x 50000 is 2.5e9 elements, which a
// 32-bit product could not hold.
std::int64_t elementCount(const qn_Matrix* m) {
    return static_cast<std::int64_t>(m->rowCount) * static_cast<std::int64_t>(m->columnCount);
}

// Guards every walk that starts at rows[0]; a matrix such as 0 x 5 is valid but has no row pointer
// to read.
bool hasStorage(const qn_Matrix* m) {
    return m->rows != nullptr && m->rowCount > 0 && m->columnCount > 0;
}

// Reshapes an output only when its shape differs, as every writing operation does.
qk_Status shapeOutput(qn_Matrix* out, std::int32_t rows, std::int32_t cols) {
    // An output that already has the right shape keeps its old elements, so a caller must
    // overwrite every element or zero the rows before accumulating into them.
    if (out->rowCount == rows && out->columnCount == cols) return qn_kOk;
    return qn_matrixResize(out, rows, cols);
}

void zeroRow(double* row, std::int32_t n) {
    for (std::int32_t j = 0; j < n; ++j) row[j] = 0.0;
}

// c (one row of n values, zeroed by the caller) += sum over k < depth of a[k] b.rows[k].
void rowTimesMatrix(double* c, const double* a, double* const* b, std::int32_t depth,
                    std::int32_t n) {
    // Four rows of b go into each pass and the remainder goes singly: with depth 10, axpy4 takes k
    // = 0 and 4, then axpy takes k = 8 and 9.
    std::int32_t k = 0;
    for (; k + 4 <= depth; k += 4) axpy4(c, a + k, b[k], b[k + 1], b[k + 2], b[k + 3], n);
    for (; k < depth; ++k) axpy(c, a[k], b[k], n);
}

#if TQX_X86
// C = A B in register blocks of four rows by eight columns: each element sums its terms in
// increasing k from zero, as rowTimesMatrix does, so the bits are the same; a block keeps its
// sums in registers through the whole depth instead of passing C through memory four terms at a
// time, and a strip of eight columns of B stays in the first-level cache across the row blocks.
// Rows and columns beyond the blocks take the same sums one element or one row at a time.
TQX_TARGET_AVX void mulBlockedAvx(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* c) {
    const std::int32_t m = a->rowCount, n = b->columnCount, depth = a->columnCount;
    double* const* br = b->rows;
    // Rounds down to whole blocks: m = 10 and n = 21 give rowBlocks 8 and columnStrips 16, leaving
    // columns 16 to 20 of the first eight rows and the whole of rows 8 and 9 to the loops at the
    // end.
    const std::int32_t rowBlocks = m / 4 * 4, columnStrips = n / 8 * 8;
    for (std::int32_t j = 0; j < columnStrips; j += 8) {
        for (std::int32_t i = 0; i < rowBlocks; i += 4) {
            const double *a0 = a->rows[i], *a1 = a->rows[i + 1], *a2 = a->rows[i + 2],
                         *a3 = a->rows[i + 3];
            // Two registers per row of C, four columns each: c00 and c01 hold columns j to j + 7
            // of row i, c30 and c31 those of row i + 3.
            __m256d c00 = _mm256_setzero_pd(), c01 = c00, c10 = c00, c11 = c00, c20 = c00,
                    c21 = c00, c30 = c00, c31 = c00;
            for (std::int32_t k = 0; k < depth; ++k) {
                const __m256d b0 = _mm256_loadu_pd(br[k] + j), b1 = _mm256_loadu_pd(br[k] + j + 4);
                // One element of A is spread over all four lanes and multiplied with eight values
                // from row k of B. Multiply and add stay separate, each with its own rounding; a
                // fused form would round once and could change the low bits.
                __m256d x = _mm256_broadcast_sd(a0 + k);
                c00 = _mm256_add_pd(c00, _mm256_mul_pd(x, b0));
                c01 = _mm256_add_pd(c01, _mm256_mul_pd(x, b1));
                x = _mm256_broadcast_sd(a1 + k);
                c10 = _mm256_add_pd(c10, _mm256_mul_pd(x, b0));
                c11 = _mm256_add_pd(c11, _mm256_mul_pd(x, b1));
                x = _mm256_broadcast_sd(a2 + k);
                c20 = _mm256_add_pd(c20, _mm256_mul_pd(x, b0));
                c21 = _mm256_add_pd(c21, _mm256_mul_pd(x, b1));
                x = _mm256_broadcast_sd(a3 + k);
                c30 = _mm256_add_pd(c30, _mm256_mul_pd(x, b0));
                c31 = _mm256_add_pd(c31, _mm256_mul_pd(x, b1));
            }
            // The finished sums replace what C held, so the blocks need no zeroed output. The
            // unaligned stores are needed because a row may start at any multiple of eight bytes.
            _mm256_storeu_pd(c->rows[i] + j, c00);
            _mm256_storeu_pd(c->rows[i] + j + 4, c01);
            _mm256_storeu_pd(c->rows[i + 1] + j, c10);
            _mm256_storeu_pd(c->rows[i + 1] + j + 4, c11);
            _mm256_storeu_pd(c->rows[i + 2] + j, c20);
            _mm256_storeu_pd(c->rows[i + 2] + j + 4, c21);
            _mm256_storeu_pd(c->rows[i + 3] + j, c30);
            _mm256_storeu_pd(c->rows[i + 3] + j + 4, c31);
        }
    }
    for (std::int32_t i = 0; i < rowBlocks; ++i)
        for (std::int32_t j = columnStrips; j < n; ++j) {
            double sum = 0.0;
            for (std::int32_t k = 0; k < depth; ++k) sum += a->rows[i][k] * br[k][j];
            c->rows[i][j] = sum;
        }
    // Leftover rows are computed over all n columns, which is why the column loop above stops at
    // rowBlocks. They are zeroed first because rowTimesMatrix adds to what is there.
    for (std::int32_t i = rowBlocks; i < m; ++i) {
        zeroRow(c->rows[i], n);
        rowTimesMatrix(c->rows[i], a->rows[i], br, depth, n);
    }
}
#endif

// Copies each element above the diagonal to its mirror position below. The matrix must be square
// with its upper triangle complete; row 0 has nothing below the diagonal, so the loop starts at 1.
void mirrorUpperTriangle(qn_Matrix* m) {
    for (std::int32_t i = 1; i < m->rowCount; ++i)
        for (std::int32_t j = 0; j < i; ++j) m->rows[i][j] = m->rows[j][i];
}

}  // namespace

// Overwrites the fields without freeing anything, so calling it on a matrix that still owns
// storage loses that storage; qn_matrixFree is the call for that case.
qk_Status qn_matrixInit(qn_Matrix* m) {
    m->rows = nullptr;
    m->rowCount = 0;
    m->columnCount = 0;
    return qn_kOk;
}

qk_Status qn_matrixFree(qn_Matrix* m) {
    if (m->rows) {
        // The element block is reachable only through rows[0], so it is fetched before the pointer
        // array goes. Code that reorders the row pointers would make this release the wrong
        // address.
        void* block = m->rows[0];
        release(&block);
        releaseArray(&m->rows);
    }
    // Resetting the fields makes a second call find rows null and release nothing.
    return qn_matrixInit(m);
}

qk_Status qn_matrixFree(void* m) {
    return qn_matrixFree(static_cast<qn_Matrix*>(m));
}

qk_Status qn_matrixDestroy(qn_Matrix* m) {
    return qn_matrixFree(m);
}

qk_Status qn_matrixAllocStorage(qn_Matrix* m, std::int32_t rows, std::int32_t cols) {
    // An empty shape succeeds with no allocation. A zero paired with a negative size, such as 0 x
    // -1, does not match here and fails in the next check.
    if ((rows == 0 && cols >= 0) || (cols == 0 && rows >= 0)) {
        m->rows = nullptr;
        return qn_kOk;
    }
    if (rows < 0 || cols < 0) return qn_kShapeMismatch;
    // rows x cols fits 62 bits; the byte count is formed in 64 bits and cannot overflow.
    const std::int64_t elements = static_cast<std::int64_t>(rows) * static_cast<std::int64_t>(cols);
    // Bounds the count so that eight bytes per element still fit in 64 bits: 2^30 x 2^30 is 2^60
    // elements, one more than the limit of 2^60 - 1, and is refused.
    if (elements > INT64_MAX / 8) return 0x80000023u;
    // Both allocations stay with scoped owners until the second has succeeded, and m->rows is
    // assigned only after that, so a failure leaves m as it was.
    ScopedBlock<double> block;
    ScopedBlock<double*> rowArray;
    qk_Status st = block.allocate(elements);
    if (qk_failed(st)) return st;
    st = rowArray.allocate(rows);
    if (qk_failed(st)) return st;
    double** r = rowArray.get();
    double* base = block.get();
    // Row i starts i * cols elements into the block, so in a 3 x 4 matrix r[2] is base + 8. The
    // 64-bit product matters once the offset passes the 32-bit range.
    for (std::int32_t i = 0; i < rows; ++i) r[i] = base + static_cast<std::int64_t>(i) * cols;
    // The returned pointer can be dropped because r[0] already holds the same address, from which
    // qn_matrixFree recovers the block.
    block.release();
    m->rows = rowArray.release();
    return qn_kOk;
}

qk_Status qn_matrixResize(qn_Matrix* m, std::int32_t rows, std::int32_t cols) {
    if (rows < 0 || cols < 0) return qn_kNegativeDimension;
    if (m->rowCount == rows && m->columnCount == cols) return qn_kOk;
    // The old storage goes before the new is requested, so a failed resize loses the previous
    // elements as well.
    qn_matrixFree(m);
    m->rowCount = rows;
    m->columnCount = cols;
    const qk_Status st = qn_matrixAllocStorage(m, rows, cols);
    // The counts were set before the allocation; without this reset they would promise elements
    // behind a null rows pointer.
    if (qk_failed(st)) qn_matrixInit(m);
    return st;
}

qk_Status qn_matrixCopy(qn_Matrix* destination, const qn_Matrix* source) {
    // A matrix copied onto itself is already done, and the early return keeps the byte copy from
    // getting overlapping ranges.
    if (destination == source) return qn_kOk;
    if (source->rowCount < 0 || source->columnCount < 0) return qn_kNegativeDimension;
    qk_Status st = shapeOutput(destination, source->rowCount, source->columnCount);
    if (qk_failed(st)) return st;
    // Empty sources have no rows[0] to read. Otherwise one byte copy covers the whole matrix, as
    // both blocks are contiguous and now equal in shape.
    if (source->rowCount >= 1 && source->columnCount >= 1)
        st = copyBytes(elementCount(source) * 8, source->rows[0], destination->rows[0]);
    return st;
}

qk_Status qn_matrixAssign(qn_Matrix* destination, const qn_Matrix* source) {
    return qn_matrixCopy(destination, source);
}

qk_Status qn_matrixInitCopy(qn_Matrix* destination, const qn_Matrix* source) {
    // The destination's fields may be uninitialised; without this, the copy would compare garbage
    // counts and could free a garbage pointer.
    qn_matrixInit(destination);
    const qk_Status st = qn_matrixCopy(destination, source);
    if (qk_failed(st)) qn_matrixFree(destination);
    return st;
}

qk_Status qn_matrixFill(qn_Matrix* m, double value) {
    if (!hasStorage(m)) return qn_kOk;
    double* p = m->rows[0];
    const std::int64_t n = elementCount(m);
    for (std::int64_t i = 0; i < n; ++i) p[i] = value;
    return qn_kOk;
}

qk_Status qn_matrixScale(qn_Matrix* m, double s) {
    if (!hasStorage(m)) return qn_kOk;
    double* p = m->rows[0];
    const std::int64_t n = elementCount(m);
    for (std::int64_t i = 0; i < n; ++i) p[i] *= s;
    return qn_kOk;
}

qk_Status qn_matrixAddToDiagonal(qn_Matrix* m, double s) {
    if (!hasStorage(m)) return qn_kOk;
    // The diagonal ends at the shorter side: a 3 x 5 matrix has three elements changed.
    const std::int32_t n = m->rowCount < m->columnCount ? m->rowCount : m->columnCount;
    for (std::int32_t i = 0; i < n; ++i) m->rows[i][i] += s;
    return qn_kOk;
}

// An empty matrix yields 0.0, so *out is written in either case.
qk_Status qn_matrixSumOfSquares(const qn_Matrix* m, double* out) {
    double sum = 0.0;
    if (hasStorage(m)) {
        const double* p = m->rows[0];
        const std::int64_t n = elementCount(m);
        for (std::int64_t i = 0; i < n; ++i) sum += p[i] * p[i];
    }
    *out = sum;
    return qn_kOk;
}

qk_Status qn_matrixSubtract(qn_Matrix* a, const qn_Matrix* b) {
    if (a->rowCount != b->rowCount || a->columnCount != b->columnCount) return qn_kShapeMismatch;
    // The shapes are equal at this point, so testing a alone also settles whether b has elements.
    if (!hasStorage(a)) return qn_kOk;
    double* p = a->rows[0];
    const double* q = b->rows[0];
    const std::int64_t n = elementCount(a);
    for (std::int64_t i = 0; i < n; ++i) p[i] -= q[i];
    return qn_kOk;
}

qk_Status qn_matrixTranspose(const qn_Matrix* a, qn_Matrix* out) {
    // Checked before shaping, since reshaping the output would free the operand; even a square
    // matrix would have elements overwritten before they were read.
    if (out == a) return qn_kAliasedOutput;
    const qk_Status st = shapeOutput(out, a->columnCount, a->rowCount);
    if (qk_failed(st)) return st;
    if (!hasStorage(a)) return qn_kOk;
    for (std::int32_t i = 0; i < a->rowCount; ++i) {
        const double* src = a->rows[i];
        for (std::int32_t j = 0; j < a->columnCount; ++j) out->rows[j][i] = src[j];
    }
    return qn_kOk;
}

qk_Status qn_matrixMul(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* c) {
    if (a->columnCount != b->rowCount) return qn_kShapeMismatch;
    // This has to precede shapeOutput, which could free an operand that doubles as the output.
    if (c == a || c == b) return qn_kAliasedOutput;
    const qk_Status st = shapeOutput(c, a->rowCount, b->columnCount);
    if (qk_failed(st)) return st;
    if (!hasStorage(c)) return qn_kOk;
    const std::int32_t n = b->columnCount, depth = a->columnCount;
    // A 2 x 0 matrix times a 0 x 3 one is a 2 x 3 matrix of empty sums. The fill is needed because
    // an output of unchanged shape still holds its old elements.
    if (depth == 0) return qn_matrixFill(c, 0.0);
    if (n < 8 || depth <= 2) {
        // Narrow products: one short inner product per element beats row updates.
        double* const* br = b->rows;
        for (std::int32_t i = 0; i < a->rowCount; ++i) {
            const double* ai = a->rows[i];
            double* ci = c->rows[i];
            if (depth == 3) {
                // The 3x3 products of the geometry code: the row of A stays in registers.
                const double a0 = ai[0], a1 = ai[1], a2 = ai[2];
                const double *b0 = br[0], *b1 = br[1], *b2 = br[2];
                for (std::int32_t j = 0; j < n; ++j) ci[j] = (a0 * b0[j] + a1 * b1[j]) + a2 * b2[j];
                continue;
            }
            for (std::int32_t j = 0; j < n; ++j) ci[j] = dotColumn(ai, br, j, depth);
        }
        return qn_kOk;
    }
#if TQX_X86
    // The branch above has taken every n below 8, so with at least four rows the kernel has at
    // least one full 4 x 8 block. The processor is asked at run time before any AVX instruction
    // runs.
    if (a->rowCount >= 4 && depth >= 8 && avxAvailable()) {
        mulBlockedAvx(a, b, c);
        return qn_kOk;
    }
#endif
    for (std::int32_t i = 0; i < a->rowCount; ++i) {
        zeroRow(c->rows[i], n);
        rowTimesMatrix(c->rows[i], a->rows[i], b->rows, depth, n);
    }
    return qn_kOk;
}

qk_Status qn_matrixMulTransposed(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* c) {
    if (a->columnCount != b->columnCount) return qn_kShapeMismatch;
    // Shaping or writing c would destroy an operand, so the product goes into a temporary. That is
    // neither a nor b, so the recursion is one level deep, and c stays untouched if the product
    // fails.
    if (c == a || c == b) {
        ScopedMatrix t;
        qk_Status st = qn_matrixMulTransposed(a, b, t.get());
        if (qk_failed(st)) return st;
        return qn_matrixCopy(c, t.get());
    }
    const qk_Status st = shapeOutput(c, a->rowCount, b->rowCount);
    if (qk_failed(st)) return st;
    if (!hasStorage(c)) return qn_kOk;
    // With no columns, a and b have null row pointers, so the loop must not index them: 2 x 0 by 3
    // x 0 gives a 2 x 3 matrix of zeros.
    const std::int32_t depth = a->columnCount;
    for (std::int32_t i = 0; i < a->rowCount; ++i)
        for (std::int32_t j = 0; j < b->rowCount; ++j)
            c->rows[i][j] = depth > 0 ? dot(a->rows[i], b->rows[j], depth) : 0.0;
    return qn_kOk;
}

qk_Status qn_matrixGramRows(const qn_Matrix* a, qn_Matrix* out) {
    if (out == a) return qn_kAliasedOutput;
    const qk_Status st = shapeOutput(out, a->rowCount, a->rowCount);
    if (qk_failed(st)) return st;
    if (!hasStorage(out)) return qn_kOk;
    // Starting j at i computes each pair of rows once, six dot products instead of nine for three
    // rows; mirroring then makes the result exactly symmetric.
    const std::int32_t depth = a->columnCount;
    for (std::int32_t i = 0; i < a->rowCount; ++i)
        for (std::int32_t j = i; j < a->rowCount; ++j)
            out->rows[i][j] = depth > 0 ? dot(a->rows[i], a->rows[j], depth) : 0.0;
    mirrorUpperTriangle(out);
    return qn_kOk;
}

qk_Status qn_matrixGramCols(const qn_Matrix* a, qn_Matrix* out) {
    if (out == a) return qn_kAliasedOutput;
    const std::int32_t n = a->columnCount;
    const qk_Status st = shapeOutput(out, n, n);
    if (qk_failed(st)) return st;
    if (!hasStorage(out)) return qn_kOk;
    const std::int32_t depth = a->rowCount;
    if (n < 8) {
        double* const* ar = a->rows;
        for (std::int32_t i = 0; i < n; ++i) {
            double* o = out->rows[i];
            for (std::int32_t j = i; j < n; ++j) {
                // Two running sums split the rows by parity: with five rows, t0 takes rows 0, 2
                // and 4 and t1 takes rows 1 and 3. The order of additions differs from the wide
                // path below, so low bits may differ too. With no rows both stay 0.0.
                double t0 = 0.0, t1 = 0.0;
                std::int32_t k = 0;
                for (; k + 2 <= depth; k += 2) {
                    const double* r0 = ar[k];
                    const double* r1 = ar[k + 1];
                    t0 += r0[i] * r0[j];
                    t1 += r1[i] * r1[j];
                }
                if (k < depth) t0 += ar[k][i] * ar[k][j];
                o[j] = t0 + t1;
            }
        }
        mirrorUpperTriangle(out);
        return qn_kOk;
    }
    // The updates below accumulate, and an output of unchanged shape would otherwise bring its old
    // values into the sums.
    for (std::int32_t i = 0; i < n; ++i) zeroRow(out->rows[i], n);
    // out(i, j) for j >= i accumulates A(k, i) A(k, j) over the rows k in increasing order.

    std::int32_t k = 0;
    for (; k + 4 <= depth; k += 4) {
        double* const* r = a->rows + k;
        for (std::int32_t i = 0; i < n; ++i) {
            // Gathers column i of the four rows into adjacent values, the form in which axpy4
            // takes its coefficients.
            const double s[4] = {r[0][i], r[1][i], r[2][i], r[3][i]};
            // Every pointer is advanced by i so that the update starts on the diagonal: with n =
            // 10 and i = 3 it covers columns 3 to 9, which is n - i = 7 values.
            axpy4(out->rows[i] + i, s, r[0] + i, r[1] + i, r[2] + i, r[3] + i, n - i);
        }
    }
    // Takes the one to three rows left when depth is not a multiple of four, after the groups,
    // which keeps k increasing.
    for (; k < depth; ++k) {
        const double* r = a->rows[k];
        for (std::int32_t i = 0; i < n; ++i) axpy(out->rows[i] + i, r[i], r + i, n - i);
    }
    mirrorUpperTriangle(out);
    return qn_kOk;
}

qk_Status qn_mat3FromMatrix(qn_Mat3* out, const qn_Matrix* m) {
    // Larger matrices are accepted and only their top-left 3 x 3 corner is read.
    if (m->rowCount < 3 || m->columnCount < 3) return qn_kShapeMismatch;
    // Treats the record as nine consecutive doubles in row order starting at m00, so o[5] is row
    // 1, column 2; a change to the record's layout would break this.
    double* o = &out->m00;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) o[3 * i + j] = m->rows[i][j];
    return qn_kOk;
}

qk_Status qn_matrixFromMat3(qn_Matrix* m, const qn_Mat3* m3) {
    // Copied before the resize, which may free m's old block: a record lying inside that block
    // would no longer be readable afterwards.
    const qn_Mat3 v = *m3;
    const qk_Status st = qn_matrixResize(m, 3, 3);
    if (qk_failed(st)) return st;
    const double* src = &v.m00;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m->rows[i][j] = src[3 * i + j];
    return qn_kOk;
}

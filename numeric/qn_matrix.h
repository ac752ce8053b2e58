/// \file
/// Dense matrices of doubles: one zero-filled row-major block plus an array of row pointers.
/// rows[0] is the block's start, so whole-matrix operations walk it as one contiguous run.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

/// A dense matrix of doubles (see the file's comment): set up with qn_matrixInit (0 x 0), shaped by
/// qn_matrixResize or any routine's output, ended with qn_matrixFree. rows[r][c] is the element at
/// row r, column c.
struct qn_Matrix {
    double** rows;  ///< null exactly when rowCount or columnCount is 0
    /// Rows; 0 or more.
    std::int32_t rowCount;
    /// Columns; 0 or more.
    std::int32_t columnCount;
};

static_assert(sizeof(qn_Matrix) == 16 && offsetof(qn_Matrix, rows) == 0 &&
              offsetof(qn_Matrix, rowCount) == 8 && offsetof(qn_Matrix, columnCount) == 12);

/// Life cycle and storage.
qk_Status qn_matrixInit(qn_Matrix* m);
/// Frees the storage and leaves the matrix 0 x 0.
qk_Status qn_matrixFree(qn_Matrix* m);
/// The same as a clean-up function of the kernel's clean-up stack (its argument is a qn_Matrix*):
/// taking the address of qn_matrixFree where a qk_CleanupFunction is expected selects this one.
qk_Status qn_matrixFree(void* m);
/// As qn_matrixFree.
qk_Status qn_matrixDestroy(qn_Matrix* m);
/// Allocates zero-filled storage and row pointers for rows x cols, without freeing the old ones or
/// setting the counts: for matrices with no storage.
qk_Status qn_matrixAllocStorage(qn_Matrix* m, std::int32_t rows, std::int32_t cols);
/// Reshapes to rows x cols with new zero-filled storage; the same shape keeps the elements.
/// Negative sizes fail with qn_kNegativeDimension.
qk_Status qn_matrixResize(qn_Matrix* m, std::int32_t rows, std::int32_t cols);
/// destination takes source's shape and elements.
qk_Status qn_matrixCopy(qn_Matrix* destination, const qn_Matrix* source);
/// As qn_matrixCopy.
qk_Status qn_matrixAssign(qn_Matrix* destination, const qn_Matrix* source);
/// A new matrix (not set up before) equal to source; on failure left 0 x 0.
qk_Status qn_matrixInitCopy(qn_Matrix* destination, const qn_Matrix* source);

/// Element-wise operations.
qk_Status qn_matrixFill(qn_Matrix* m, double value);
/// Multiplies every element by s.
qk_Status qn_matrixScale(qn_Matrix* m, double s);
/// Adds s to each element of the main diagonal.
qk_Status qn_matrixAddToDiagonal(qn_Matrix* m, double s);
/// The sum of the squared elements.
qk_Status qn_matrixSumOfSquares(const qn_Matrix* m, double* out);
/// a -= b, element by element; different shapes fail with qn_kShapeMismatch.
qk_Status qn_matrixSubtract(qn_Matrix* a, const qn_Matrix* b);

/// Transposition and products; outputs are reshaped as needed.
qk_Status qn_matrixTranspose(const qn_Matrix* a, qn_Matrix* out);
/// c = a b; c may not be a or b (qn_kAliasedOutput).
qk_Status qn_matrixMul(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* c);
/// c = a b^T (a and b with equal column counts); c may be a or b.
qk_Status qn_matrixMulTransposed(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* c);
/// out = a a^T; out may not be a.
qk_Status qn_matrixGramRows(const qn_Matrix* a, qn_Matrix* out);
/// out = a^T a; out may not be a.
qk_Status qn_matrixGramCols(const qn_Matrix* a, qn_Matrix* out);

/// Conversions with the fixed 3x3 record.
qk_Status qn_mat3FromMatrix(qn_Mat3* out, const qn_Matrix* m);
/// A 3 x 3 matrix of the record's elements.
qk_Status qn_matrixFromMat3(qn_Matrix* m, const qn_Mat3* m3);

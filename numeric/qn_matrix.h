/// \file
/// Dense matrices of doubles: one zero-filled row-major block plus an array of row pointers.
/// rows[0] is the block's start, so whole-matrix operations walk it as one contiguous run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numeric/qn_records.h"
#include "numeric/qn_status.h"

struct qn_Matrix {
    double** rows;            ///< null exactly when rowCount or columnCount is 0
    std::int32_t rowCount;
    std::int32_t columnCount;
};

static_assert(sizeof(qn_Matrix) == 16 && offsetof(qn_Matrix, rows) == 0 && offsetof(qn_Matrix, rowCount) == 8 &&
              offsetof(qn_Matrix, columnCount) == 12);

/// Life cycle and storage.
qn_Status qn_matrixInit(qn_Matrix* m);
qn_Status qn_matrixFree(qn_Matrix* m);
/// The same as a clean-up function of the kernel's clean-up stack (its argument is a qn_Matrix*):
/// taking the address of qn_matrixFree where a qk_CleanupFunction is expected selects this one.
qn_Status qn_matrixFree(void* m);
qn_Status qn_matrixDestroy(qn_Matrix* m);
qn_Status qn_matrixAllocStorage(qn_Matrix* m, std::int32_t rows, std::int32_t cols);
qn_Status qn_matrixResize(qn_Matrix* m, std::int32_t rows, std::int32_t cols);
qn_Status qn_matrixCopy(qn_Matrix* destination, const qn_Matrix* source);
qn_Status qn_matrixAssign(qn_Matrix* destination, const qn_Matrix* source);
qn_Status qn_matrixInitCopy(qn_Matrix* destination, const qn_Matrix* source);

/// Element-wise operations.
qn_Status qn_matrixFill(qn_Matrix* m, double value);
qn_Status qn_matrixScale(qn_Matrix* m, double s);
qn_Status qn_matrixAddToDiagonal(qn_Matrix* m, double s);
qn_Status qn_matrixSumOfSquares(const qn_Matrix* m, double* out);
qn_Status qn_matrixSubtract(qn_Matrix* a, const qn_Matrix* b);

/// Transposition and products; outputs are reshaped as needed.
qn_Status qn_matrixTranspose(const qn_Matrix* a, qn_Matrix* out);
qn_Status qn_matrixMul(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* c);
qn_Status qn_matrixMulTransposed(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* c);
qn_Status qn_matrixGramRows(const qn_Matrix* a, qn_Matrix* out);
qn_Status qn_matrixGramCols(const qn_Matrix* a, qn_Matrix* out);

/// Conversions with the fixed 3x3 record.
qn_Status qn_mat3FromMatrix(qn_Mat3* out, const qn_Matrix* m);
qn_Status qn_matrixFromMat3(qn_Matrix* m, const qn_Mat3* m3);

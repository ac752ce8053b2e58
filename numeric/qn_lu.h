/// \file
/// LU decomposition with implicit (row-scaled) partial pivoting in Crout's order, the
/// substitution that solves one right-hand side, the inverse and the solve entry point.
#pragma once

#include <cstdint>

#include <tqx/numeric/qn_matrix.h>
#include <tqx/numeric/qn_status.h>

/// Pivots at or above this value are accepted: the double just above 1e-14.
inline constexpr double qn_kLuPivotTolerance = 1.0000000000000002e-14;
/// What the tolerant mode puts in place of a pivot below the tolerance.
inline constexpr double qn_kLuTinyPivot = 1e-12;

/// Factors the n x n matrix a in place; returns 1 on success and 0 when it is singular
/// (strict mode, or a row without a non-zero value in either mode).
int qn_luDecompose(double** a, std::int32_t n, std::int32_t* pivots, double* parity, double* scale,
                   int strict);

/// Solves with the factors; b (n values) is overwritten by the solution.
void qn_luBackSubstitute(double* const* a, std::int32_t n, const std::int32_t* pivots, double* b);

/// Factors A in place. *pivots receives a pivot array from the kernel's allocator (the caller
/// frees it); it must be null or own a block on entry.
qk_Status qn_matrixLuDecompose(qn_Matrix* a, std::int32_t** pivots, int strict);
/// Solves with the factors of qn_matrixLuDecompose: b (a row or a column of n) is overwritten by
/// the solution; bad pivots fail with qn_kShapeMismatch.
qk_Status qn_matrixLuSolve(const qn_Matrix* a, qn_Matrix* b, const std::int32_t* pivots);
/// The inverse of the square matrix a; a singular one fails with qn_kSingular.
qk_Status qn_matrixInvert(const qn_Matrix* a, qn_Matrix* out);

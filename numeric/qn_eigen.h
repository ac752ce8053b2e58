/// \file
/// Eigenvalues of real symmetric matrices (Householder tridiagonalisation and implicit QL),
/// the condition number, and a linear solve that refuses ill-conditioned systems.
#pragma once

#include <cstdint>

#include <tqx/numeric/qn_matrix.h>
#include <tqx/numeric/qn_status.h>

/// QL iterations allowed per eigenvalue.
inline constexpr int qn_kQlMaxIterations = 30;
/// The condition number of a matrix that is not invertible or too small to judge.
inline constexpr double qn_kConditionUnbounded = 1e28;

/// Reduces the symmetric n x n matrix a (lower triangle and diagonal read; destroyed) to
/// tridiagonal form d, e; with wantTransformation a becomes the orthogonal reduction matrix.
void qn_tridiagonalize(double** a, std::int32_t n, double* d, double* e, int wantTransformation);

/// Implicit QL on d, e (as left by the reduction); z (rows, or null) accumulates the rotations.
/// Returns 1 on success, 0 when an eigenvalue needs more than the allowed iterations.
int qn_tridiagonalQl(double* d, double* e, std::int32_t n, double** z);

/// The eigenvalues of the symmetric matrix a as a 1 x n row; a non-square matrix fails, and
/// non-convergence fails with qn_kSingular.
qk_Status qn_matrixSymmetricEigenvalues(const qn_Matrix* a, qn_Matrix* out);
/// |largest| / |smallest| eigenvalue (symmetric) or singular value; qn_kConditionUnbounded when the
/// smallest is 0 or the largest below 1e-14.
qk_Status qn_matrixConditionNumber(const qn_Matrix* a, int symmetric, double* out);
/// x with a x = b (b a row or a column of n), when the condition number (stored in
/// *conditionNumber) is at most limit; else qn_kSingular.
qk_Status qn_matrixSolveChecked(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* x, int symmetric,
                                double* conditionNumber, double limit);

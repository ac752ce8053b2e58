/// \file
/// Singular value decompositions: the main kernel (Householder bidiagonalisation and
/// implicit-shift QR, values sorted in decreasing order) and the classic Golub-Reinsch kernel
/// (absolute-norm convergence test, values unsorted), with the pseudo-inverse, least squares
/// and nearest rotation built on the main one.
#pragma once

#include <cstdint>

#include <tqx/numeric/qn_matrix.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

/// QR passes allowed for one singular value before a decomposition gives up with qn_kSingular.
inline constexpr int qn_kSvdMaxPasses = 100;

/// W (p x n, p >= n) is destroyed. U becomes p x n, V n x n, s 1 x n. Fails with qn_kSingular
/// when a value does not converge (NaN or infinite input), qn_kShapeMismatch when p < n.
qk_Status qn_svdKernel(qn_Matrix* w, qn_Matrix* u, qn_Matrix* v, qn_Matrix* s);

/// rows of W (p x n) are overwritten by U; w receives n values, v the rows of an n x n matrix.
/// *converged is 1 on success, 0 when p < n or a value did not converge.
qk_Status qn_svdKernelClassic(double** w, std::int32_t p, std::int32_t n, double* values,
                              double** v, int* converged);

/// A = U S V^T. Outputs are untouched on failure.
qk_Status qn_matrixSvd(const qn_Matrix* a, qn_Matrix* u, qn_Matrix* s, qn_Matrix* v);
/// A = U S V^T by the classic kernel (values unsorted); outputs untouched on failure.
qk_Status qn_matrixSvdClassic(const qn_Matrix* a, qn_Matrix* u, qn_Matrix* s, qn_Matrix* v);

/// The pseudo-inverse of a through its SVD: singular values below largest / sqrt(limit) are damped
/// rather than inverted; a matrix whose largest value is below 1e-9 comes back as a copy.
qk_Status qn_matrixPseudoInverse(const qn_Matrix* a, double limit, qn_Matrix* out);
/// x = pinv(a) b, the least-squares solution, with qn_matrixPseudoInverse's limit.
qk_Status qn_matrixSolveLeastSquares(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* x,
                                     double limit);
/// The rotation nearest to m (U V^T of its SVD); an orthonormal m is kept. A reflection fails with
/// qn_kReflection (qn_kSingular for an orthonormal one).
qk_Status qn_mat3NearestRotation(const qn_Mat3* m, qn_Mat3* out);

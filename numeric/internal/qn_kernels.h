// Inner loops of the dense products. Each keeps the summation of one output element in
// increasing k order, or splits it into a fixed set of partial sums, and never fuses
// multiplies with adds.
#pragma once

#include <cstdint>

namespace qn_internal {

// sum over k < n of a[k] b[k]: eight terms per step (four two-lane partial sums) when n > 8,
// two terms per step otherwise, plus a final odd term.
double dot(const double* a, const double* b, std::int32_t n);

// c[j] += s b[j] for j < n.
void axpy(double* c, double s, const double* b, std::int32_t n);

// c[j] = (((c[j] + s0 b0[j]) + s1 b1[j]) + s2 b2[j]) + s3 b3[j] for j < n: four rows of a
// row-times-matrix product in one pass over c, in the same order as four single steps.
void axpy4(double* c, const double s[4], const double* b0, const double* b1, const double* b2, const double* b3,
           std::int32_t n);

}  // namespace qn_internal

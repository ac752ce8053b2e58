// The inverse's substitutions on factors the caller holds, for routines that keep only some of
// the inverse's columns or whose system may be factored in place: every column comes out with
// the bits qn_matrixInvert gives it.
#pragma once

#include <cstdint>

namespace qn_internal {

// The doubles of work solveInverseColumns needs for an n x n system.
std::int64_t inverseWorkSize(std::int32_t n);

// Columns 0 .. columns - 1 of the inverse of the factors t (n x n, from qn_luDecompose with its
// pivots) into out, n rows of at least `columns` values each, row r holding entry r of each
// column; work holds inverseWorkSize(n) doubles and must not overlap t or out.
void solveInverseColumns(double* const* t, std::int32_t n, const std::int32_t* pivots,
                         std::int32_t columns, double* const* out, double* work);

}  // namespace qn_internal

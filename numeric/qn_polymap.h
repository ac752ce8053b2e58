/// \file
/// 2D polynomial maps of orders 1 to 5 held as flat coefficient arrays: evaluation, effective
/// order, derivative coefficients and the affine approximation at a point. The arrays belong to
/// the caller (the library's polynomial map class); nothing here allocates.
///
/// An order-n array has (n + 2)(n + 1) + 1 doubles (7, 13, 21, 31, 43); index 0 is not used.
/// Term k has its x' coefficient at 2k + 1 and its y' coefficient at 2k + 2, the terms ordered
/// by degree: 1; x, y; x^2, y^2, xy; x^3, y^3, x^2 y, x y^2; x^4, y^4, x^2 y^2, x^3 y, x y^3;
/// x^5, y^5, x^3 y^2, x^2 y^3, x^4 y, x y^4. The identity has c[3] = c[6] = 1, all else 0.
#pragma once

#include <cstdint>

#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

/// The highest order these routines know; any order outside 2 to it is treated as order 1
/// (whose array has 7 entries).
inline constexpr std::uint32_t qn_kPolyMapMaxOrder = 5;

/// Zeroes the first count entries (an array of count entries), then sets c[3] = c[6] = 1 where
/// the array has them.
qk_Status qn_polyMapInitIdentity(double* coefficients, std::int32_t count);
/// (n + 2)(n + 1) + 1; qn_kShapeMismatch when that does not fit 32 bits.
qk_Status qn_polyMapCoefCount(std::uint32_t order, std::uint32_t* count);
/// (x', y') of the polynomial at `in`.
qk_Status qn_polyMapEval(const double* coefficients, std::uint32_t order, const qn_Vec2* in,
                         qn_Vec2* out);
/// The highest d from the order down to 2 whose degree-d entries are not all exactly 0; else 1.
qk_Status qn_polyMapEffectiveOrder(const double* coefficients, std::uint32_t order,
                                   std::uint32_t* out);
/// The coefficient arrays (order n - 1 layout) of d/dx and d/dy of both outputs, for orders 1 to
/// 5; index 0 is not written; other orders write nothing.
qk_Status qn_polyMapDerivatives(const double* coefficients, std::uint32_t order, double* ddx,
                                double* ddy);
/// The affine map that matches the polynomial's value and first derivatives at the point, from
/// the derivative arrays of qn_polyMapDerivatives; order 1 is the map itself.
qk_Status qn_polyMapLinearApprox(const double* coefficients, std::uint32_t order,
                                 const qn_Vec2* point, const double* ddx, const double* ddy,
                                 qn_Affine2* out);

/// (*x, *y, *z) into out.
qk_Status qn_vec3SetFromRefs(qn_Vec3* out, const double* x, const double* y, const double* z);

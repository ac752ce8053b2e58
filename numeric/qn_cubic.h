/// \file
/// Closed-form cubic solvers: the real roots of a monic cubic, and the one real solution of
/// k x^3 + x = y that inverts the cubic axis correction of the camera models.
#pragma once

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_status.h>

/// The real roots of x^3 + a x^2 + b x + c = 0 into roots, a growable array of doubles (element
/// size 8, else qn_kShapeMismatch), resized to 3 elements (three real roots, or a double root
/// written twice) or to 1. Any NaN among the coefficients gives one NaN root.
qk_Status qn_cubicRoots(double a, double b, double c, qk_Array* roots);

/// *x = a real solution of k x^3 + x = y: y itself when |k| <= 1e-11, else the solution with
/// the smallest residual, preferring the root nearest y. NaN in k or y gives NaN.
qk_Status qn_solveCubicAxis(double y, double k, double* x);

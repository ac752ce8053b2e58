// The affine approximation of a map at a point from its value and Jacobian there, as the
// linearisations of every non-linear kind give it.
#pragma once

#include "numeric/qn_records.h"

namespace qn_internal {

// x' = J (x - p) + f: the translation is f - J p.
inline qn_Affine2 tangentAffine(const qn_Vec2& point, const qn_Vec2& value, double m00, double m01,
                                double m10, double m11) {
    return qn_Affine2{value.x - (m00 * point.x + m01 * point.y),
                      value.y - (m10 * point.x + m11 * point.y),
                      m00,
                      m01,
                      m10,
                      m11};
}

}  // namespace qn_internal

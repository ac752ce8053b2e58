// The 2D affine formulas that hot loops of several units inline: mapping a point, and the
// affine approximation of a map from its value and Jacobian at a point.
#pragma once

#include <tqx/numeric/qn_records.h>

namespace qn_internal {

// M p + t.
inline qn_Vec2 mapAffine(const qn_Affine2& a, const qn_Vec2& p) {
    const double x = p.x, y = p.y;
    return qn_Vec2{a.m00 * x + a.m01 * y + a.tx, a.m10 * x + a.m11 * y + a.ty};
}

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

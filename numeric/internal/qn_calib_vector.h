// The calibration-map family's vector bodies (qn_calib_vector.cpp): the forward map of a pose
// camera whose distortion is the one-coefficient radial inverse, in blocks of points.
#pragma once

#include <cstdint>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/numeric/qn_records.h>

namespace qn_internal {

// The limits of the radial inverse's Newton steps (qn_radialInverse), which the portable form
// and the vector bodies share: the least coefficient the steps serve, the least radius, the
// reach of the series that starts them and the step small enough to stop at (relative to t).
inline constexpr double kRadialLeastCoefficient = 1e-6;
inline constexpr double kRadialLeastRadius = 1e-10;
inline constexpr double kRadialSeriesReach = 0.1;
inline constexpr double kRadialStepTolerance = 0x1p-27;

// What the forward map of such a camera needs: the pose, the intrinsic map and the distortion's
// coefficient and centre.
struct RadialForward {
    qn_Mat3 rotation;
    qn_Vec3 translation;
    qn_Affine2 intrinsic;
    double k, cx, cy;
};

// Maps the points from the first in blocks of radialForwardBlock(path, m.k) until a block holds
// a point the vector steps do not cover, or fewer than a block are left; answers the points
// mapped. Each is what the portable map gives, bit for bit. Only for a block size above 0.
std::int32_t radialForwardBlocks(tqx::kernel::VectorPath path, const RadialForward& m,
                                 std::int32_t n, const qn_Vec2* in, qn_Vec2* out);
// The points of a block on `path` for the coefficient k: 0 where the family has no body, or
// where k is one the steps do not serve (the closed form answers then).
std::int32_t radialForwardBlock(tqx::kernel::VectorPath path, double k);

}  // namespace qn_internal

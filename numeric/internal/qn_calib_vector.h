// The calibration-map family's vector bodies (qn_calib_vector.cpp): the forward map of a pose
// camera whose distortion is the one-coefficient radial inverse, in blocks of points.
#pragma once

#include <cstdint>

#include "kernel/internal/qk_vector_internal.h"
#include "numeric/qn_records.h"

namespace qn_internal {

// What the forward map of such a camera needs: the pose, the intrinsic map and the distortion's
// coefficient and centre.
struct RadialForward {
    qn_Mat3 rotation;
    qn_Vec3 translation;
    qn_Affine2 intrinsic;
    double k, cx, cy;
};

// Maps the points from the first in blocks of radialForwardBlock(path) until a block holds a
// point the vector steps do not cover, or fewer than a block are left; answers the points
// mapped (0 on a path without a body). Each is what the portable map gives, bit for bit.
std::int32_t radialForwardBlocks(tqx::kernel::VectorPath path, const RadialForward& m,
                                 std::int32_t n, const qn_Vec2* in, qn_Vec2* out);
// The points of a block on `path`, 0 where the family has no body.
std::int32_t radialForwardBlock(tqx::kernel::VectorPath path);

}  // namespace qn_internal

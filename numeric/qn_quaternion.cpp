/*
 * Converts between quaternions and rotation matrices and applies poses, computing lengths, unit
 * forms and matrices only when they are first needed. Setting a quaternion drops its norm and unit
 * caches, and normalising it fills them again in the argument itself. A pose adds a second cache
 * level, the matrix built from the normalised rotation, which its rotation setters invalidate.
 * Code that writes a pose's rotation directly must also clear matrixValid, or the old matrix stays
 * in use.
 */
#include <cmath>

#include <tqx/numeric/qn_quaternion.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

qk_Status qn_quaternionClear(qn_Quaternion* q) {
    *q = {};
    // The zero just stored in norm is the exact length, so it can be marked valid.
    q->normValid = 1;
    return qn_kOk;
}

qk_Status qn_quaternionSet(qn_Quaternion* q, double w, double x, double y, double z) {
    *q = {};
    q->w = w;
    q->x = x;
    q->y = y;
    q->z = z;
    // Computed at once rather than on demand, because qn_quaternionNormalized relies on it both
    // for the zero test and for the length.
    q->squaredNorm = w * w + x * x + y * y + z * z;
    return qn_kOk;
}

qk_Status qn_quaternionGet(const qn_Quaternion* q, double* w, double* x, double* y, double* z) {
    *w = q->w;
    *x = q->x;
    *y = q->y;
    *z = q->z;
    return qn_kOk;
}

qk_Status qn_quaternionConjugate(const qn_Quaternion* q, qn_Quaternion* out) {
    qn_Quaternion c = {};
    c.w = q->w;
    c.x = -q->x;
    c.y = -q->y;
    c.z = -q->z;
    c.squaredNorm = q->squaredNorm;
    c.normValid = q->normValid;
    c.unitValid = q->unitValid;
    // A norm that is not valid is left at 0 in the copy; nothing is computed for it here, since q
    // is const.
    if (q->normValid != 0) c.norm = q->norm;
    if (q->unitValid != 0) {
        c.unit[0] = q->unit[0];
        c.unit[1] = -q->unit[1];
        c.unit[2] = -q->unit[2];
        c.unit[3] = -q->unit[3];
    }
    *out = c;
    return qn_kOk;
}

qk_Status qn_quaternionNormalized(qn_Quaternion* q, qn_Quaternion* out) {
    // Components so small that their squares underflow to 0 also end here.
    if (q->squaredNorm == 0.0) return qn_kZeroQuaternion;
    if (q->unitValid == 0) {
        if (q->normValid == 0) {
            q->norm = std::sqrt(q->squaredNorm);
            q->normValid = 1;
        }
#if defined(__SSE2__)
        // The four quotients two at a time: the same divisions.
        const __m128d norm = _mm_set1_pd(q->norm);
        // Each load takes two neighbouring fields, w with x and then y with z, so this depends on
        // their declared order. For (1, 1, 1, 1) the norm is 2 and each quotient 0.5.
        _mm_storeu_pd(q->unit, _mm_div_pd(_mm_loadu_pd(&q->w), norm));
        _mm_storeu_pd(q->unit + 2, _mm_div_pd(_mm_loadu_pd(&q->y), norm));
#else
        q->unit[0] = q->w / q->norm;
        q->unit[1] = q->x / q->norm;
        q->unit[2] = q->y / q->norm;
        q->unit[3] = q->z / q->norm;
#endif
        q->unitValid = 1;
    }
    qn_Quaternion u = {};
    u.w = u.unit[0] = q->unit[0];
    u.x = u.unit[1] = q->unit[1];
    u.y = u.unit[2] = q->unit[2];
    u.z = u.unit[3] = q->unit[3];
    // Length 1 is stored as exact and both flags are set, so normalising the result again returns
    // the same components without another division.
    u.norm = 1.0;
    u.squaredNorm = 1.0;
    u.normValid = 1;
    u.unitValid = 1;
    *out = u;
    return qn_kOk;
}

qk_Status qn_matrixToQuaternion(const qn_Mat3* r, qn_Quaternion* out) {
    double w, x, y, z;
    // For a rotation matrix this is 4w^2. The identity gives t = 4, s = 0.25 and w = 1; a quarter
    // turn about z gives t = 2, s = 0.354 and w = z = 0.707.
    const double t = r->m00 + r->m11 + r->m22 + 1.0;
    if (t > 1e-12) {
        const double s = 0.5 / std::sqrt(t);
        w = 0.25 / s;
        x = (r->m21 - r->m12) * s;
        y = (r->m02 - r->m20) * s;
        z = (r->m10 - r->m01) * s;
    } else if (r->m00 > r->m11 && r->m00 > r->m22) {
        // Near a half turn the trace loses the angle; the largest diagonal element keeps the
        // divisor away from 0.
        const double s = 2.0 * std::sqrt(1.0 + r->m00 - r->m11 - r->m22);
        // Here s is 4|x|. A half turn about x, with diagonal (1, -1, -1), gives s = 4, x = 1 and w
        // = 0.
        x = s / 4.0;
        y = (r->m01 + r->m10) / s;
        z = (r->m02 + r->m20) / s;
        w = (r->m21 - r->m12) / s;
    } else if (r->m11 > r->m22) {
        const double s = 2.0 * std::sqrt(1.0 + r->m11 - r->m00 - r->m22);
        y = s / 4.0;
        x = (r->m01 + r->m10) / s;
        z = (r->m12 + r->m21) / s;
        w = (r->m02 - r->m20) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r->m22 - r->m00 - r->m11);
        z = s / 4.0;
        x = (r->m02 + r->m20) / s;
        y = (r->m12 + r->m21) / s;
        w = (r->m10 - r->m01) / s;
    }
    return qn_quaternionSet(out, w, x, y, z);
}

qk_Status qn_quaternionToMatrix(qn_Quaternion* q, qn_Mat3* out) {
    qn_Quaternion u;
    const qk_Status st = qn_quaternionNormalized(q, &u);
    if (qk_failed(st)) return st;
    // The formulas below give a rotation only for a unit quaternion, hence the unit form and not q
    // itself.
    const double w = u.w, x = u.x, y = u.y, z = u.z;
    *out = {w * w + x * x - y * y - z * z, 2 * x * y - 2 * w * z,
            2 * x * z + 2 * w * y,         2 * x * y + 2 * w * z,
            w * w - x * x + y * y - z * z, 2 * y * z - 2 * w * x,
            2 * x * z - 2 * w * y,         2 * y * z + 2 * w * x,
            w * w - x * x - y * y + z * z};
    return qn_kOk;
}

qk_Status qn_pose3dInit(qn_Pose3d* pose) {
    qn_pose3dResetRotation(pose);
    // The zero matrix is only a filler: matrixValid is already 0, so the first request computes
    // the real one.
    pose->matrix = {};
    pose->translation = {0.0, 0.0, 0.0};
    return qn_kOk;
}

qk_Status qn_pose3dResetRotation(qn_Pose3d* pose) {
    pose->matrixValid = 0;
    return qn_quaternionSet(&pose->rotation, 1.0, 0.0, 0.0, 0.0);
}

qk_Status qn_pose3dSetRotationMatrix(qn_Pose3d* pose, const qn_Mat3* matrix) {
    // The given matrix is not put in the cache. A later read returns one rebuilt from the
    // quaternion, which can differ from it by rounding.
    pose->matrixValid = 0;
    return qn_matrixToQuaternion(matrix, &pose->rotation);
}

qk_Status qn_pose3dGetRotationMatrix(qn_Pose3d* pose, qn_Mat3* out) {
    if (pose->matrixValid == 0) {
        qn_Mat3 m;
        const qk_Status st = qn_quaternionToMatrix(&pose->rotation, &m);
        // On failure the flag stays 0 and out is not written, so the next call tries again.
        if (qk_failed(st)) return st;
        pose->matrix = m;
        pose->matrixValid = 1;
    }
    *out = pose->matrix;
    return qn_kOk;
}

qk_Status qn_pose3dGetAffine(qn_Pose3d* pose, qn_Affine3* out) {
    qn_Mat3 m;
    const qk_Status st = qn_pose3dGetRotationMatrix(pose, &m);
    if (qk_failed(st)) return st;
    out->m = m;
    out->t0 = pose->translation.x;
    out->t1 = pose->translation.y;
    out->t2 = pose->translation.z;
    return qn_kOk;
}

qk_Status qn_pose3dSetAffine(qn_Pose3d* pose, const qn_Affine3* affine) {
    const qk_Status st = qn_pose3dSetRotationMatrix(pose, &affine->m);
    if (qk_failed(st)) return st;
    pose->translation = {affine->t0, affine->t1, affine->t2};
    return qn_kOk;
}

qk_Status qn_pose3dMapPoint(qn_Pose3d* pose, const qn_Vec3* in, qn_Vec3* out) {
    // The affine record is put together anew for each point; for many points, fetch it once and
    // use qn_affine3MapPoints.
    qn_Affine3 a;
    const qk_Status st = qn_pose3dGetAffine(pose, &a);
    if (qk_failed(st)) return st;
    return qn_affine3MapPoint(&a, in, out);
}

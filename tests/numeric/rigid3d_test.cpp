/*
 * Tests quaternion, pose, rotation and rigid-motion records against matrices built here by
 * Rodrigues' formula, quarter and half turns known by hand, and the affine mapping of the same
 * motion. The records keep derived values beside their primary one, such as norms, matrices,
 * transposes and identity flags, so much of the checking is that setters drop or renew them and
 * getters fill them again. Poses, rotations and rigid motions are initialised before their setters
 * run, while a quaternion can be set straight away. Refused input is checked by its status and by
 * outputs prefilled with known values that must survive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <tqx/numeric/qn_quaternion.h>
#include <tqx/numeric/qn_rigid3d.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The rotation by angle about the unit axis (Rodrigues).
qn_Mat3 axisAngle(double ax, double ay, double az, double angle) {
    // Callers pass axes of any length, such as (1, 2, 3), so the axis is scaled to unit length
    // first. A zero axis would divide 0 by 0 and fill the matrix with NaNs.
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    // The nine entries below are in row order for column vectors. With the z axis and a quarter
    // turn c = 0, s = 1 and v = 1, which gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1) of kRz90
    // up to rounding.
    const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
    return {c + ax * ax * v,      ax * ay * v - az * s, ax * az * v + ay * s,
            ay * ax * v + az * s, c + ay * ay * v,      ay * az * v - ax * s,
            az * ax * v - ay * s, az * ay * v + ax * s, c + az * az * v};
}

// Walks both matrices as nine consecutive doubles from m00, so it depends on the members lying in
// row order without gaps. A tolerance of 0.0 asks for equal values, though -0.0 still equals 0.0,
// and a NaN fails at any tolerance.
void expectMatNear(const qn_Mat3& a, const qn_Mat3& b, double tol) {
    const double* pa = &a.m00;
    const double* pb = &b.m00;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(pa[i], pb[i], tol) << "element " << i;
}

void expectVecNear(const qn_Vec3& a, const qn_Vec3& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Takes the matrix the motion itself stores, not the one a test handed in, so a comparison with
// the affine mapping sees only differences in the mapping and not those from storing the rotation.
qn_Affine3 affineOf(const qn_Rigid3d& r) {
    return {r.translation.x, r.translation.y, r.translation.z, r.rotation.matrix};
}

// The quarter turn about z, taking (1, 0, 0) to (0, 1, 0). Its entries are exact in floating
// point, which lets tests compare it with tolerance 0 and use it as a recognisable prefill for
// outputs.
const qn_Mat3 kRz90 = {0, -1, 0, 1, 0, 0, 0, 0, 1};

// ---- quaternions ----

TEST(Quaternion, NormalisingZeroFailsAndLeavesTheOutput) {
    // Two ways to reach a zero quaternion: the clearing call and four explicit zeros. Both must be
    // refused, since a zero length has no direction to normalise.
    qn_Quaternion zero, set0, out;
    qn_quaternionClear(&zero);
    qn_quaternionSet(&set0, 0, 0, 0, 0);
    for (qn_Quaternion* q : {&zero, &set0}) {
        // A nonzero value with norm 5 is put in the output first, so that a write made before the
        // failure is noticed would show. The comparison covers the whole record, cached fields
        // included.
        qn_quaternionSet(&out, 3, 4, 0, 0);
        const qn_Quaternion before = out;
        EXPECT_EQ(qn_quaternionNormalized(q, &out), qn_kZeroQuaternion);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
        qn_Mat3 m = kRz90;
        EXPECT_EQ(qn_quaternionToMatrix(q, &m), qn_kZeroQuaternion);
        expectMatNear(m, kRz90, 0.0);
    }
}

TEST(Quaternion, NormalisingCachesNormAndUnitInTheSource) {
    qn_Quaternion q, u;
    // Setting computes the squared norm at once, 2 * 2 = 4, but leaves the square root for later,
    // hence normValid is still 0. Normalising then takes the root and stores norm and unit form in
    // the source as well as writing the result, so the source cannot be treated as read-only.
    qn_quaternionSet(&q, 2, 0, 0, 0);
    EXPECT_EQ(q.squaredNorm, 4.0);
    EXPECT_EQ(q.normValid, 0);
    ASSERT_EQ(qn_quaternionNormalized(&q, &u), 0u);
    EXPECT_EQ(u.w, 1.0);
    EXPECT_EQ(u.norm, 1.0);
    EXPECT_EQ(u.unitValid, 1);
    EXPECT_EQ(q.norm, 2.0);
    EXPECT_EQ(q.normValid, 1);
    EXPECT_EQ(q.unitValid, 1);
    EXPECT_EQ(q.unit[0], 1.0);
    // A new value drops the caches.
    qn_quaternionSet(&q, 0, 3, 0, 4);
    // The old norm of 2 would be wrong for the new value, whose squared norm is 9 + 16 = 25, so
    // both flags have to fall with the set.
    EXPECT_EQ(q.normValid, 0);
    EXPECT_EQ(q.unitValid, 0);
    EXPECT_EQ(q.squaredNorm, 25.0);
}

TEST(Quaternion, ConjugateCarriesTheUnitForm) {
    qn_Quaternion q, u, c;
    // Chosen for exact roots: 1 + 4 + 4 + 16 = 25, norm 5, unit form (0.2, 0.4, 0.4, 0.8).
    // Normalising fills the caches of q, and the conjugate then takes them over with the vector
    // part negated instead of computing them again.
    qn_quaternionSet(&q, 1, 2, 2, 4);
    ASSERT_EQ(qn_quaternionNormalized(&q, &u), 0u);
    ASSERT_EQ(qn_quaternionConjugate(&q, &c), 0u);
    EXPECT_EQ(c.w, 1.0);
    EXPECT_EQ(c.x, -2.0);
    EXPECT_EQ(c.z, -4.0);
    EXPECT_EQ(c.squaredNorm, 25.0);
    EXPECT_EQ(c.norm, 5.0);
    EXPECT_EQ(c.unitValid, 1);
    EXPECT_EQ(c.unit[0], 0.2);
    EXPECT_EQ(c.unit[1], -0.4);
    EXPECT_EQ(c.unit[3], -0.8);
    // Without caches none are claimed.
    qn_quaternionSet(&q, 1, 2, 2, 4);
    ASSERT_EQ(qn_quaternionConjugate(&q, &c), 0u);
    EXPECT_EQ(c.normValid, 0);
    EXPECT_EQ(c.unitValid, 0);
}

TEST(Quaternion, MatrixConversionOfNamedRotations) {
    // The identity and the half turns about x, y and z. A half turn has trace -1 and therefore w =
    // 0, so its vector part cannot be found by dividing by w: for diag(1, -1, -1) the diagonal
    // gives x = sqrt(1 + 1 + 1 + 1) / 2 = 1. Both q and -q describe the same turn; the table
    // expects the one with the positive component.
    struct Case {
        qn_Mat3 m;
        double w, x, y, z;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 0, 0, 0},
        {{1, 0, 0, 0, -1, 0, 0, 0, -1}, 0, 1, 0, 0},
        {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, 0, 0, 1, 0},
        {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        qn_Quaternion q;
        ASSERT_EQ(qn_matrixToQuaternion(&c.m, &q), 0u);
        EXPECT_NEAR(q.w, c.w, 1e-15);
        EXPECT_NEAR(q.x, c.x, 1e-15);
        EXPECT_NEAR(q.y, c.y, 1e-15);
        EXPECT_NEAR(q.z, c.z, 1e-15);
        qn_Mat3 back;
        ASSERT_EQ(qn_quaternionToMatrix(&q, &back), 0u);
        expectMatNear(back, c.m, 1e-15);
    }
    // A quaternion of length 2 must give the same matrix as its unit form. Without the scaling, w
    // * w would put 4 on the diagonal.
    qn_Quaternion two;
    qn_quaternionSet(&two, 2, 0, 0, 0);
    qn_Mat3 m;
    ASSERT_EQ(qn_quaternionToMatrix(&two, &m), 0u);
    expectMatNear(m, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.0);
}

TEST(Quaternion, RotationsRoundTripIncludingNearHalfTurns) {
    // A fixed seed repeats the same rotations on each run, so a failure can be reproduced.
    std::mt19937 rng(27);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<qn_Mat3> rotations;
    for (int axis = 0; axis < 3; ++axis) {
        const double a[3] = {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
        // Half turns and angles just short of them, where w = cos(angle / 2) is almost lost. At
        // 1e-7 short of a half turn the trace is about -1 + 1e-14, so 1 + trace keeps only about
        // two digits, and w is near 5e-8.
        for (double angle : {kPi, kPi - 1e-7, kPi - 1.7e-7 * kPi / 180.0 * 1e5, -kPi + 1e-9,
                             179.99999 * kPi / 180.0})
            rotations.push_back(axisAngle(a[0], a[1], a[2], angle));
    }
    for (int i = 0; i < 200; ++i)
        rotations.push_back(axisAngle(u(rng), u(rng), u(rng), kPi * u(rng)));
    for (int i = 0; i < 50; ++i)
        rotations.push_back(axisAngle(u(rng), u(rng), u(rng), kPi - 1e-6 * std::abs(u(rng))));
    for (const qn_Mat3& r : rotations) {
        qn_Quaternion q;
        qn_Mat3 back;
        ASSERT_EQ(qn_matrixToQuaternion(&r, &q), 0u);
        // The matrices are compared and not the quaternions, because q and -q are equally right
        // answers for one rotation.
        ASSERT_EQ(qn_quaternionToMatrix(&q, &back), 0u);
        expectMatNear(back, r, 1e-12);
        // Within a few 1e-7 of a half turn the trace still decides and w loses digits; the
        // matrix comes back all the same.
        EXPECT_NEAR(q.squaredNorm, 1.0, 1e-9);
    }
}

// ---- poses ----

TEST(Pose3d, FreshPoseIsTheIdentity) {
    // Equality is asked for without a tolerance: a fresh pose must pass even 0.5 beside 1e9
    // through unrounded.
    qn_Pose3d pose;
    ASSERT_EQ(qn_pose3dInit(&pose), 0u);
    for (qn_Vec3 p : {qn_Vec3{1, 2, 3}, qn_Vec3{-4, 0.5, 1e9}}) {
        qn_Vec3 out;
        ASSERT_EQ(qn_pose3dMapPoint(&pose, &p, &out), 0u);
        EXPECT_EQ(out.x, p.x);
        EXPECT_EQ(out.y, p.y);
        EXPECT_EQ(out.z, p.z);
    }
}

TEST(Pose3d, MatrixCacheIsRefreshedAfterEveryChange) {
    qn_Pose3d pose;
    qn_pose3dInit(&pose);
    qn_Mat3 m;
    // The pose keeps its rotation as a quaternion and the matrix as a cache behind matrixValid.
    // The getter fills the cache, and both setting and resetting the rotation clear the flag. If a
    // set left the flag up, the next get would hand back the identity cached here.
    ASSERT_EQ(qn_pose3dGetRotationMatrix(&pose, &m), 0u);
    EXPECT_EQ(pose.matrixValid, 1);
    ASSERT_EQ(qn_pose3dSetRotationMatrix(&pose, &kRz90), 0u);
    EXPECT_EQ(pose.matrixValid, 0);
    ASSERT_EQ(qn_pose3dGetRotationMatrix(&pose, &m), 0u);
    // Coming back through the quaternion, whose w and z are both sqrt(0.5), may cost a last bit,
    // hence the small tolerance. After the reset the quaternion is exactly (1, 0, 0, 0) and no
    // tolerance is needed.
    expectMatNear(m, kRz90, 1e-15);
    ASSERT_EQ(qn_pose3dResetRotation(&pose), 0u);
    EXPECT_EQ(pose.matrixValid, 0);
    ASSERT_EQ(qn_pose3dGetRotationMatrix(&pose, &m), 0u);
    expectMatNear(m, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.0);
}

TEST(Pose3d, AffineRoundTripAndMappingAgreeWithTheAffineRecord) {
    qn_Pose3d pose;
    qn_pose3dInit(&pose);
    // A skew axis and a nonzero translation make all parts of the record matter. The translation
    // must return exactly, while the matrix passes through the quaternion and may differ by
    // rounding.
    const qn_Affine3 a = {1, -2, 3, axisAngle(1, 2, 3, 0.7)};
    ASSERT_EQ(qn_pose3dSetAffine(&pose, &a), 0u);
    qn_Affine3 back;
    ASSERT_EQ(qn_pose3dGetAffine(&pose, &back), 0u);
    EXPECT_EQ(back.t0, 1.0);
    EXPECT_EQ(back.t2, 3.0);
    expectMatNear(back.m, a.m, 1e-14);
    const qn_Vec3 p{0.3, -7, 2};
    qn_Vec3 viaPose, viaAffine;
    ASSERT_EQ(qn_pose3dMapPoint(&pose, &p, &viaPose), 0u);
    qn_affine3MapPoint(&a, &p, &viaAffine);
    expectVecNear(viaPose, viaAffine);
}

TEST(Pose3d, ZeroRotationFailsAndLeavesTheOutputs) {
    qn_Pose3d pose;
    qn_pose3dInit(&pose);
    // Writes the quaternion directly and not through a setter. The test counts on a fresh pose
    // holding no cached matrix; otherwise the getter would answer from the cache and not fail.
    qn_quaternionClear(&pose.rotation);
    qn_Mat3 m = kRz90;
    EXPECT_EQ(qn_pose3dGetRotationMatrix(&pose, &m), qn_kZeroQuaternion);
    expectMatNear(m, kRz90, 0.0);
    EXPECT_EQ(pose.matrixValid, 0);
    // The sevens are not the image of p under the identity, so a mapping that ignored the failure
    // would show.
    qn_Vec3 out{7, 7, 7};
    const qn_Vec3 p{1, 2, 3};
    EXPECT_EQ(qn_pose3dMapPoint(&pose, &p, &out), qn_kZeroQuaternion);
    EXPECT_EQ(out.x, 7.0);
}

// ---- rotations ----

TEST(Rotation3d, NewRotationIsTheIdentity) {
    qn_Rotation3d r;
    ASSERT_EQ(qn_rotation3dInit(&r), 0u);
    std::uint32_t id = 0;
    qn_rotation3dIsIdentity(&r, &id);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(r.quaternionValid, 1);
    EXPECT_EQ(r.quaternion.w, 1.0);
    qn_Vec3 p{1, 2, 3};
    // Source and destination are the same point here, so the mapping has to read its input before
    // overwriting it.
    ASSERT_EQ(qn_rotation3dMapPoint(&r, &p, &p), 0u);
    EXPECT_EQ(p.x, 1.0);
    EXPECT_EQ(p.z, 3.0);
}

TEST(Rotation3d, SetMatrixKeepsOnlyRotations) {
    const qn_Mat3 rot = axisAngle(0, 1, 1, 0.4);
    // Twice a rotation and twice a reflection differ in the sign of their determinants, 8 and -8.
    // The scale can be removed from the first to leave a rotation, but no positive scale turns the
    // second into one.
    qn_Mat3 twiceRot = rot, twiceRefl = {2, 0, 0, 0, 2, 0, 0, 0, -2};
    for (double* v = &twiceRot.m00; v <= &twiceRot.m22; ++v) *v *= 2;
    struct Case {
        // The unscaled and the scaled reflection are refused with different statuses, and the
        // doubled rotation is accepted and brought back to rot. qn_mat3NearestRotation in
        // svd_test.cpp refuses the same two reflections.
        qn_Mat3 m;
        qk_Status status;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, -1}, qn_kSingular},
        {twiceRefl, qn_kNoRotationMatrix},
        {twiceRot, qn_kOk},
    };
    for (const Case& c : cases) {
        qn_Rotation3d r;
        qn_rotation3dInit(&r);
        // A quarter turn is stored first so that a refused set has something other than the
        // identity to preserve.
        ASSERT_EQ(qn_rotation3dSetMatrix(&r, &kRz90), 0u);
        const qn_Rotation3d before = r;
        EXPECT_EQ(qn_rotation3dSetMatrix(&r, &c.m), c.status);
        if (qk_failed(c.status)) {
            // Compares the bytes from the matrix to the end of the record, so the fields after it
            // must survive too; whatever stands before the matrix is left out.
            EXPECT_EQ(
                std::memcmp(&r.matrix, &before.matrix, sizeof r - offsetof(qn_Rotation3d, matrix)),
                0);
            continue;
        }
        expectMatNear(r.matrix, rot, 1e-14);
        qn_Mat3 t;
        // The transpose is stored beside the matrix and has to be renewed with it. Transposing
        // only moves values, so the two must agree without tolerance.
        qn_mat3Transpose(&r.matrix, &t);
        expectMatNear(r.transpose, t, 0.0);
        EXPECT_EQ(r.identity, 0u);
    }
}

TEST(Rotation3d, SetMatrixForgetsTheQuaternionAndGetRecomputesIt) {
    qn_Rotation3d r;
    qn_rotation3dInit(&r);
    ASSERT_EQ(qn_rotation3dSetMatrix(&r, &kRz90), 0u);
    // The old quaternion belongs to the old matrix, so a set clears it. The getter below derives
    // it again and keeps it in r: a quarter turn about z gives w = z = cos 45 degrees = sqrt(0.5).
    EXPECT_EQ(r.quaternionValid, 0);
    EXPECT_EQ(r.quaternion.squaredNorm, 0.0);
    qn_Quaternion q;
    ASSERT_EQ(qn_rotation3dGetQuaternion(&r, &q), 0u);
    EXPECT_EQ(r.quaternionValid, 1);
    EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-15);
    // Setting the identity matrix again restores the identity flag.
    const qn_Mat3 id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(qn_rotation3dSetMatrix(&r, &id), 0u);
    EXPECT_EQ(r.identity, 1u);
}

TEST(Rotation3d, InverseTransposesAndConjugatesInPlaceToo) {
    qn_Rotation3d r, inv;
    qn_rotation3dInit(&r);
    qn_rotation3dInit(&inv);
    qn_rotation3dSetMatrix(&r, &kRz90);
    qn_Quaternion q;
    // Fetched before inverting so that r knows its quaternion; the inverse can then take the
    // conjugate. The second half of the test skips this step and expects the inverse to know none
    // either.
    qn_rotation3dGetQuaternion(&r, &q);
    ASSERT_EQ(qn_rotation3dInvert(&r, &inv), 0u);
    expectMatNear(inv.matrix, r.transpose, 0.0);
    EXPECT_EQ(inv.quaternionValid, 1);
    EXPECT_EQ(inv.quaternion.z, -q.z);
    // In place the matrix and its transpose have to change places. Writing one before the other
    // was saved would leave the two equal.
    ASSERT_EQ(qn_rotation3dInvert(&r, &r), 0u);
    expectMatNear(r.matrix, inv.matrix, 0.0);
    expectMatNear(r.transpose, kRz90, 0.0);
    // An unknown quaternion stays unknown.
    qn_rotation3dSetMatrix(&r, &kRz90);
    ASSERT_EQ(qn_rotation3dInvert(&r, &inv), 0u);
    EXPECT_EQ(inv.quaternionValid, 0);
}

// ---- rigid motions ----

TEST(Rigid3d, IdentityFlagFollowsRotationAndTranslation) {
    qn_Rigid3d r;
    ASSERT_EQ(qn_rigid3dInit(&r), 0u);
    EXPECT_EQ(r.identity, 1u);
    // Negative zeros compare equal to zero and still count as no translation. The tiny 1e-300 does
    // not, although its square underflows to 0, so a check on the squared length would wrongly
    // report the identity.
    struct Case {
        qn_Vec3 t;
        std::uint32_t identity;
    };
    const Case cases[] = {{{0, 0, 0}, 1},
                          {{-0.0, 0, 0}, 1},
                          {{0, -0.0, -0.0}, 1},
                          {{0, 0, 1}, 0},
                          {{1e-300, 0, 0}, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(qn_rigid3dSetTranslation(&r, &c.t), 0u);
        // Starts at a value that is neither answer, so a call that writes nothing fails.
        std::uint32_t id = 7;
        qn_rigid3dIsIdentity(&r, &id);
        EXPECT_EQ(id, c.identity) << c.t.x << " " << c.t.y << " " << c.t.z;
    }
    qn_Rotation3d rot;
    qn_rotation3dInit(&rot);
    qn_rotation3dSetMatrix(&rot, &kRz90);
    const qn_Vec3 zero{0, 0, 0};
    // The last case left 1e-300 in the translation. It has to go back to zero first, or the flag
    // would stay 0 whatever the rotation.
    qn_rigid3dSetTranslation(&r, &zero);
    qn_rigid3dSetRotation(&r, &rot);
    EXPECT_EQ(r.identity, 0u);
    qn_rotation3dInit(&rot);
    qn_rigid3dSetRotation(&r, &rot);
    EXPECT_EQ(r.identity, 1u);
}

TEST(Rigid3d, InverseUndoesTheMotionInPlaceToo) {
    qn_Rigid3d r, inv;
    qn_rigid3dInit(&r);
    qn_rigid3dInit(&inv);
    qn_Rotation3d rot;
    qn_rotation3dInit(&rot);
    qn_rotation3dSetMatrix(&rot, &kRz90);
    qn_rigid3dSetRotation(&r, &rot);
    const qn_Vec3 t{1, 0, 0};
    qn_rigid3dSetTranslation(&r, &t);
    // The motion turns first and then shifts: (1, 0, 0) turns to (0, 1, 0) and moves to (1, 1, 0).
    // The inverse must lead back, with the transposed rotation and the translation -R^T t = (0, 1,
    // 0).
    const qn_Vec3 p{1, 1, 0};
    qn_Vec3 out;
    ASSERT_EQ(qn_rigid3dInvert(&r, &inv), 0u);
    qn_rigid3dMapPoint(&inv, &p, &out);
    expectVecNear(out, {1, 0, 0}, 1e-15);
    ASSERT_EQ(qn_rigid3dInvert(&r, &r), 0u);
    qn_rigid3dMapPoint(&r, &p, &out);
    expectVecNear(out, {1, 0, 0}, 1e-15);
    // The identity's inverse is itself.
    qn_Rigid3d id, idInv;
    qn_rigid3dInit(&id);
    qn_rigid3dInit(&idInv);
    // Gives the destination a translation of its own, so an inverse that took a short way for the
    // identity without writing its output would be caught.
    qn_rigid3dSetTranslation(&idInv, &t);
    ASSERT_EQ(qn_rigid3dInvert(&id, &idInv), 0u);
    EXPECT_EQ(idInv.identity, 1u);
    EXPECT_EQ(idInv.translation.x, 0.0);
}

// Every fast path of the many-point mapping, in place and into another array, agrees with the
// affine record of the same motion.
TEST(Rigid3d, EveryMappingPathAgreesWithTheAffineRecord) {
    const qn_Mat3 id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        // The cases pair an identity or a real rotation with a zero or a real translation, one for
        // each combination that the identity flags can tell apart.
        const char* name;
        qn_Mat3 r;
        qn_Vec3 t;
    };
    const Case cases[] = {
        {"identity", id, {0, 0, 0}},
        {"translation only", id, {1, 1, 1}},
        {"rotation only", axisAngle(1, -2, 0.5, 2.0), {0, 0, 0}},
        {"general", axisAngle(3, 1, -1, -1.1), {0.5, -4, 9}},
    };
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-10, 10);
    // An odd count of 37 leaves a remainder for a loop that takes two, four or eight points at a
    // time.
    std::vector<qn_Vec3> in(37);
    for (qn_Vec3& p : in) p = {u(rng), u(rng), u(rng)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qn_Rigid3d rigid;
        qn_rigid3dInit(&rigid);
        qn_Rotation3d rot;
        qn_rotation3dInit(&rot);
        ASSERT_EQ(qn_rotation3dSetMatrix(&rot, &c.r), 0u);
        qn_rigid3dSetRotation(&rigid, &rot);
        qn_rigid3dSetTranslation(&rigid, &c.t);
        const qn_Affine3 a = affineOf(rigid);
        std::vector<qn_Vec3> out(in.size()), inPlace = in, one(in.size());
        const auto n = static_cast<std::int32_t>(in.size());
        ASSERT_EQ(qn_rigid3dMapPoints(&rigid, n, in.data(), out.data()), 0u);
        ASSERT_EQ(qn_rigid3dMapPoints(&rigid, n, inPlace.data(), inPlace.data()), 0u);
        for (std::size_t i = 0; i < in.size(); ++i) {
            qn_Vec3 expected, single;
            qn_affine3MapPoint(&a, &in[i], &expected);
            qn_rigid3dMapPoint(&rigid, &in[i], &single);
            expectVecNear(out[i], expected);
            expectVecNear(inPlace[i], expected);
            expectVecNear(single, expected);
        }
        // A negative count maps nothing; only the identity's copy refuses it.
        qn_Vec3 guard{42, 42, 42};
        const qk_Status st = qn_rigid3dMapPoints(&rigid, -1, in.data(), &guard);
        EXPECT_EQ(st, rigid.identity ? qk_kNegativeSize : qn_kOk);
        // With the same array as source and destination even the identity has nothing to copy, so
        // the negative count passes there too. The guard must come through both calls unchanged.
        EXPECT_EQ(qn_rigid3dMapPoints(&rigid, -1, &guard, &guard), qn_kOk);
        EXPECT_EQ(guard.x, 42.0);
    }
}

TEST(Rigid3d, TranslationOnlyAddsToEveryCoordinate) {
    qn_Rigid3d r;
    qn_rigid3dInit(&r);
    const qn_Vec3 t{1, 1, 1};
    qn_rigid3dSetTranslation(&r, &t);
    // Whole and half values add without rounding, so the results are compared exactly. The array
    // is mapped onto itself.
    qn_Vec3 p[5] = {{0, 0, 0}, {1, 2, 3}, {-1, -1, -1}, {0.5, 0, 2}, {9, 8, 7}};
    const qn_Vec3 q[5] = {{1, 1, 1}, {2, 3, 4}, {0, 0, 0}, {1.5, 1, 3}, {10, 9, 8}};
    ASSERT_EQ(qn_rigid3dMapPoints(&r, 5, p, p), 0u);
    for (int i = 0; i < 5; ++i) expectVecNear(p[i], q[i], 0.0);
}

TEST(Rigid3d, ArraysOfRigidMotionsStartAsIdentities) {
    qk_Array a;
    // The element descriptor is what turns raw array storage into initialised motions; without it
    // the identity flags would not be set.
    ASSERT_EQ(qk_arrayInit(&a, 3, sizeof(qn_Rigid3d), &qn_kRigid3dElement), 0u);
    auto* r = static_cast<qn_Rigid3d*>(a.data);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].identity, 1u);
    // Only the middle element is changed before copying, and the copy must carry both its
    // translation and its lowered flag. Each array is then destroyed separately.
    const qn_Vec3 t{0, 2, 0};
    qn_rigid3dSetTranslation(&r[1], &t);
    qk_Array copy;
    ASSERT_EQ(qk_arrayInitCopy(&copy, &a), 0u);
    EXPECT_EQ(static_cast<qn_Rigid3d*>(copy.data)[1].translation.y, 2.0);
    EXPECT_EQ(static_cast<qn_Rigid3d*>(copy.data)[1].identity, 0u);
    qk_arrayDestroy(&copy);
    qk_arrayDestroy(&a);
}

}  // namespace

// Helpers of the 3D transform tests: transforms from matrices, the stored forms of their parts
// and exact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include <tqx/geometry/xform3d/xflin3d.h>
#include <tqx/geometry/xform3d/xfrig3d.h>
#include <tqx/geometry/xform3d/xfrot3d.h>
#include <tqx/std/xform_errors.h>

#include "tests/std/archive/archive_bytes.h"

namespace xform3d_test {

inline const Bytes kHeader = {0x02, 0x01};

inline Bytes doublesBytes(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        unsigned char b[8];
        std::memcpy(b, &v, 8);
        out.insert(out.end(), b, b + 8);
    }
    return out;
}

// A qc3Matrix form: version byte and the nine elements and the determinant, as given.
inline Bytes matrixBytes(const qn_Mat3& m, double det) {
    return cat({0},
               doublesBytes({m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22, det}));
}

inline Bytes vectBytes(double x, double y, double z) {
    return cat({0}, doublesBytes({x, y, z}));
}

// The body of a stored rotation with the given matrix fields.
inline Bytes rotationBody(const qn_Mat3& m, double det = 1) {
    return cat({0, 0, 0}, matrixBytes(m, det));
}

inline qn_Mat3 diag(double a, double b, double c) {
    return {a, 0, 0, 0, b, 0, 0, 0, c};
}

// The rotation by `angle` about the unit axis (x, y, z).
inline qn_Mat3 rotationAbout(double x, double y, double z, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
    return {c + x * x * v,     x * y * v - z * s, x * z * v + y * s,
            y * x * v + z * s, c + y * y * v,     y * z * v - x * s,
            z * x * v - y * s, z * y * v + x * s, c + z * z * v};
}

// 90 degrees about z, exactly.
inline const qn_Mat3 kQuarterZ = {0, -1, 0, 1, 0, 0, 0, 0, 1};

inline qc3DXformHandle newRotation(const qn_Mat3& m) {
    qn_Rotation3d r;
    qn_rotation3dInit(&r);
    EXPECT_EQ(qn_rotation3dSetMatrix(&r, &m), 0u);
    return new qc3DRotation(r);
}

inline qc3DXformHandle newRigid(const qn_Mat3& m, double tx, double ty, double tz) {
    qn_Rigid3d r;
    qn_rigid3dInit(&r);
    qn_Rotation3d rot;
    qn_rotation3dInit(&rot);
    EXPECT_EQ(qn_rotation3dSetMatrix(&rot, &m), 0u);
    qn_rigid3dSetRotation(&r, &rot);
    const qn_Vec3 t = {tx, ty, tz};
    qn_rigid3dSetTranslation(&r, &t);
    return new qc3DXformRigid(r);
}

inline qc3Matrix matrixOf(const qn_Mat3& m) {
    qc3Matrix out;
    const double* e = &m.m00;
    for (int i = 0; i < 9; ++i) out.setElement(i / 3, i % 3, e[i]);
    return out;
}

inline qc3DXformHandle newLinear(const qn_Mat3& m, double tx, double ty, double tz) {
    return new qc3DXformLinear(matrixOf(m), qc3Vect(tx, ty, tz));
}

inline bool sameMatrix(const qn_Mat3& a, const qn_Mat3& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool near(const qc3Vect& a, const qc3Vect& b, double tolerance = 1e-12) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}

// Stores a pointer record of x.
inline Bytes storedPointer(qcPersistent& x) {
    StoreArchive s;
    s.archive.archivePersistentPointer(&x, nullptr);
    return s.bytes();
}

// Loads one pointer record; the object is held at once.
inline qc3DXformHandle loadPointer(const Bytes& bytes) {
    LoadArchive l(bytes);
    qcPersistent* object = nullptr;
    l.archive.archivePersistentPointer(nullptr, &object);
    return dynamic_cast<qc3DXformBase*>(object);
}

// Loads `body` (after a header) into x as a top-level step.
inline void loadBody(qc3DXformBase& x, const Bytes& body) {
    LoadArchive l(cat(kHeader, body));
    qf_archiveObjectBody(x, l.archive, false);
}

}  // namespace xform3d_test

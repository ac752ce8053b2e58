// Test transforms and helpers for the 2D transform tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/std/xform_errors.h>

#include "tests/std/archive/archive_bytes.h"
#include "tests/std/thrown.h"

namespace xform_test {

// A non-linear transform: (x, y) -> (x + y², y). Not archivable.
class Bend : public qc2XformBase {
  public:
    qc2Vect mapPoint(const qc2Vect& p) const override { return {p.x + p.y * p.y, p.y}; }
    bool isLinear() const override { return false; }
    // The Jacobian [[1, 2y], [0, 1]] with the translation that meets the transform at p.
    qc2XformLinear linearApprox(const qc2Vect& p) const override {
        const qc2Matrix j(1, 2 * p.y, 0, 1);
        const qc2Vect f = mapPoint(p), jp = j * p;
        return qc2XformLinear(qc2Vect(f.x - jp.x, f.y - jp.y), j);
    }
    qc2XformHandle compose(const qc2XformBase& other) const override {
        return qf_composeGeneric(*this, other);
    }
    qc2XformHandle inverse() const override { throw qc2XformDefs::NotImplemented(); }
    qc2XformHandle clone() const override { return new Bend(*this); }
    int archive(qcArchive&) override { throw qc2XformDefs::NotImplemented(); }
    void archiveBody(qcArchive&, q_UInt8) override { throw qc2XformDefs::NotImplemented(); }
};

// The corners of a square and a bent copy of them, point for point: a deformation's fit.
inline const std::vector<qc2Vect> kSquare = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
inline const std::vector<qc2Vect> kBent = {{0, 0}, {11, 1}, {-1, 9}, {12, 13}};

// Doubles as the archive writes them (little-endian host, the archive's order).
inline Bytes doubles(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        unsigned char b[8];
        std::memcpy(b, &v, 8);
        out.insert(out.end(), b, b + 8);
    }
    return out;
}

// A 32-bit value, little-endian.
inline Bytes le32(q_UInt32 v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

inline qc2XformLinear linear(double tx, double ty, double a, double b, double c, double d) {
    return qc2XformLinear(qc2Vect(tx, ty), qc2Matrix(a, b, c, d));
}

inline qc2XformHandle newLinear(double tx, double ty, double a, double b, double c, double d) {
    return new qc2XformLinear(linear(tx, ty, a, b, c, d));
}

// A perspective transform with the matrix h, row by row.
inline qc2XformHandle newPerspective(std::initializer_list<double> h) {
    qc3Matrix m;
    int i = 0;
    for (double v : h) m.setElement(i / 3, i % 3, v), ++i;
    return new qc2XformPerspective(m);
}

// The seven values of a linear transform, exactly.
inline bool sameValues(const qc2XformLinear& x, const qc2XformLinear& y) {
    return x.affine() == y.affine() && x.matrix().determinant() == y.matrix().determinant();
}

// Runs `load` over `body` (after a little-endian header) and expects qcArchive::UnknownVersion
// naming `file` and `line`.
inline void expectUnknownVersion(const std::function<void(qcArchive&)>& load, const Bytes& body,
                                 const wchar_t* file, q_UInt32 line) {
    LoadArchive l(cat({0x02, 0x01}, body));
    tqx::test::expectThrows<qcArchive::UnknownVersion>([&] { load(l.archive); },
                                                       [&](const qcArchive::UnknownVersion& e) {
                                                           EXPECT_EQ(e.file(), file);
                                                           EXPECT_EQ(e.line(), line);
                                                       });
}

// Little-endian bytes of a 32-bit word and of a double.
inline Bytes u32(q_UInt32 v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
inline Bytes f64(double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// Fuzz seeds: each object as one pointer record of its own archive, seekable and not in turn.
inline std::vector<Bytes> seedArchives(const std::vector<qcPersistent*>& objects) {
    std::vector<Bytes> seeds;
    for (qcPersistent* x : objects) {
        StoreArchive s(qcArchive::littleEndian, seeds.size() % 2 == 1);
        s.archive.archivePersistentPointer(x, nullptr);
        s.archive.finishQuietly();
        seeds.push_back(s.bytes());
    }
    return seeds;
}

}  // namespace xform_test

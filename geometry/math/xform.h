/// \file
/// The plain affine value: a translation and a 2x2 matrix, mapping (x, y) to
/// (a·x + b·y + tx, c·x + d·y + ty). The linear transform's data and formulas are this value's.
#pragma once

#include <tqx/geometry/math/matrix.h>
#include <tqx/geometry/math/vector.h>
#include <tqx/numeric/qn_records.h>

class qcArchive;

/// The plain affine value p -> M p + t, the data of the linear transform and the 2D maps. Made from
/// a translation and a matrix, from the numeric record with fromRecord(), or as the identity.
struct qc2Affine {
    /// Added after the matrix.
    qc2Vect translation;
    /// Applied first, with its determinant.
    qc2Matrix matrix;

    /// The identity.
    constexpr qc2Affine() noexcept = default;
    /// p -> m p + t.
    qc2Affine(const qc2Vect& t, const qc2Matrix& m) noexcept : translation(t), matrix(m) {}

    /// The products first, then their sum, then the translation.
    qc2Vect mapPoint(const qc2Vect& p) const noexcept {
        const qc2Vect q = matrix * p;
        return {q.x + translation.x, q.y + translation.y};
    }
    /// Exactly the identity: no translation, matrix (1, 0, 0, 1).
    bool isIdentity() const noexcept;
    /// The value that undoes this one: the inverse matrix applied to the negated translation. A
    /// singular matrix raises qcMathError::Singular.
    qc2Affine inverse() const;

    /// A after B: translation A.M·B.t + A.t, matrix A.M·B.M.
    friend qc2Affine operator*(const qc2Affine& A, const qc2Affine& B) noexcept {
        return {A.mapPoint(B.translation), A.matrix * B.matrix};
    }
    /// Exact comparison of translation, elements and determinant.
    friend bool operator==(const qc2Affine&, const qc2Affine&) noexcept = default;

    /// From and to the numeric library's six-double record {tx, ty, a, b, c, d}; the determinant
    /// is computed from the elements.
    /// Inline: numeric code hands its transforms back through them, once per frame for views.
    static qc2Affine fromRecord(const qn_Affine2& r) noexcept {
        return {qc2Vect(r.tx, r.ty), qc2Matrix(r.m00, r.m01, r.m10, r.m11)};
    }
    /// Writes the six doubles {tx, ty, a, b, c, d}; the determinant is not part of the record.
    void toRecord(qn_Affine2& r) const noexcept {
        r = {translation.x, translation.y, matrix.a(), matrix.b(), matrix.c(), matrix.d()};
    }
};

/// The translation (qf_archive2Vect), then the matrix (qf_archive2Matrix): the data part of the
/// affine value and of the linear transform.
void qf_archiveAffineData(qcArchive& a, qc2Affine& v);
/// Version byte 0, the data, then an identity mark (1 for the exact identity, else 0; read and
/// ignored on loading): 60 bytes.
void qf_archiveAffine(qcArchive& a, qc2Affine& v);

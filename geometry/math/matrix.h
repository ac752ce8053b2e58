/// \file
/// 2x2 and 3x3 matrices of doubles that carry their determinant. Every operation that builds a
/// matrix from elements computes it; loading a 2x2 matrix computes it again from the loaded
/// elements, so a corrupt determinant can never reach the inverse.
#pragma once

#include <tqx/geometry/math/vector.h>
#include <tqx/std/types.h>

class qcArchive;

/// [[a, b], [c, d]].
class qc2Matrix {
  public:
    /// The identity.
    constexpr qc2Matrix() noexcept = default;
    /// The matrix [[a, b], [c, d]], its determinant computed.
    qc2Matrix(double a, double b, double c, double d) noexcept { set(a, b, c, d); }

    /// Stores the elements and the determinant d·a - c·b.
    /// Inline: every linear transform made from values sets one.
    void set(double a, double b, double c, double d) noexcept {
        a_ = a;
        b_ = b;
        c_ = c;
        d_ = d;
        det_ = d * a - c * b;
    }
    /// a, b, c, d (not the determinant).
    void getElements(double out[4]) const noexcept;

    /// Row 0, column 0.
    double a() const noexcept { return a_; }
    /// Row 0, column 1.
    double b() const noexcept { return b_; }
    /// Row 1, column 0.
    double c() const noexcept { return c_; }
    /// Row 1, column 1.
    double d() const noexcept { return d_; }
    /// The stored determinant, ad - bc as last computed from the elements.
    double determinant() const noexcept { return det_; }

    /// A determinant that is 0 or not a number raises qcMathError::Singular and leaves `result`
    /// untouched. Each element is multiplied by the reciprocal of the determinant.
    void inverse(qc2Matrix& result) const;

    /// The matrix product A·B, its determinant computed from the new elements.
    friend qc2Matrix operator*(const qc2Matrix& A, const qc2Matrix& B) noexcept;
    /// M·v.
    friend qc2Vect operator*(const qc2Matrix& M, const qc2Vect& v) noexcept {
        return {M.a_ * v.x + M.b_ * v.y, M.c_ * v.x + M.d_ * v.y};
    }
    /// Exact comparison of the four elements and the determinant.
    friend bool operator==(const qc2Matrix&, const qc2Matrix&) noexcept = default;

  private:
    friend void qf_archive2Matrix(qcArchive& a, qc2Matrix& m);

    double a_ = 1, b_ = 0, c_ = 0, d_ = 1;
    double det_ = 1;
};

/// Row by row: element (r, c) at index 3·r + c.
class qc3Matrix {
  public:
    /// The identity.
    constexpr qc3Matrix() noexcept = default;

    /// Stores the element and recomputes the determinant by expansion along the first row.
    /// A row or column outside 0..2 raises qcInvariantFailure.
    void setElement(int row, int column, double value);
    /// The element at (row, column); outside 0..2 raises qcInvariantFailure.
    double element(int row, int column) const;
    /// The determinant kept with the elements (as loaded, for a loaded matrix).
    double determinant() const noexcept { return det_; }

    /// Exact comparison of the nine elements and the determinant.
    friend bool operator==(const qc3Matrix&, const qc3Matrix&) noexcept = default;

  private:
    friend void qf_archive3Matrix(qcArchive& a, qc3Matrix& m);
    static int index(int row, int column);

    double m_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double det_ = 1;
};

/// Version byte 0, then a, b, c, d and the determinant (41 bytes). Loading changes the matrix
/// only once all of it was read, and stores the determinant computed from the loaded elements.
void qf_archive2Matrix(qcArchive& a, qc2Matrix& m);
/// Version byte 0, then the nine elements row by row and the determinant, which loading keeps
/// as stored (81 bytes). The matrix changes only once all of it was read.
void qf_archive3Matrix(qcArchive& a, qc3Matrix& m);

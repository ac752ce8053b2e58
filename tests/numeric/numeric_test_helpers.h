// Test helpers: an owning matrix built from rows of values, random matrices and reference
// products computed the plain way.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include <tqx/numeric/qn_matrix.h>

namespace qn_test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// Owns one qn_Matrix: the constructors set up m_, the destructor frees it, and copying duplicates
// the elements, so two objects do not share rows.
class Mat {
  public:
    Mat() { qn_matrixInit(&m_); }
    Mat(std::initializer_list<std::initializer_list<double>> rows) {
        qn_matrixInit(&m_);
        const auto r = static_cast<std::int32_t>(rows.size());
        // The first row fixes the column count, so no later row may be longer, as the fill loop
        // does not check. An empty list has no first row to ask and gives 0x0.
        const auto c = r ? static_cast<std::int32_t>(rows.begin()->size()) : 0;
        qn_matrixResize(&m_, r, c);
        std::int32_t i = 0;
        for (const auto& row : rows) {
            std::int32_t j = 0;
            for (double v : row) m_.rows[i][j++] = v;
            ++i;
        }
    }
    Mat(std::int32_t r, std::int32_t c) {
        // m_ holds indeterminate fields until this call, and the resize works on an existing
        // matrix, so the order matters. The elements then start from zeros.
        qn_matrixInit(&m_);
        qn_matrixResize(&m_, r, c);
    }
    // m_ is still raw memory here, hence the initializing copy; assignment below has a live matrix
    // to overwrite instead.
    Mat(const Mat& o) { qn_matrixInitCopy(&m_, &o.m_); }
    Mat& operator=(const Mat& o) {
        qn_matrixCopy(&m_, &o.m_);
        return *this;
    }
    ~Mat() { qn_matrixFree(&m_); }
    qn_Matrix* get() { return &m_; }
    const qn_Matrix* get() const { return &m_; }
    qn_Matrix* operator->() { return &m_; }
    // Indices are not checked, and a matrix without elements has no rows to index.
    double& operator()(std::int32_t i, std::int32_t j) { return m_.rows[i][j]; }
    double operator()(std::int32_t i, std::int32_t j) const { return m_.rows[i][j]; }
    std::int32_t rows() const { return m_.rowCount; }
    std::int32_t cols() const { return m_.columnCount; }

  private:
    qn_Matrix m_;
};

// The same seed and shape repeat the same values, drawn row by row from -1 to 1.
inline Mat randomMat(std::int32_t r, std::int32_t c, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Mat m(r, c);
    for (std::int32_t i = 0; i < r; ++i)
        for (std::int32_t j = 0; j < c; ++j) m(i, j) = dist(gen);
    return m;
}

// Plain triple loop, optionally over the transposes of the operands.
inline Mat naiveProduct(const Mat& a, bool ta, const Mat& b, bool tb) {
    // The inner length comes from a alone, so b must match it. A 3x4 a with a transposed 5x4 b
    // gives a 3x5 result with depth 4.
    const std::int32_t r = ta ? a.cols() : a.rows(), depth = ta ? a.rows() : a.cols();
    const std::int32_t c = tb ? b.rows() : b.cols();
    Mat out(r, c);
    for (std::int32_t i = 0; i < r; ++i)
        for (std::int32_t j = 0; j < c; ++j) {
            double s = 0.0;
            for (std::int32_t k = 0; k < depth; ++k)
                s += (ta ? a(k, i) : a(i, k)) * (tb ? b(j, k) : b(k, j));
            out(i, j) = s;
        }
    return out;
}

// The loops follow the shape of a, so b must be at least as large; with no elements the result is
// 0.
inline double maxAbsDiff(const Mat& a, const Mat& b) {
    double d = 0.0;
    for (std::int32_t i = 0; i < a.rows(); ++i)
        for (std::int32_t j = 0; j < a.cols(); ++j) d = std::fmax(d, std::fabs(a(i, j) - b(i, j)));
    return d;
}

inline Mat identity(std::int32_t n) {
    Mat m(n, n);
    // Only the diagonal is written, relying on the new matrix being all zeros.
    for (std::int32_t i = 0; i < n; ++i) m(i, i) = 1.0;
    return m;
}

}  // namespace qn_test

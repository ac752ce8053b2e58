/*
 * Exercises the qn_Matrix functions through their status codes, the resulting shapes and the
 * elements. Storage, copying, elementwise steps and the 3x3 conversions use small cases worked out
 * by hand, while the products are compared with a plain triple loop over seeded random operands,
 * so a failure repeats. Mat from the helper header owns the storage in most cases; bare qn_Matrix
 * structs appear where a header must be uninitialized or hold a shape such as -1x2. Exact equality
 * is used where no rounding can occur, a tolerance elsewhere.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <tqx/numeric/qn_matrix.h>

#include "numeric_test_helpers.h"

namespace {

using qn_test::Mat;

TEST(MatrixStorage, ResizeShapesAndFailures) {
    Mat m;
    // A shape with no elements succeeds and is remembered, but has no row pointers, so a row count
    // of 3 does not mean that rows[0] can be read.
    ASSERT_EQ(qn_matrixResize(m.get(), 3, 0), 0u);
    EXPECT_EQ(m->rows, nullptr);
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.cols(), 0);

    Mat a{{1, 2, 3}, {4, 5, 6}};
    // A negative count is refused before the matrix is touched, so the old 2x3 shape and its
    // values survive.
    EXPECT_EQ(qn_matrixResize(a.get(), -1, 2), 0x80000521u);
    EXPECT_EQ(a.rows(), 2);
    EXPECT_EQ(a(1, 2), 6.0);
    ASSERT_EQ(qn_matrixResize(a.get(), 2, 3), 0u);  // same shape keeps the contents
    EXPECT_EQ(a(1, 2), 6.0);
    ASSERT_EQ(qn_matrixResize(a.get(), 3, 2), 0u);  // a new shape starts from zeros
    // 2x3 and 3x2 both hold six doubles, so reusing the old block without clearing it would show
    // the values 1 to 6 here.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(a(i, j), 0.0);
    // One contiguous block behind the row pointers.
    EXPECT_EQ(a->rows[2], a->rows[0] + 4);

    qn_Matrix raw;
    qn_matrixInit(&raw);
    // The raw allocator reports a negative count with a different code from qn_matrixResize, and a
    // zero in the other dimension does not excuse it.
    EXPECT_EQ(qn_matrixAllocStorage(&raw, -1, 3), 0x8000058au);
    EXPECT_EQ(qn_matrixAllocStorage(&raw, 0, -3), 0x8000058au);
    EXPECT_EQ(qn_matrixAllocStorage(&raw, 0, 5), 0u);
    EXPECT_EQ(raw.rows, nullptr);
}

TEST(MatrixStorage, SizesAreFormedIn64BitsAndImpossibleOnesFailCleanly) {
    // 2^31-1 squared doubles do not exist in any address space: out of memory, M left empty.
    Mat m{{1.0}};
    // The element count is just under 2^62, and at eight bytes each the size is almost 2^65, which
    // wraps even in 64 bits. Unlike a negative count, this failure drops the old 1x1 contents.
    EXPECT_EQ(qn_matrixResize(m.get(), INT32_MAX, INT32_MAX), 0x80000023u);
    EXPECT_EQ(m->rows, nullptr);
    EXPECT_EQ(m.rows(), 0);
    EXPECT_EQ(m.cols(), 0);
}

TEST(MatrixCopy, ShapesSelfCopyAndEmptySource) {
    Mat src{{1, 2}, {3, 4}, {5, 6}};
    Mat dst{{9}};
    ASSERT_EQ(qn_matrixCopy(dst.get(), src.get()), 0u);
    EXPECT_EQ(dst.rows(), 3);
    EXPECT_EQ(dst(2, 1), 6.0);
    // Source and destination are one matrix, so releasing or clearing the destination before
    // reading the source would lose the 6.
    ASSERT_EQ(qn_matrixAssign(dst.get(), dst.get()), 0u);
    EXPECT_EQ(dst(2, 1), 6.0);

    // An empty source still passes on its shape: the destination becomes 0x5 and gives up its
    // rows.
    qn_Matrix empty{nullptr, 0, 5};
    ASSERT_EQ(qn_matrixCopy(dst.get(), &empty), 0u);
    EXPECT_EQ(dst->rows, nullptr);
    EXPECT_EQ(dst.rows(), 0);
    EXPECT_EQ(dst.cols(), 5);

    qn_Matrix bad{nullptr, -1, 2};
    EXPECT_EQ(qn_matrixCopy(dst.get(), &bad), 0x80000521u);
    // fresh has indeterminate fields here. qn_matrixInitCopy must set them without reading them,
    // and must leave a valid empty matrix even on failure, because the same struct is used again
    // below.
    qn_Matrix fresh;
    EXPECT_EQ(qn_matrixInitCopy(&fresh, &bad), 0x80000521u);
    EXPECT_EQ(fresh.rows, nullptr);
    EXPECT_EQ(fresh.rowCount, 0);
    ASSERT_EQ(qn_matrixInitCopy(&fresh, src.get()), 0u);
    EXPECT_EQ(fresh.rows[1][0], 3.0);
    // The copy has its own block, so destroying fresh leaves src usable.
    EXPECT_NE(fresh.rows[0], src->rows[0]);
    qn_matrixDestroy(&fresh);
    EXPECT_EQ(fresh.rows, nullptr);
}

TEST(MatrixElementwise, FillScaleDiagonalSumsAndSubtract) {
    Mat a(2, 3);
    qn_matrixFill(a.get(), 2.0);
    qn_matrixScale(a.get(), 1.5);
    // The diagonal of a 2x3 matrix has two entries. Each element is 2 * 1.5 = 3 by now, and those
    // two become 4.
    qn_matrixAddToDiagonal(a.get(), 1.0);
    EXPECT_EQ(a(0, 0), 4.0);
    EXPECT_EQ(a(1, 1), 4.0);
    EXPECT_EQ(a(1, 2), 3.0);
    double sum = -1;
    qn_matrixSumOfSquares(a.get(), &sum);
    EXPECT_EQ(sum, 16 + 16 + 9 * 4.0);
    Mat empty;
    qn_matrixSumOfSquares(empty.get(), &sum);
    EXPECT_EQ(sum, 0.0);
    Mat b(3, 2);
    // Both operands hold six elements, but 2x3 and 3x2 still do not match, and a keeps its values.
    EXPECT_EQ(qn_matrixSubtract(a.get(), b.get()), 0x8000058au);
    EXPECT_EQ(a(0, 0), 4.0);
    Mat c = a;
    ASSERT_EQ(qn_matrixSubtract(a.get(), c.get()), 0u);
    qn_matrixSumOfSquares(a.get(), &sum);
    EXPECT_EQ(sum, 0.0);
}

TEST(MatrixProducts, ShapeAndAliasingRules) {
    Mat a = qn_test::randomMat(3, 4, 1), b = qn_test::randomMat(4, 2, 2), c;
    EXPECT_EQ(qn_matrixMul(a.get(), a.get(), c.get()), 0x8000058au);
    // The shapes agree in this call and the next, so it is only the output sharing an input that
    // is refused.
    EXPECT_EQ(qn_matrixMul(a.get(), b.get(), a.get()), 0x8000058bu);
    EXPECT_EQ(qn_matrixMul(a.get(), b.get(), b.get()), 0x8000058bu);
    EXPECT_EQ(qn_matrixTranspose(a.get(), a.get()), 0x8000058bu);
    EXPECT_EQ(qn_matrixGramRows(a.get(), a.get()), 0x8000058bu);
    EXPECT_EQ(qn_matrixGramCols(a.get(), a.get()), 0x8000058bu);
    // A B^T needs equal column counts, and here they are 4 and 2.
    EXPECT_EQ(qn_matrixMulTransposed(a.get(), b.get(), c.get()), 0x8000058au);

    // A B^T into A itself goes through a temporary.
    Mat d = qn_test::randomMat(5, 4, 3);
    // The reference has to be computed first, since the call below overwrites a, turning it from
    // 3x4 into 3x5.
    const Mat expect = qn_test::naiveProduct(a, false, d, true);
    ASSERT_EQ(qn_matrixMulTransposed(a.get(), d.get(), a.get()), 0u);
    EXPECT_EQ(a.rows(), 3);
    EXPECT_EQ(a.cols(), 5);
    EXPECT_LT(qn_test::maxAbsDiff(a, expect), 1e-14);
}

// The operands are m x k and k x n, so k is the number of terms summed for each element of the
// product.
struct ProductShape {
    std::int32_t m, k, n;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// in messages, in place of the raw bytes of the struct.
void PrintTo(const ProductShape& s, std::ostream* os) {
    *os << s.m << "x" << s.k << "x" << s.n;
}

class MatrixProductShapes : public ::testing::TestWithParam<ProductShape> {};

TEST_P(MatrixProductShapes, AgreeWithThePlainTripleLoop) {
    const ProductShape s = GetParam();
    const Mat a = qn_test::randomMat(s.m, s.k, 10 + s.m),
              b = qn_test::randomMat(s.k, s.n, 20 + s.n);
    const Mat bt = qn_test::randomMat(s.n, s.k, 30 + s.k);
    // Outputs start with stale contents of the right shape, which must not leak into sums.
    Mat c(s.m, s.n), ct(s.m, s.n), at, gr(s.m, s.m), gc;
    // Resizing to the same shape keeps the contents, so a product that adds into its output
    // without clearing it would be off by 7.
    qn_matrixFill(c.get(), 7.0);
    qn_matrixFill(ct.get(), 7.0);
    qn_matrixFill(gr.get(), 7.0);
    // Rounding error grows with the k terms of each sum. The added 1 keeps the bound above zero
    // for k = 0; k = 64 gives 6.5e-12.
    const double tol = 1e-13 * (s.k + 1);
    ASSERT_EQ(qn_matrixMul(a.get(), b.get(), c.get()), 0u);
    EXPECT_LE(qn_test::maxAbsDiff(c, qn_test::naiveProduct(a, false, b, false)), tol);
    ASSERT_EQ(qn_matrixMulTransposed(a.get(), bt.get(), ct.get()), 0u);
    EXPECT_LE(qn_test::maxAbsDiff(ct, qn_test::naiveProduct(a, false, bt, true)), tol);
    ASSERT_EQ(qn_matrixTranspose(a.get(), at.get()), 0u);
    ASSERT_EQ(at.rows(), s.k);
    for (std::int32_t i = 0; i < s.m; ++i)
        for (std::int32_t j = 0; j < s.k; ++j) EXPECT_EQ(at(j, i), a(i, j));
    ASSERT_EQ(qn_matrixGramRows(a.get(), gr.get()), 0u);
    EXPECT_LE(qn_test::maxAbsDiff(gr, qn_test::naiveProduct(a, false, a, true)), tol);
    ASSERT_EQ(qn_matrixGramCols(a.get(), gc.get()), 0u);
    EXPECT_LE(qn_test::maxAbsDiff(gc, qn_test::naiveProduct(a, true, a, false)), tol);
    for (std::int32_t i = 0; i < gc.rows(); ++i)
        for (std::int32_t j = 0; j < i; ++j) EXPECT_EQ(gc(i, j), gc(j, i));  // exactly symmetric
    for (std::int32_t i = 0; i < gr.rows(); ++i)
        for (std::int32_t j = 0; j < i; ++j) EXPECT_EQ(gr(i, j), gr(j, i));
}

// With 4x0x3 the sums have no terms, so the 4x3 product must turn from sevens into zeros and the
// column Gram matrix is 0x0.
INSTANTIATE_TEST_SUITE_P(Shapes, MatrixProductShapes,
                         ::testing::Values(ProductShape{1, 1, 1}, ProductShape{3, 3, 3},
                                           ProductShape{2, 8, 5}, ProductShape{5, 9, 3},
                                           ProductShape{7, 17, 11}, ProductShape{4, 0, 3},
                                           ProductShape{33, 64, 29}, ProductShape{100, 9, 9}));

TEST(MatrixMat3, ConversionsBothWays) {
    Mat big = qn_test::randomMat(4, 4, 5);
    qn_Mat3 m3;
    // A source larger than 3x3 is accepted and its top left 3x3 block is taken; the 2x3 matrix
    // below is too small and is refused.
    ASSERT_EQ(qn_mat3FromMatrix(&m3, big.get()), 0u);
    EXPECT_EQ(m3.m00, big(0, 0));
    EXPECT_EQ(m3.m12, big(1, 2));
    EXPECT_EQ(m3.m22, big(2, 2));
    Mat small(2, 3);
    EXPECT_EQ(qn_mat3FromMatrix(&m3, small.get()), 0x8000058au);
    Mat back;
    ASSERT_EQ(qn_matrixFromMat3(back.get(), &m3), 0u);
    EXPECT_EQ(back.rows(), 3);
    EXPECT_EQ(back(2, 1), big(2, 1));
}

}  // namespace

/*
 * Checks that arrays of numeric records are built, copied and freed through the element type given
 * when the array is set up. The tests read the raw data pointer back as the record type, so each
 * asserts that set-up succeeded before touching it. Arrays and matrices own heap storage and are
 * released by hand at the end of a test. The last test hands a matrix to the kernel's cleanup list
 * instead, which frees it when a failure status is run through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <tqx/kernel/qk_cleanup.h>
#include <tqx/numeric/qn_arrays.h>

#include "numeric_test_helpers.h"

namespace {

// One array of each array-valued element type, grown by three elements: every new element is
// an empty array of the record the table names.
TEST(NumericArrays, ArrayValuedElementsStartAsEmptyArraysOfTheirRecords) {
    struct Case {
        const qk_ArrayElementType* type;
        std::int64_t innerSize;
        const qk_ArrayElementType* innerType;
    };
    // A null inner type marks plain values such as bytes or doubles. The two list rows nest one
    // level deeper: their inner arrays hold arrays, so the inner element size is 56, an array
    // header, rather than the size of a record.
    const Case cases[] = {
        {&qn_kVec2ArrayElement, 16, &qn_kVec2Element},
        {&qn_kVec2ArrayListElement, 56, &qn_kVec2ArrayElement},
        {&qn_kAffine2ArrayElement, 48, &qn_kAffine2Element},
        {&qn_kPairArrayElement, 16, nullptr},
        {&qn_kByteArrayElement, 1, nullptr},
        {&qn_kShortArrayElement, 2, nullptr},
        {&qn_kVec3ArrayElement, 24, &qn_kVec3Element},
        {&qn_kIntArrayElement, 4, nullptr},
        {&qn_kDoubleArrayElement, 8, nullptr},
        {&qn_kIntArrayListElement, 56, &qn_kIntArrayElement},
    };
    for (const Case& c : cases) {
        qk_Array outer;
        ASSERT_EQ(qk_arrayInit(&outer, 3, sizeof(qk_Array), c.type), 0u);
        const auto* inner = static_cast<const qk_Array*>(outer.data);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(inner[i].count, 0);
            EXPECT_EQ(inner[i].elementSize, c.innerSize);
            EXPECT_EQ(inner[i].elementType, c.innerType);
        }
        // Copying the outer array copies the inner arrays through their own element type.
        qk_Array copy;
        ASSERT_EQ(qk_arrayInitCopy(&copy, &outer), 0u);
        EXPECT_EQ(copy.count, 3);
        EXPECT_EQ(qk_arrayDestroy(&copy), 0u);
        EXPECT_EQ(qk_arrayDestroy(&outer), 0u);
    }
}

TEST(NumericArrays, RecordElementsAreBuiltByTheirConstructors) {
    qk_Array points;
    ASSERT_EQ(qk_arrayInit(&points, 0, sizeof(qn_Vec2), &qn_kVec2Element), 0u);
    // Starting from zero elements makes the resize, not the set-up, build the three points.
    ASSERT_EQ(qk_arrayResize(&points, 3), 0u);
    const auto* p = static_cast<const qn_Vec2*>(points.data);
    EXPECT_EQ(p[2].x, 0.0);
    EXPECT_EQ(p[2].y, 0.0);
    qk_arrayDestroy(&points);

    qk_Array affines;
    ASSERT_EQ(qk_arrayInit(&affines, 2, sizeof(qn_Affine2), &qn_kAffine2Element), 0u);
    const auto* a = static_cast<const qn_Affine2*>(affines.data);
    // A new affine map is the identity rather than all zeros.
    EXPECT_EQ(a[1].m00, 1.0);
    EXPECT_EQ(a[1].m01, 0.0);
    EXPECT_EQ(a[1].tx, 0.0);
    qk_arrayDestroy(&affines);

    qk_Array a3;
    ASSERT_EQ(qk_arrayInit(&a3, 1, sizeof(qn_Affine3), &qn_kAffine3Element), 0u);
    EXPECT_EQ(static_cast<const qn_Affine3*>(a3.data)->m.m22, 1.0);
    qk_arrayDestroy(&a3);

    qk_Array ranges;
    ASSERT_EQ(qk_arrayInit(&ranges, 1, sizeof(qn_Range), &qn_kRangeAngleElement), 0u);
    EXPECT_EQ(static_cast<const qn_Range*>(ranges.data)->first, -3.141592653589793);
    qk_arrayDestroy(&ranges);
    // The same record under another element type starts with other values, so the type and not the
    // record size decides them. The variable can be set up again because it was destroyed just
    // before.
    ASSERT_EQ(qk_arrayInit(&ranges, 1, sizeof(qn_Range), &qn_kRangeUnboundedElement), 0u);
    EXPECT_EQ(static_cast<const qn_Range*>(ranges.data)->second, -HUGE_VAL);
    qk_arrayDestroy(&ranges);
}

TEST(NumericArrays, MatrixArraysCopyAndFreeTheirMatrices) {
    qk_Array mats;
    ASSERT_EQ(qn_matrixArrayInit(&mats, 2), 0u);
    auto* m = static_cast<qn_Matrix*>(mats.data);
    EXPECT_EQ(m[0].rows, nullptr);
    // Only the second matrix gets storage, so the copy below meets both an empty matrix and a
    // filled one.
    ASSERT_EQ(qn_matrixResize(&m[1], 2, 2), 0u);
    m[1].rows[1][0] = 5.0;
    qk_Array copy;
    ASSERT_EQ(qk_arrayInitCopy(&copy, &mats), 0u);
    const auto* c = static_cast<const qn_Matrix*>(copy.data);
    ASSERT_NE(c[1].rows, nullptr);
    EXPECT_NE(c[1].rows[0], m[1].rows[0]);  // a deep copy
    EXPECT_EQ(c[1].rows[1][0], 5.0);
    qk_arrayDestroy(&copy);
    qk_arrayDestroy(&mats);  // frees the matrices' storage (the sanitizers see any leak)
}

TEST(NumericArrays, EntryPoints) {
    qk_Array bytes, doubles;
    ASSERT_EQ(qn_byteArrayInit(&bytes, 5), 0u);
    ASSERT_EQ(qn_doubleArrayInit(&doubles, 4), 0u);
    void *begin = nullptr, *end = nullptr, *first = nullptr;
    ASSERT_EQ(qn_arrayRange(&doubles, &begin, &end), 0u);
    // The end pointer is one past the last element: 4 doubles of 8 bytes make 32.
    EXPECT_EQ(static_cast<char*>(end) - static_cast<char*>(begin), 32);
    ASSERT_EQ(qn_arrayData(&bytes, &first), 0u);
    EXPECT_EQ(first, bytes.data);
    EXPECT_EQ(qn_arrayDispose(&bytes), 0u);
    // Disposal leaves a count of -1, which tells a disposed array from an empty one.
    EXPECT_EQ(bytes.count, -1);
    qn_arrayDispose(&doubles);
}

TEST(MatrixFree, ServesAsAKernelCleanUpFunction) {
    qn_Matrix m;
    qn_matrixInit(&m);
    ASSERT_EQ(qn_matrixResize(&m, 3, 3), 0u);
    qk_CleanupRecord records[1];
    std::int32_t count = 0;
    // The matrix's address is stored as an integer, so the matrix must outlive the run of the
    // cleanups.
    qk_pushCleanup(records, count, 1, qk_cleanupKindArg | qk_cleanupOnFailure,
                   reinterpret_cast<std::uint64_t>(&m), qn_matrixFree);
    // The record is registered for failure only, so the run needs a failing status, which must
    // come out unchanged.
    qk_Status status = 0x80000582u;
    qk_runCleanups(records, count, status);
    EXPECT_EQ(status, 0x80000582u);
    EXPECT_EQ(m.rows, nullptr);
    EXPECT_EQ(m.rowCount, 0);
}

}  // namespace

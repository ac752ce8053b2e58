// Growable arrays of kernel thread references.
#include <gtest/gtest.h>

#include <tqx/kernel/internal/qk_thread.h>
#include <tqx/kernel/qk_thread_array.h>

namespace {

// Reads 0 for an empty reference instead of following its null object pointer.
std::uint32_t refCountOf(const qk_ThreadRef& r) {
    return r.object ? r.object->refCount : 0;
}

TEST(KernelThreadRefArray, HoldsCountsOfItsElements) {
    qk_ThreadRef t{};
    ASSERT_EQ(qk_threadObjectCreate(&t, 0), qk_kOk);
    qk_Array array{};
    ASSERT_EQ(qk_threadRefArrayInit(&array, 2), qk_kOk);
    EXPECT_EQ(array.count, 2);
    EXPECT_EQ(array.elementSize, 8);
    ASSERT_EQ(qk_threadRefArrayPush(&array, &t), qk_kOk);
    ASSERT_EQ(qk_threadRefArrayPush(&array, &t), qk_kOk);
    // One count belongs to t and one to each of the two pushed elements; the two elements made by
    // init are empty and add none.
    EXPECT_EQ(refCountOf(t), 3u);
    auto* elements = static_cast<qk_ThreadRef*>(array.data);
    EXPECT_EQ(elements[0].object, nullptr);
    EXPECT_EQ(elements[2].object, t.object);
    ASSERT_EQ(qk_threadRefArrayErase(&array, &elements[2]), qk_kOk);
    EXPECT_EQ(array.count, 3);
    EXPECT_EQ(refCountOf(t), 2u);
    ASSERT_EQ(qk_threadRefArrayClear(&array), qk_kOk);
    EXPECT_EQ(array.count, 0);
    // Erase gave back one count and clear the other, so t holds the last one and needs its own
    // release below.
    EXPECT_EQ(refCountOf(t), 1u);
    qk_arrayDestroy(&array);
    qk_threadRefRelease(&t);
}

}  // namespace

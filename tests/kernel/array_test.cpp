/*
 * Checks the array functions on two kinds of element: a 16-byte type whose callbacks log their
 * calls and can be told to fail, and plain bytes without callbacks. The typed tests fill the array
 * through pushValues, which ends by emptying the log, so gOps then holds the calls of the function
 * under test in their order. Elements own a heap cell: make and drop handle it for the test's own
 * sources, the callbacks for the array's copies. Growth can move the storage, so element pointers
 * are taken again from a.data after a call that may grow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_memory.h>

namespace {

// ---- an element type that logs every operation: a 16-byte element {value, heap cell} ----

struct Elem {
    // Kept equal to *cell; copy and assign check this on their source, which exposes a source that
    // was overwritten or already freed.
    std::int32_t value;
    std::int32_t* cell;  // owned: proves copies are deep and destroys run once
};

// Entries are the operation's name followed by the element's value, such as "copy1"; construct has
// no value to add.
std::vector<std::string> gOps;
// Fail the operation of kind gFailOn after gFailAfter more of that kind have succeeded.
std::string gFailOn;
// Negative means that no failure is armed. The count drops with matching operations and goes back
// to -1 by itself once the failure has been delivered.
int gFailAfter = -1;

// Logs before deciding, so a failed operation is in the log too. The kind is matched as a prefix:
// "copy" matches "copy7". With gFailAfter at 2, two matching calls succeed (2 to 1, 1 to 0), the
// third finds 0 and fails, and the counter is left at -1, so later calls succeed again.
qk_Status step(const std::string& what) {
    gOps.push_back(what);
    if (gFailAfter < 0 || what.rfind(gFailOn, 0) != 0) return qk_kOk;
    if (gFailAfter-- == 0) return qk_kFailure;
    return qk_kOk;
}

// Writes to the element only after the allocation succeeded; on failure the element is untouched
// and owns nothing new.
qk_Status newCell(Elem* e, std::int32_t v) {
    void* p = nullptr;
    qk_Status s = qk_alloc(sizeof(std::int32_t), &p);
    if (qk_failed(s)) return s;
    e->cell = static_cast<std::int32_t*>(p);
    *e->cell = v;
    e->value = v;
    return qk_kOk;
}

// The target is raw storage, so its old contents are neither read nor freed. New elements get the
// value 0, which is why elements made by a resize read as 0 in the tests.
qk_Status construct(void* p, const qk_ArrayAllocator*) {
    if (qk_failed(step("construct"))) return qk_kFailure;
    return newCell(static_cast<Elem*>(p), 0);
}
// Copy-constructs into raw storage: it allocates a new cell for the target. Called on a live
// element it would leak that element's cell; assign is the one for live targets.
qk_Status copy(void* d, const void* s) {
    const Elem* src = static_cast<const Elem*>(s);
    if (qk_failed(step("copy" + std::to_string(src->value)))) return qk_kFailure;
    EXPECT_EQ(*src->cell, src->value);  // the source is alive
    return newCell(static_cast<Elem*>(d), src->value);
}
// The target must already be constructed, since its existing cell is written through and kept.
// Nothing is allocated here, so assign fails only when a test arms it.
qk_Status assign(void* d, const void* s) {
    const Elem* src = static_cast<const Elem*>(s);
    Elem* dst = static_cast<Elem*>(d);
    if (qk_failed(step("assign" + std::to_string(src->value)))) return qk_kFailure;
    EXPECT_EQ(*src->cell, src->value);
    dst->value = src->value;
    *dst->cell = src->value;
    return qk_kOk;
}
// An injected failure returns before the cell is freed, so the element still owns it and the test
// has to free it. The value is read for the log, so the order of destruction can be checked.
qk_Status destroy(void* p) {
    Elem* e = static_cast<Elem*>(p);
    if (qk_failed(step("destroy" + std::to_string(e->value)))) return qk_kFailure;
    void* c = e->cell;
    return qk_free(&c);
}

// The last field is the fill byte for new elements; -1 asks for no filling, which is left to
// construct here.
const qk_ArrayElementType kElem = {construct, copy, assign, destroy, -1};

// Goes straight to newCell and past step, so building a source neither adds to the log nor uses up
// an armed failure.
Elem make(std::int32_t v) {
    Elem e{};
    newCell(&e, v);
    return e;
}
// Frees the cell without calling destroy, again to keep the log and the failure counter out of it.
// The array holds deep copies, so a source can be dropped as soon as the call returns.
void drop(Elem& e) {
    void* c = e.cell;
    qk_free(&c);
}

std::vector<std::int32_t> values(const qk_Array& a) {
    std::vector<std::int32_t> v;
    for (std::int64_t i = 0; i < a.count; ++i)
        v.push_back(static_cast<const Elem*>(a.data)[i].value);
    return v;
}

// The end pointer is stored apart from the count, so the two could drift: three elements of 16
// bytes must put it 48 bytes after data.
void checkConsistent(const qk_Array& a) {
    EXPECT_EQ(a.end, static_cast<unsigned char*>(a.data) + a.count * a.elementSize);
    EXPECT_LE(a.count, a.capacity);
}

class TypedArray : public ::testing::Test {
  protected:
    void SetUp() override {
        gOps.clear();
        gFailAfter = -1;
        ASSERT_EQ(qk_arrayInit(&a, 0, sizeof(Elem), &kElem), qk_kOk);
    }
    void TearDown() override {
        // A failure left armed by a test would otherwise hit the destroy calls below.
        gFailAfter = -1;
        EXPECT_EQ(qk_arrayDestroy(&a), qk_kOk);
        // Destroy leaves the record in the invalid state, marked by a count of -1.
        EXPECT_EQ(a.count, -1);
    }
    // The values are pushed one at a time, so the capacity grows on the way: two values leave 2,
    // three or four leave 4. Several tests rely on this to know whether their next call must grow.
    void pushValues(std::initializer_list<std::int32_t> vs) {
        for (std::int32_t v : vs) {
            Elem e = make(v);
            ASSERT_EQ(qk_arrayPushBack(&a, &e), qk_kOk);
            drop(e);
        }
        gOps.clear();
    }
    qk_Array a;
};

// The steps share one array, so their order matters. A count above the capacity raises it to the
// next power of two (9 gives 16, 17 gives 32), while a smaller count leaves it alone: 3 keeps 16
// and 0 keeps 32.
TEST_F(TypedArray, GrowthByPowersOfTwo) {
    const struct {
        std::int64_t count, capacity;
    } steps[] = {{5, 8}, {8, 8}, {9, 16}, {3, 16}, {17, 32}, {0, 32}, {1, 32}};
    for (const auto& s : steps) {
        ASSERT_EQ(qk_arrayResize(&a, s.count), qk_kOk);
        EXPECT_EQ(a.count, s.count);
        EXPECT_EQ(a.capacity, s.capacity) << s.count;
        checkConsistent(a);
    }
    EXPECT_EQ(qk_arrayResize(&a, -1), qk_kNegativeSize);
}

TEST_F(TypedArray, GrowthLog) {
    pushValues({1, 2});
    Elem e = make(3);
    ASSERT_EQ(qk_arrayPushBack(&a, &e), qk_kOk);  // capacity 2 -> 4
    drop(e);
    // The live elements are copied into new storage, the old ones destroyed last first, then the
    // new element is made.
    EXPECT_EQ(gOps, (std::vector<std::string>{"copy1", "copy2", "destroy2", "destroy1", "copy3"}));
    EXPECT_EQ(a.capacity, 4);

    gOps.clear();
    ASSERT_EQ(qk_arrayResize(&a, 5), qk_kOk);  // 4 -> 8: copy, destroy, then construct two
    EXPECT_EQ(gOps, (std::vector<std::string>{"copy1", "copy2", "copy3", "destroy3", "destroy2",
                                              "destroy1", "construct", "construct"}));
    gOps.clear();
    // The array holds 1, 2, 3, 0, 0 here, the zeros coming from construct, so the three surplus
    // elements go as 0, 0, 3.
    ASSERT_EQ(qk_arrayResize(&a, 2), qk_kOk);  // surplus destroyed last first
    EXPECT_EQ(gOps, (std::vector<std::string>{"destroy0", "destroy0", "destroy3"}));
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{1, 2}));
}

// The pushed element lies in the storage that growth replaces. Were it read after the old elements
// are destroyed, its cell would already be freed.
TEST_F(TypedArray, PushBackOwnElementSurvivesGrowth) {
    pushValues({10, 20, 30, 40});  // full: capacity 4
    ASSERT_EQ(a.capacity, 4);
    ASSERT_EQ(qk_arrayPushBack(&a, static_cast<Elem*>(a.data) + 1), qk_kOk);
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{10, 20, 30, 40, 20}));
    checkConsistent(a);
}

// The same hazard for the fill value: six elements do not fit the capacity of 2, so the source's
// storage is replaced before the four new elements exist.
TEST_F(TypedArray, ResizeFillOwnElementSurvivesGrowth) {
    pushValues({7, 8});
    ASSERT_EQ(qk_arrayResizeFill(&a, 6, static_cast<Elem*>(a.data)), qk_kOk);
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{7, 8, 7, 7, 7, 7}));
    gOps.clear();
    ASSERT_EQ(qk_arrayResizeFill(&a, 3, static_cast<Elem*>(a.data)), qk_kOk);  // shrinking
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{7, 8, 7}));
}

// Covers the front, the end and the middle. The last case inserts five elements before a tail of
// one, so part of the gap lies beyond the old end.
TEST_F(TypedArray, InsertTable) {
    const struct {
        int position;
        std::vector<std::int32_t> insert;
        std::vector<std::int32_t> want;
    } cases[] = {
        {0, {9}, {9, 1, 2, 3}},
        {3, {9}, {1, 2, 3, 9}},
        {1, {8, 9}, {1, 8, 9, 2, 3}},
        {2, {4, 5, 6, 7, 8}, {1, 2, 4, 5, 6, 7, 8, 3}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(qk_arrayClear(&a), qk_kOk);
        pushValues({1, 2, 3});
        std::vector<Elem> src;
        for (std::int32_t v : c.insert) src.push_back(make(v));
        // Taken after pushValues, because the pushes may have moved the storage.
        Elem* pos = static_cast<Elem*>(a.data) + c.position;
        ASSERT_EQ(qk_arrayInsertRange(&a, pos, src.data(), src.data() + src.size()), qk_kOk);
        EXPECT_EQ(values(a), c.want);
        checkConsistent(a);
        for (auto& e : src) drop(e);
    }
}

// The sources are elements of the array itself. The first insert needs six places and has four, so
// it also grows; in the second the source, the 4 at index 5, belongs to the tail that has to move
// up.
TEST_F(TypedArray, InsertOwnRange) {
    pushValues({1, 2, 3, 4});
    Elem* d = static_cast<Elem*>(a.data);
    // The first two elements before the third.
    ASSERT_EQ(qk_arrayInsertRange(&a, d + 2, d, d + 2), qk_kOk);
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{1, 2, 1, 2, 3, 4}));
    d = static_cast<Elem*>(a.data);
    ASSERT_EQ(qk_arrayInsertOne(&a, d, d + 5), qk_kOk);
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{4, 1, 2, 1, 2, 3, 4}));
}

TEST_F(TypedArray, InsertLog) {
    pushValues({1, 2, 3});  // capacity 4
    Elem e = make(9);
    // Three elements in a capacity of 4 leave room for one more, so nothing is copied to new
    // storage. Slot 3 is constructed, then 3 goes to slot 3, 2 to slot 2 and 9 to slot 1; going
    // from the front would overwrite 3 before it was moved.
    ASSERT_EQ(qk_arrayInsertOne(&a, static_cast<Elem*>(a.data) + 1, &e), qk_kOk);
    drop(e);
    // A new element at the end, the tail moved up from the last, the source assigned into the gap.
    EXPECT_EQ(gOps, (std::vector<std::string>{"construct", "assign3", "assign2", "assign9"}));
}

TEST_F(TypedArray, EraseTableAndLog) {
    pushValues({1, 2, 3, 4, 5});
    Elem* d = static_cast<Elem*>(a.data);
    // Erases 2 and 3. Assigning 4 and 5 down to slots 1 and 2 gives 1, 4, 5, 4, 5, and the last
    // two are then destroyed from the end.
    ASSERT_EQ(qk_arrayEraseRange(&a, d + 1, d + 3), qk_kOk);
    EXPECT_EQ(gOps, (std::vector<std::string>{"assign4", "assign5", "destroy5", "destroy4"}));
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{1, 4, 5}));
    d = static_cast<Elem*>(a.data);
    ASSERT_EQ(qk_arrayEraseOne(&a, d + 2), qk_kOk);
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{1, 4}));
    // An empty range is accepted and changes nothing, while a reversed one is refused.
    ASSERT_EQ(qk_arrayEraseRange(&a, d, d), qk_kOk);
    EXPECT_EQ(qk_arrayEraseRange(&a, d + 1, d), qk_kBadArgument);
    EXPECT_EQ(qk_arrayEraseRange(&a, d, d + 5), qk_kBadArgument);  // beyond the end
    checkConsistent(a);
}

TEST_F(TypedArray, AssignRangeCases) {
    pushValues({1, 2, 3});
    std::vector<Elem> src;
    for (std::int32_t v : {7, 8, 9, 10, 11, 12}) src.push_back(make(v));
    // More than the capacity with an element type: destroy all, then copy-construct.
    ASSERT_EQ(qk_arrayAssignRange(&a, src.data(), src.data() + 6), qk_kOk);
    // The old values are not needed any more, so they are destroyed before the copies are made,
    // the reverse of growth by push, which has to keep them.
    EXPECT_EQ(gOps, (std::vector<std::string>{"destroy3", "destroy2", "destroy1", "copy7", "copy8",
                                              "copy9", "copy10", "copy11", "copy12"}));
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{7, 8, 9, 10, 11, 12}));
    gOps.clear();
    // Fewer: assign and destroy the surplus.
    ASSERT_EQ(qk_arrayAssignRange(&a, src.data() + 4, src.data() + 6), qk_kOk);
    // 11 and 12 land in slots 0 and 1. The destroyed ones are the old slots 5 down to 2, so
    // destroy12 is the old last element and not the one just assigned.
    EXPECT_EQ(gOps, (std::vector<std::string>{"assign11", "assign12", "destroy12", "destroy11",
                                              "destroy10", "destroy9"}));
    gOps.clear();
    // More than the count within the capacity: assign, then copy-construct the rest.
    ASSERT_EQ(qk_arrayAssignRange(&a, src.data(), src.data() + 3), qk_kOk);
    EXPECT_EQ(gOps, (std::vector<std::string>{"assign7", "assign8", "copy9"}));
    // Its own range: nothing; part of itself: taken from a copy.
    gOps.clear();
    ASSERT_EQ(qk_arrayAssignRange(&a, a.data, a.end), qk_kOk);
    EXPECT_TRUE(gOps.empty());
    // The array is 7, 8, 9 and the range starts at its second element, so assigning directly would
    // overwrite the source.
    ASSERT_EQ(qk_arrayAssignRange(&a, static_cast<Elem*>(a.data) + 1, a.end), qk_kOk);
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{8, 9}));
    ASSERT_EQ(qk_arrayAssignRange(&a, src.data(), src.data()), qk_kOk);  // empty range: clear
    EXPECT_EQ(a.count, 0);
    for (auto& e : src) drop(e);
}

TEST_F(TypedArray, FailuresStopAndStayConsistent) {
    pushValues({1, 2});
    gFailOn = "construct";
    gFailAfter = 2;  // the third construct fails
    EXPECT_EQ(qk_arrayResize(&a, 6), qk_kFailure);
    // Two elements existed and two of the four constructs succeeded. The count must cover exactly
    // the constructed ones, or a later destroy would free a cell that was never made.
    EXPECT_EQ(a.count, 4);  // elements made so far are kept
    EXPECT_EQ(a.capacity, 8);
    checkConsistent(a);

    gFailOn = "destroy";
    gFailAfter = 0;  // the first destroy fails: that element is already counted out
    EXPECT_EQ(qk_arrayResize(&a, 1), qk_kFailure);
    // The count goes from 4 to 3 before the callback runs, and the resize stops there instead of
    // going on to 1.
    EXPECT_EQ(a.count, 3);
    checkConsistent(a);
    // The element whose destroy failed still owns its cell.
    void* c = static_cast<Elem*>(a.data)[3].cell;
    // Has to come before the next resize, which constructs over slot 3 and would overwrite the
    // last pointer to this cell.
    qk_free(&c);

    // A copy failing during growth leaves the old storage and elements as they were.
    ASSERT_EQ(qk_arrayResize(&a, 8), qk_kOk);
    // Eight elements now fill the capacity of 8, so the next push must grow. The address is kept
    // to show that the storage was not replaced.
    void* const data = a.data;
    gFailOn = "copy";
    // The copy of 1 succeeds and the copy of 2 fails, which leaves one finished copy to undo.
    gFailAfter = 1;
    Elem e = make(5);
    EXPECT_EQ(qk_arrayPushBack(&a, &e), qk_kFailure);
    drop(e);
    EXPECT_EQ(a.data, data);
    EXPECT_EQ(a.count, 8);
    EXPECT_EQ(values(a), (std::vector<std::int32_t>{1, 2, 0, 0, 0, 0, 0, 0}));
    // The partial copy was destroyed again.
    EXPECT_EQ(gOps.back(), "destroy1");
}

TEST_F(TypedArray, InitCopyAndAssign) {
    pushValues({3, 4, 5});
    qk_Array b;
    ASSERT_EQ(qk_arrayInitCopy(&b, &a), qk_kOk);
    // A copy is sized to the count; the source itself has a capacity of 4 after three pushes.
    EXPECT_EQ(b.capacity, 3);
    EXPECT_EQ(values(b), (std::vector<std::int32_t>{3, 4, 5}));
    EXPECT_EQ(b.allocator, &qk_defaultArrayAllocator);
    static_cast<Elem*>(b.data)[0].value = 99;  // deep copy: the source is unchanged
    EXPECT_EQ(values(a)[0], 3);
    // Puts value and cell back in step.
    static_cast<Elem*>(b.data)[0].value = 3;
    EXPECT_EQ(qk_arrayAssign(&a, &a), qk_kOk);

    qk_Array c;
    ASSERT_EQ(qk_arrayInit(&c, 2, 8, nullptr), qk_kOk);
    EXPECT_EQ(qk_arrayAssign(&c, &a), qk_kFailure);  // element sizes 8 and 16
    EXPECT_EQ(c.count, 2);
    // Swap exchanges the records with their element sizes, so b now has the two 8-byte elements
    // and c the three 16-byte ones.
    EXPECT_EQ(qk_arraySwap(&b, &c), qk_kOk);
    EXPECT_EQ(b.elementSize, 8);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(qk_arrayDestroy(&b), qk_kOk);
    EXPECT_EQ(qk_arrayDestroy(&c), qk_kOk);
}

// ---- plain bytes ----

TEST(ByteArray, FillByteAndNoType) {
    // Without callbacks the fill byte alone decides what new elements contain: 0 clears them, -1
    // leaves the bytes as found.
    const qk_ArrayElementType zeroFill = {nullptr, nullptr, nullptr, nullptr, 0};
    const qk_ArrayElementType keep = {nullptr, nullptr, nullptr, nullptr, -1};
    qk_Array a;
    ASSERT_EQ(qk_arrayInit(&a, 4, 4, &zeroFill), qk_kOk);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char*>(a.data)[i], 0);
    // Dirties all 16 bytes. After the shrink to two elements bytes 0 to 7 must survive, and byte 8
    // is the first one of a re-made element.
    std::memset(a.data, 0x5A, 16);
    ASSERT_EQ(qk_arrayResize(&a, 2), qk_kOk);
    ASSERT_EQ(qk_arrayResize(&a, 4), qk_kOk);  // re-made elements are zero filled
    EXPECT_EQ(static_cast<unsigned char*>(a.data)[8], 0);
    EXPECT_EQ(static_cast<unsigned char*>(a.data)[4], 0x5A);
    qk_arrayDestroy(&a);

    ASSERT_EQ(qk_arrayInit(&a, 4, 4, &keep), qk_kOk);
    std::memset(a.data, 0x5A, 16);
    ASSERT_EQ(qk_arrayResize(&a, 2), qk_kOk);
    ASSERT_EQ(qk_arrayResize(&a, 4), qk_kOk);  // left as they were
    EXPECT_EQ(static_cast<unsigned char*>(a.data)[8], 0x5A);
    qk_arrayDestroy(&a);
}

TEST(ByteArray, PushBackOwnElementAndPattern) {
    qk_Array a;
    ASSERT_EQ(qk_arrayInit(&a, 0, 3, nullptr), qk_kOk);
    const unsigned char e[3] = {1, 2, 3};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(qk_arrayPushBack(&a, e), qk_kOk);
    ASSERT_EQ(a.capacity, 4);
    // Byte 9 starts element 3 (3 bytes each), which becomes 7, 2, 3 and can be told from the
    // others.
    static_cast<unsigned char*>(a.data)[9] = 7;
    // Realloc may move the storage; the element is taken from a copy.
    ASSERT_EQ(qk_arrayPushBack(&a, static_cast<unsigned char*>(a.data) + 9), qk_kOk);
    // Byte 3 starts element 1, still 1, 2, 3, so elements 5 to 199 take that pattern. Element 4,
    // at byte 12, is the earlier push.
    ASSERT_EQ(qk_arrayResizeFill(&a, 200, static_cast<unsigned char*>(a.data) + 3), qk_kOk);
    const auto* d = static_cast<const unsigned char*>(a.data);
    EXPECT_EQ(d[12], 7);
    EXPECT_EQ(d[13], 2);
    for (int i = 5; i < 200; ++i) {
        ASSERT_EQ(d[3 * i], 1);
        ASSERT_EQ(d[3 * i + 2], 3);
    }
    qk_arrayDestroy(&a);
}

TEST(ByteArray, InsertAndEraseBytes) {
    qk_Array a;
    const char text[] = "abcdef";
    ASSERT_EQ(qk_arrayInitRange(&a, 1, text, text + 6, nullptr, nullptr), qk_kOk);
    EXPECT_EQ(a.capacity, 6);
    char* d = static_cast<char*>(a.data);
    // Inserts "abc" at index 3. Nine bytes exceed the capacity of 6, so d has to be taken again
    // afterwards.
    ASSERT_EQ(qk_arrayInsertRange(&a, d + 3, d, d + 3), qk_kOk);  // own range
    EXPECT_EQ(std::string(static_cast<char*>(a.data), 9), "abcabcdef");
    d = static_cast<char*>(a.data);
    // Removes indexes 1 to 3, "bca", which leaves "a" and "bcdef".
    ASSERT_EQ(qk_arrayEraseRange(&a, d + 1, d + 4), qk_kOk);
    EXPECT_EQ(std::string(static_cast<char*>(a.data), 6), "abcdef");
    qk_arrayDestroy(&a);
}

TEST(ByteArray, StatusTable) {
    qk_Array a;
    EXPECT_EQ(qk_arrayInit(&a, -1, 4, nullptr), qk_kNegativeSize);
    EXPECT_EQ(qk_arrayInit(&a, 1, 0, nullptr), qk_kBadArgument);  // a zero element size
    EXPECT_EQ(qk_arrayInit(&a, INT64_MAX / 2, 4, nullptr),
              qk_kNegativeSize);  // bytes beyond 64 bits
    // 2^40 elements of 4096 bytes are 2^52 bytes: the product fits 64 bits, so the size check
    // passes and the allocation itself fails.
    EXPECT_EQ(qk_arrayInit(&a, std::int64_t{1} << 40, 4096, nullptr), qk_kOutOfMemory);
    ASSERT_EQ(qk_arrayInit(&a, 3, 4, nullptr), qk_kOk);

    void* b = nullptr;
    void* e = nullptr;
    EXPECT_EQ(qk_arrayBounds(nullptr, &b, &e), qk_kFailure);
    EXPECT_EQ(qk_arrayBounds(&a, nullptr, nullptr), qk_kFailure);
    EXPECT_EQ(qk_arrayBounds(&a, &b, &e), qk_kOk);
    EXPECT_EQ(static_cast<char*>(e) - static_cast<char*>(b), 12);
    std::int32_t n = 0;
    EXPECT_EQ(qk_arrayCountInt(&a, &n), qk_kOk);
    EXPECT_EQ(n, 3);
    void* data = nullptr;
    EXPECT_EQ(qk_arrayDataAndCount(&a, &data, &n), qk_kOk);
    EXPECT_EQ(data, a.data);

    // A plain copy of the record that shares its data with a, so it must not be destroyed or
    // resized; the large count is just read.
    qk_Array big = a;
    big.count = std::int64_t{1} << 31;  // 2^31 elements do not fit a 32-bit count
    EXPECT_EQ(qk_arrayCountInt(&big, &n), qk_kFailure);
    EXPECT_EQ(qk_arrayDataAndCount(&big, &data, &n), qk_kFailure);

    ASSERT_EQ(qk_arrayDestroy(&a), qk_kOk);
    EXPECT_EQ(a.count, -1);
    EXPECT_EQ(a.capacity, -1);
    EXPECT_EQ(a.elementSize, -1);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.allocator, nullptr);
    EXPECT_EQ(qk_arrayClear(&a), qk_kNegativeSize);  // the invalid state stays
    EXPECT_EQ(a.count, -1);
    EXPECT_EQ(qk_arrayResize(&a, 2), qk_kNegativeSize);
    // Destroying an array already in the invalid state succeeds, so a second destroy is harmless.
    EXPECT_EQ(qk_arrayDestroy(&a), qk_kOk);
}

// A non-default allocator without realloc is asked even for an empty array and used for growth.
int gAllocs = 0, gFrees = 0;
// Counts the call before forwarding it, so requests for zero bytes and failed ones count as well.
qk_Status countingAlloc(std::int64_t bytes, void** p) {
    ++gAllocs;
    return qk_alloc(bytes, p);
}
qk_Status countingFree(void** p) {
    ++gFrees;
    return qk_free(p);
}
// The null entry is the missing realloc, so growth has to allocate a new block, move the bytes and
// free the old one.
const qk_ArrayAllocator kCounting = {countingAlloc, nullptr, countingFree};

TEST(ByteArray, CustomAllocator) {
    gAllocs = gFrees = 0;
    qk_Array a;
    ASSERT_EQ(qk_arrayInitRange(&a, 4, nullptr, nullptr, nullptr, &kCounting), qk_kOk);
    EXPECT_EQ(gAllocs, 1);
    const std::int32_t v[5] = {1, 2, 3, 4, 5};
    for (std::int32_t x : v) ASSERT_EQ(qk_arrayPushBack(&a, &x), qk_kOk);
    EXPECT_EQ(a.capacity, 8);
    EXPECT_EQ(std::memcmp(a.data, v, sizeof v), 0);
    ASSERT_EQ(qk_arrayDestroy(&a), qk_kOk);
    EXPECT_EQ(gFrees, gAllocs - 1);  // the empty first allocation gave no block to free
}

}  // namespace

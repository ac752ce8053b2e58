// GetInterface of library objects that drivers call: id 0 and the object's own ids add a
// reference and answer the right face; anything else answers null; a null out changes nothing.
#include <gtest/gtest.h>

#include <tqx/boards/driverref.h>

namespace {

// Two faces, as the pel pool has: the first answers 0, 59 and (shared) 91; the second 114.
struct TwoFaced : qc_DriverObject {
    TwoFaced() : qc_DriverObject(&kTable, 59, 91, &kSecondTable, 114) {}
    q_Int32 addRef() noexcept override { return ++count; }
    q_Int32 release() noexcept override { return --count; }
    q_Int32 count = 1;
    static const qcIUnknown_Table kTable, kSecondTable;
};
const qcIUnknown_Table TwoFaced::kTable = {&slotGetInterface, &slotAddRef, &slotRelease};
const qcIUnknown_Table TwoFaced::kSecondTable = kTable;

TEST(LibraryDriverObjects, AnswerGetInterfaceByTheRule) {
    TwoFaced object;
    qcIUnknown* first = object.face(0);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(&TwoFaced::kTable, first->table);
    const struct {
        q_Int32 id;
        qcIUnknown* face;
    } cases[] = {{0, first},    {59, first},  {91, first}, {114, object.face(114)},
                 {60, nullptr}, {-1, nullptr}};
    EXPECT_EQ(&TwoFaced::kSecondTable, cases[3].face->table);
    EXPECT_NE(first, cases[3].face);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const q_Int32 before = object.count;
        // Through the driver's view of the table, from either face.
        for (qcIUnknown* from : {first, cases[3].face}) {
            qcIUnknown* out = reinterpret_cast<qcIUnknown*>(&object);  // garbage to be replaced
            from->table->GetInterface(qf_driverUnknown(from), &out, c.id);
            EXPECT_EQ(c.face, out);
            if (out) out->table->Release(qf_driverUnknown(out));
        }
        EXPECT_EQ(before, object.count);
        qcDriverRef<qcIUnknown> held = qf_askInterface<qcIUnknown>(first, c.id);
        EXPECT_EQ(c.face != nullptr ? before + 1 : before, object.count);
    }
    EXPECT_EQ(1, object.count);
    // A null out pointer: nothing stored, no reference taken.
    first->table->GetInterface(qf_driverUnknown(first), nullptr, 0);
    EXPECT_EQ(1, object.count);
    // A face without a second table answers none of its ids.
    struct OneFaced : qc_DriverObject {
        OneFaced() : qc_DriverObject(&TwoFaced::kTable, 33) {}
        q_Int32 addRef() noexcept override { return 1; }
        q_Int32 release() noexcept override { return 1; }
    } single;
    EXPECT_NE(nullptr, single.face(33));
    EXPECT_EQ(nullptr, single.face(114));
}

TEST(DriverRef, ReleasesExactlyOnce) {
    TwoFaced object;
    {
        qcDriverRef<qcIUnknown> a = qf_askInterface<qcIUnknown>(object.face(0), 59);
        EXPECT_EQ(2, object.count);
        qcDriverRef<qcIUnknown> b(std::move(a));
        EXPECT_FALSE(a);
        a = std::move(b);
        EXPECT_EQ(2, object.count);
        (void)a.out();  // asking again releases what it held first
        EXPECT_EQ(1, object.count);
        EXPECT_FALSE(a);
        qcDriverRef<qcIUnknown> none =
            qf_askInterface<qcIUnknown>(static_cast<qcIUnknown*>(nullptr), 0);
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(1, object.count);
}

}  // namespace

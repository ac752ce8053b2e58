// Acquire information from a driver's information object, checked against a fake object written
// from the interface description (values of 32, the fixed text of 108, the value of 96), and
// the callback objects that hand it to the application.
#include <gtest/gtest.h>

#include <string>

#include <tqx/fifo/acqinfo.h>
#include <tqx/fifo/callback_info.h>

namespace {

// A driver information object with any of 32, 108 and 96, counting its references.
struct FakeInfo {
    // By default the object offers all three interfaces; a test clears a flag to withhold one.
    bool has32 = true, has108 = true, has96 = true;
    uint32_t first = 1, second = 2, p = 3, q = 4;
    std::u16string text = u"hello";
    // Returned after the text has been written, so a failing call still leaves characters in the
    // caller's buffer.
    int32_t textResult = 0;
    bool terminate = true;  // false: fills all 256 units
    uint64_t value64 = 77;
    // Starts at 1 for the test's own hold. Balanced use brings it back to 1.
    int refs = 1;

    // One interface as the caller sees it, with the way back to the object. iface must stay the
    // first member: a pointer to it is then also a pointer to the Face, which is what of() relies
    // on.
    template <class I>
    struct Face {
        I iface;
        FakeInfo* owner;
    };
    template <class I>
    static FakeInfo& of(I* self) {
        return *reinterpret_cast<Face<I>*>(self)->owner;
    }
    // Shared by all tables, so self may be any of the faces; this works because each Face is laid
    // out alike, a table pointer and then the owner. The result is 0 even for an interface that is
    // withheld, and the null in *out is the only sign of it. Each interface given out adds a
    // reference.
    static int32_t getInterface(qcIUnknown* self, qcIUnknown** out, int32_t id) {
        FakeInfo& f = of(self);
        qcIUnknown* answer = nullptr;
        if (id == 0) answer = reinterpret_cast<qcIUnknown*>(&f.unknown);
        if (id == 32 && f.has32) answer = reinterpret_cast<qcIUnknown*>(&f.values);
        if (id == 108 && f.has108) answer = reinterpret_cast<qcIUnknown*>(&f.textFace);
        if (id == 96 && f.has96) answer = reinterpret_cast<qcIUnknown*>(&f.wide);
        if (answer) ++f.refs;
        *out = answer;
        return 0;
    }
    static int32_t addRef(qcIUnknown* self) { return ++of(self).refs; }
    // Counts only and frees nothing, since the object lives in the test's own scope and its count
    // is read afterwards.
    static int32_t release(qcIUnknown* self) { return --of(self).refs; }
    // Member functions, not lambdas in the tables: only their bodies may use the whole class.
    static int32_t pair(qcIAcquireInfo* s, uint32_t* a, uint32_t* b) {
        *a = of(s).first, *b = of(s).second;
        return 0;
    }
    // The comma makes the assignment happen first and 0 the value returned.
    static int32_t valueP(qcIAcquireInfo* s, uint32_t* v) { return *v = of(s).p, 0; }
    static int32_t valueQ(qcIAcquireInfo* s, uint32_t* v) { return *v = of(s).q, 0; }
    // The caller must offer room for 256 units. A terminated text is padded with zeros to the end;
    // an unterminated one is 256 times 'z' with no zero, so the reader has to stop at the count.
    static int32_t textOf(qcIAcquireInfoText* s, uint32_t* count, char16_t* b) {
        FakeInfo& f = of(s);
        EXPECT_EQ(256u, *count);
        for (uint32_t i = 0; i < *count; ++i)
            b[i] = f.terminate ? (i < f.text.size() ? f.text[i] : u'\0') : u'z';
        return f.textResult;
    }
    static int32_t valueOf64(qcIAcquireInfo64* s, uint64_t* v) { return *v = of(s).value64, 0; }
// The three leading entries are the same functions in every table, in the order the interface
// tables expect.
#define TQX_COMMON(I) &getInterface, &addRef, &release
    static constexpr qcIUnknown_Table kUnknown = {TQX_COMMON(qcIUnknown)};
    static constexpr qcIAcquireInfo_Table kValues = {TQX_COMMON(qcIAcquireInfo), &pair, &valueP,
                                                     &valueQ};
    static constexpr qcIAcquireInfoText_Table kText = {TQX_COMMON(qcIAcquireInfoText), &textOf};
    static constexpr qcIAcquireInfo64_Table k64 = {TQX_COMMON(qcIAcquireInfo64), &valueOf64};
#undef TQX_COMMON

    // Each face points back to this object. A copy would carry faces that still name the original,
    // so a FakeInfo is passed by reference.
    Face<qcIUnknown> unknown{{&kUnknown}, this};
    Face<qcIAcquireInfo> values{{&kValues}, this};
    Face<qcIAcquireInfoText> textFace{{&kText}, this};
    Face<qcIAcquireInfo64> wide{{&k64}, this};
    qcIUnknown* object() {
        return &unknown.iface;
    }
};

TEST(AcquireInfo, CopiesWhatTheObjectReports) {
    // Each shape changes a default object in one respect. The values 3 and 4 come from p and q,
    // and the details 1 and 2 from the pair call.
    const struct {
        const char* name;
        void (*shape)(FakeInfo&);
        bool result;
        q_UInt32 valueA, valueB, detailA, detailB;
        std::wstring text;
        q_UInt64 value64;
    } cases[] = {
        {"all three", [](FakeInfo&) {}, true, 3, 4, 1, 2, L"hello", 77},
        {"no 96", [](FakeInfo& f) { f.has96 = false; }, true, 3, 4, 1, 2, L"hello", 0},
        {"failing text", [](FakeInfo& f) { f.textResult = 5; }, true, 3, 4, 1, 2, L"", 77},
        {"no 108", [](FakeInfo& f) { f.has108 = false; }, true, 3, 4, 1, 2, L"", 77},
        {"unterminated text", [](FakeInfo& f) { f.terminate = false; }, true, 3, 4, 1, 2,
         std::wstring(256, L'z'), 77},
        // Without 32 the record keeps what it held.
        {"no 32", [](FakeInfo& f) { f.has32 = false; }, false, 9, 9, 9, 9, L"old", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInfo info;
        c.shape(info);
        qcAcquireInfo record;
        // The record is filled beforehand with values the object never reports. That tells a field
        // set to zero, like value64 without 96, from one left alone, like all of them without 32.
        record.valueA = record.valueB = record.detail.valueA = record.detail.valueB = 9;
        record.detail.text = L"old";
        record.value64 = 9;
        EXPECT_EQ(c.result, qf_acquireInfoFromDriver(record, info.object()));
        EXPECT_EQ(c.valueA, record.valueA);
        EXPECT_EQ(c.valueB, record.valueB);
        EXPECT_EQ(c.detailA, record.detail.valueA);
        EXPECT_EQ(c.detailB, record.detail.valueB);
        EXPECT_EQ(c.text, record.detail.text);
        EXPECT_EQ(c.value64, record.value64);
        EXPECT_EQ(1, info.refs);  // every interface asked for was released
    }
}

TEST(AcquireInfo, InfoCallbackObjectsGiveTheCallbackTheRecord) {
    // The wrap is made with new and ended through its face's destroy, so it must not be used after
    // that call.
    auto* wrap = new qcCallbackInfoWrap;
    qcICallbackInfoFn* face = wrap->driverFace();
    FakeInfo info;
    face->table->invoke(face, info.object());  // empty: nothing happens

    // Records are copied out, so they can be examined after the callback has returned.
    std::vector<qcAcquireInfo> seen;
    auto callback =
        qf_makeCallback1<const qcAcquireInfo&>([&](const qcAcquireInfo& i) { seen.push_back(i); });
    wrap->setCallback(callback);
    face->table->invoke(face, info.object());
    info.has32 = false;
    face->table->invoke(face, info.object());  // an object without 32 gives an empty record
    // Two records for three calls, as the first came before a callback was set. The second record
    // is empty and not a repeat of 3 and "hello", so nothing is carried over from the call before.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(3u, seen[0].valueA);
    EXPECT_EQ(L"hello", seen[0].detail.text);
    EXPECT_EQ(0u, seen[1].valueA);
    EXPECT_EQ(L"", seen[1].detail.text);
    EXPECT_EQ(1, info.refs);
    face->table->destroy(face);
    EXPECT_EQ(1, callback->refCount());  // the wrap let go of its reference
}

}  // namespace

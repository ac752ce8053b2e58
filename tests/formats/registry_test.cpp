// The format registry: order, replacement, look-up, aliases, FIFO creation, modes and the
// family's errors. Other formats may be registered by the library itself; every test uses names
// of its own and looks only at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <tqx/formats/ccf_values.h>
#include <tqx/formats/internal/seams.h>
#include <tqx/formats/vidformat.h>
#include <tqx/std/archive/persist.h>

#include "formats_test_support.h"

namespace {

constexpr q_UInt32 kNotFound = 0x100009A8, kNotSupported = 0x10000981;

// The listed names that start with `prefix`, in list order.
std::vector<std::wstring> listed(const std::wstring& prefix, bool standard = false) {
    std::vector<std::wstring> names;
    // Generic because the two lists hold pointers of different classes.
    const auto add = [&](const auto& formats) {
        for (const auto* f : formats) {
            if (std::wstring(f->name()).starts_with(prefix)) names.push_back(f->name());
        }
    };
    if (standard) {
        add(qcStdVideoFormat::registeredStdFormats());
    } else {
        add(qcVideoFormat::registeredFormats());
    }
    return names;
}

TEST(FormatRegistry, ListedByUtf16CodeUnits) {
    const std::wstring p = L"tqxtest/order/";
    // Created out of order, so that the expected order can come only from the lists themselves.
    TestFormat b(p + L"B"), a(p + L"A"), c(p + L"C"), abc(p + L"abc"), ab(p + L"ab");
    // U+1F600 is the surrogate pair D83D DE00, below U+E000 as UTF-16 (above it as a code point).
    TestFormat emoji(p + L"z\U0001F600"), privateUse(p + L"z\uE000");
    // Capitals come before small letters and a prefix before the longer name. The emoji precedes
    // U+E000 because its first unit is D83D; comparing 32-bit wchar_t values directly would swap
    // the last two.
    const std::vector<std::wstring> expected = {
        p + L"A", p + L"B", p + L"C", p + L"ab", p + L"abc", p + L"z\U0001F600", p + L"z\uE000"};
    EXPECT_EQ(listed(p), expected);
    EXPECT_EQ(listed(p, true), expected);
}

TEST(FormatRegistry, ALaterFormatOfANameReplacesTheListedOne) {
    const std::wstring name = L"tqxtest/replace";
    // Held by pointer so that the test decides which format goes first.
    auto first = std::make_unique<TestFormat>(name);
    // Taken with the first format already listed: the second takes over its place, and the size
    // must not grow.
    const std::size_t count = qcVideoFormat::registeredFormats().size();
    auto second = std::make_unique<TestFormat>(name);
    EXPECT_EQ(qcVideoFormat::registeredFormats().size(), count);
    EXPECT_EQ(qcVideoFormat::findByName(name), second->format.get());
    EXPECT_EQ(listed(name, true).size(), 1u);
    first.reset();  // no longer listed: nothing changes
    // A format that goes must remove itself and not whatever is listed under its name; otherwise
    // the end of the first would unlist the second.
    EXPECT_EQ(qcVideoFormat::findByName(name), second->format.get());
    second.reset();
    EXPECT_EQ(qcVideoFormat::findByName(name), nullptr);
    EXPECT_TRUE(listed(name, true).empty());
    EXPECT_EQ(qcVideoFormat::registeredFormats().size(), count - 1);
}

TEST(FormatRegistry, AnUnregisteredRecordStaysOut) {
    const std::wstring name = L"tqxtest/unregistered";
    const std::size_t count = qcVideoFormat::registeredFormats().size();
    {
        // With false as the third argument the format exists and answers its name, but neither the
        // look-up nor the list shows it.
        TestFormat hidden(name, std::nullopt, false);
        EXPECT_EQ(qcVideoFormat::findByName(name), nullptr);
        EXPECT_EQ(qcVideoFormat::registeredFormats().size(), count);
        EXPECT_STREQ(hidden.format->name(), name.c_str());
    }
    // Destroying a format that was not listed must not take another entry out.
    EXPECT_EQ(qcVideoFormat::registeredFormats().size(), count);
}

TEST(FormatRegistry, LookUpIsExact) {
    TestFormat f(L"tqxtest/exact");
    // A shorter name, a trailing blank and another case each miss: names are compared whole and
    // unchanged.
    EXPECT_EQ(qcVideoFormat::findByName(L"tqxtest/exac"), nullptr);
    EXPECT_EQ(qcVideoFormat::findByName(L"tqxtest/exact "), nullptr);
    EXPECT_EQ(qcVideoFormat::findByName(L"TQXTEST/exact"), nullptr);
    EXPECT_EQ(&qcVideoFormat::getByName(L"tqxtest/exact"), f.format.get());
    // The two look-ups differ on a miss: getByName raises, findByName answers null.
    EXPECT_EQ(thrownCode([] { qcVideoFormat::getByName(L"tqxtest/none"); }), kNotFound);
    EXPECT_EQ(qcVideoFormat::findByName(L"tqxtest/none"), nullptr);
}

TEST(FormatRegistry, ANullDescriptorIsRefused) {
    EXPECT_EQ(thrownCode([] { qcStdVideoFormat f(nullptr); }), 0x10000008u);
}

// --- Aliases -------------------------------------------------------------------------------------

TEST(FormatAliases, FollowTheChain) {
    const std::wstring p = L"tqxtest/alias/";
    TestFormat c(p + L"C"), b(p + L"B", p + L"C"), a(p + L"A", p + L"B");
    TestFormat plain(p + L"plain"), empty(p + L"empty", L"");
    // With true the aliases are followed to the end, A to B to C; with false the format gives its
    // own descriptor.
    EXPECT_EQ(a.format->descriptor(true), c.descriptor.get());
    EXPECT_EQ(a.format->descriptor(false), a.descriptor.get());
    EXPECT_EQ(b.format->descriptor(true), c.descriptor.get());
    EXPECT_EQ(plain.format->descriptor(true), plain.descriptor.get());
    EXPECT_EQ(empty.format->descriptor(true), empty.descriptor.get());
    EXPECT_STREQ(a.format->name(), (p + L"A").c_str());  // its own name, not the alias's
}

TEST(FormatAliases, UnknownAliasesAndCyclesAreNotFound) {
    const std::wstring p = L"tqxtest/cycle/";
    TestFormat unknown(p + L"unknown", p + L"nowhere");
    TestFormat self(p + L"self", p + L"self");
    // X names Y before Y exists. Aliases are resolved when the descriptor is asked for, not when
    // the format is built, which is what lets a cycle come about.
    TestFormat x(p + L"X", p + L"Y"), y(p + L"Y", p + L"Z"), z(p + L"Z", p + L"X");
    // Not part of the cycle itself: the walk goes into, X, Y, Z, X and does not come back to its
    // start. A check that looked only for the starting name would loop forever here.
    TestFormat into(p + L"into", p + L"X");  // leads into the cycle
    for (const TestFormat* f : {&unknown, &self, &x, &y, &z, &into}) {
        EXPECT_EQ(thrownCode([&] { f->format->descriptor(true); }), kNotFound) << f->name;
    }
}

// --- FIFO creation -------------------------------------------------------------------------------

// Stand-ins for the layers above: their objects are only ever passed through, never used.
alignas(16) unsigned char gFrameGrabber[64], gGreyFifo[64];
qcFrameGrabber& frameGrabber() {
    return *reinterpret_cast<qcFrameGrabber*>(gFrameGrabber);
}
qcGreyAcqFifo* const kGrey = reinterpret_cast<qcGreyAcqFifo*>(gGreyFifo);
// Set eight bytes apart from kGrey, so that the test can tell which of the two pointers a call
// handed back.
qcAcqFifo* const kFifo = reinterpret_cast<qcAcqFifo*>(gGreyFifo + 8);

const qcVideoFormat* gAsked = nullptr;
bool gAccept = false;
int gMade = 0;

// Notes which format was asked about and answers gAccept, so a test can turn the frame grabber's
// consent on and off.
bool fakeAdmission(qcFrameGrabber& fg, const qcVideoFormat& format) {
    EXPECT_EQ(&fg, &frameGrabber());
    gAsked = &format;
    return gAccept;
}
qs_GreyAcqFifos fakeMaker(const qcVideoFormat& format, qcFrameGrabber& fg) {
    EXPECT_EQ(&fg, &frameGrabber());
    // Holds only if admission was asked about this same format before the maker ran.
    EXPECT_EQ(&format, gAsked);
    ++gMade;
    return {kGrey, kFifo};
}

// Installs the fakes for one test and puts back what was there.
struct FakeSeams {
    // The setters answer the function that was installed before, which is kept for the destructor.
    // The shared state is reset here, so a test has to set gAccept after it has built the fakes.
    FakeSeams(qf_FormatAdmission admission, qf_GreyAcqFifoMaker maker)
        : admission_(qf_setFormatAdmission(admission)), maker_(qf_setGreyAcqFifoMaker(maker)) {
        gAsked = nullptr;
        gAccept = false;
        gMade = 0;
    }
    // Runs at the end of the scope even when a test leaves early, so the fakes do not leak into
    // other tests.
    ~FakeSeams() {
        qf_setFormatAdmission(admission_);
        qf_setGreyAcqFifoMaker(maker_);
    }
    qf_FormatAdmission admission_;
    qf_GreyAcqFifoMaker maker_;
};

TEST(FormatFifos, MadeOnlyWhenTheFrameGrabberAcceptsTheFormat) {
    TestFormat f(L"tqxtest/fifo");
    const qcStdVideoFormat& format = *f.format;
    {
        // With no admission function installed the format counts as not supported; nothing is
        // accepted by default.
        FakeSeams none(nullptr, nullptr);
        EXPECT_EQ(thrownCode([&] { format.newAcqFifo(frameGrabber()); }), kNotSupported);
    }
    {
        // Acceptance alone is not enough: without a maker the error is the same. The inner scopes
        // put the earlier functions back before the next fakes go in.
        FakeSeams noMaker(&fakeAdmission, nullptr);
        gAccept = true;
        EXPECT_EQ(thrownCode([&] { format.newGreyAcqFifo(frameGrabber()); }), kNotSupported);
    }
    FakeSeams fakes(&fakeAdmission, &fakeMaker);
    EXPECT_EQ(thrownCode([&] { format.newAcqFifo(frameGrabber()); }), kNotSupported);
    EXPECT_EQ(gAsked, &format);
    // A refusal comes after the question but before the maker, so no FIFO is made that would have
    // to be given back.
    EXPECT_EQ(gMade, 0);
    gAccept = true;
    EXPECT_EQ(format.newAcqFifo(frameGrabber()), kFifo);
    // Both calls use the same maker, which returns a pair; each picks its own half.
    EXPECT_EQ(format.newGreyAcqFifo(frameGrabber()), kGrey);
    EXPECT_EQ(gMade, 2);
}

TEST(FormatModes, DriverCodes) {
    // Indexed by mode - 1, so mode 2 gives 9 and mode 19 gives 18. The table holds each code from
    // 0 to 18 once, so no two modes share one.
    const q_UInt32 codes[] = {0, 9, 8, 1, 4, 10, 5, 3, 6, 7, 11, 2, 12, 13, 15, 14, 16, 17, 18};
    for (q_Int32 mode = 1; mode <= 19; ++mode)
        EXPECT_EQ(qf_acqModeToDriverCode(mode), codes[mode - 1]) << mode;
    // Both neighbours of the range and the extremes of a 32-bit integer; the lowest is written as
    // a subtraction because 2147483648 does not fit an int.
    for (q_Int32 mode : {0, -1, 20, -2, 0x7FFFFFFF, -2147483647 - 1})
        EXPECT_EQ(qf_acqModeToDriverCode(mode), 0xFFFFFFFFu) << mode;
}

// --- Errors --------------------------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    q_UInt32 code;
};
const ErrorCase kErrors[] = {
    {"qcVideoFormat::NotSupported", 0x10000981},
    {"qcVideoFormat::NotFound", 0x100009A8},
    {"qc_camCfgEntry::BadType", 0x10005A50},
    {"qc_AcqStringHelper::EqualsNotFound", 0x10005A0A},
    {"qc_CCFParameterMap::BadIndex", 0x10005A20},
    {"qcTriggerModel::BadParams", 0x100009AF},
};

// Each is registered by name, archives as its schema byte and the qcException part, rebuilds,
// raises with its code and refuses an unknown version naming itself.
TEST(FormatErrors, RegisteredArchivedAndRaised) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.name);
        qf_PersistentFactory factory =
            qf_findPersistentFactory(qf_persistentTypeRegistry(), c.name);
        ASSERT_NE(factory, nullptr);
        std::unique_ptr<qcPersistent> made(factory());
        auto* error = dynamic_cast<qcException*>(made.get());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), c.code);

        StoreArchive s;
        qf_archiveObjectBody(*error, s.archive, false);
        EXPECT_EQ(s.body(), (Bytes{0x00, 0x00, 0x00}));
        // Takes the bytes with their header, unlike the comparison above, because a loading
        // archive reads the header first.
        LoadArchive l(s.bytes());
        qf_archiveObjectBody(*error, l.archive, false);
        EXPECT_EQ(thrownCode([&] {
                      // The unique_ptr gives up the object before raise is called on it, so that
                      // it does not delete it as well; error still points to it.
                      made.release();
                      error->raise();
                  }),
                  c.code);

        // A new object is needed, as the first one was given up above.
        std::unique_ptr<qcPersistent> other(factory());
        // The two header bytes, then 1 where the stored form has schema byte 0.
        LoadArchive bad(Bytes{0x02, 0x01, 0x01, 0x00, 0x00});
        const std::wstring text =
            thrownText([&] { qf_archiveObjectBody(*other, bad.archive, false); });
        EXPECT_NE(text.find(L"UnknownVersion"), std::wstring::npos) << text;
        // Widened character by character, which is enough because the names are plain ASCII.
        std::wstring wideName(c.name, c.name + std::char_traits<char>::length(c.name));
        EXPECT_NE(text.find(wideName), std::wstring::npos) << text;
    }
    // Value errors carry their code in the object: not archivable by name.
    EXPECT_EQ(qf_findPersistentFactory(qf_persistentTypeRegistry(), "qc_AcqStringHelper::BadVal"),
              nullptr);
}

TEST(FormatErrors, Messages) {
    // An error thrown without a text still gives a full message: its name, a colon and a standard
    // phrase.
    EXPECT_EQ(thrownText([] { throw qcVideoFormat::NotFound(); }),
              L"qcVideoFormat::NotFound: no further information provided");
    qc_AcqStringHelper::BadVal bad(0x10005A04, L"Invalid value. Expected integer; read: \"x\"");
    // Raised from a copy on the heap, which no one here deletes after the call. The text given to
    // the constructor takes the place of the standard phrase.
    EXPECT_EQ(thrownText([&] { (new qc_AcqStringHelper::BadVal(bad))->raise(); }),
              L"qc_AcqStringHelper::BadVal: Invalid value. Expected integer; read: \"x\"");
}

}  // namespace

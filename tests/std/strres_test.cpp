// String-resource files, tables and the current language.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <tqx/platform/eventlog.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/strres.h>

#include "tempdir.h"
#include "tests/std/thrown.h"

namespace {

using tqx::test::TempDir;
namespace tp = tqx::platform;

// The file format, written from its description (independently of the reader).
std::string u16(unsigned v) {
    // Low byte first: u16(0x0409) gives the bytes 09 04. The braces build a string of exactly two
    // characters, so zero bytes are kept.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string u32(unsigned v) {
    return u16(v & 0xFFFF) + u16(v >> 16);
}
// Builds a 12-byte header (magic, version, reserved word, count), then 8 bytes per text (id,
// length, offset), then the texts without terminators. Lengths count UTF-16 units and offsets
// count bytes from the start of the file: with two texts the first begins at 12 + 2 * 8 = 28. The
// map keeps the ids in ascending order, which the reader demands.
std::string tableFile(const std::map<unsigned, std::u16string>& texts) {
    std::string head = "TQXS" + u16(1) + u16(0) + u32(static_cast<unsigned>(texts.size()));
    std::string body;
    const unsigned start = 12 + 8 * static_cast<unsigned>(texts.size());
    for (const auto& [id, text] : texts) {
        head += u16(id) + u16(static_cast<unsigned>(text.size())) +
                u32(start + static_cast<unsigned>(body.size()));
        for (char16_t c : text) body += u16(c);
    }
    return head + body;
}

std::unique_ptr<qc_StringTable> parse(const std::string& bytes) {
    return qc_StringTable::parse(reinterpret_cast<const q_UInt8*>(bytes.data()), bytes.size());
}

TEST(StringTableFile, ReadsItsTextsByIdAndDecodesUtf16) {
    const auto t =
        parse(tableFile({{7, u"seven"}, {1000, u"\u00d6ffnen \U0001D11E"}, {1001, u""}}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 3u);
    EXPECT_EQ(*t->find(7), L"seven");
    // The text has 9 UTF-16 units in the file and 8 characters here, because wchar_t holds a full
    // code point on this platform.
    EXPECT_EQ(*t->find(1000), L"\u00d6ffnen \U0001D11E") << "a surrogate pair is one character";
    EXPECT_EQ(*t->find(1001), L"");
    EXPECT_EQ(t->find(8), nullptr);
    ASSERT_TRUE(parse(tableFile({})));
}

TEST(StringTableFile, RefusesABadImageWhole) {
    const std::string good = tableFile({{1, u"ab"}, {2, u"cd"}});
    // Overwrites bytes in a copy without changing its length, so a case breaks just the field it
    // names. good is 36 bytes long: entries at 12 and 20, texts at 28 and 32.
    auto with = [&](std::size_t at, const std::string& bytes) {
        std::string f = good;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    // Two counts test the size sum: 3 makes header and entries 36 bytes, the whole file, so they
    // run over the texts at 28; 0xFFFFFFFF would make 12 + 8 * count wrap to 4 in 32 bits and seem
    // to fit. Offset 35 plus the 4 bytes of "ab" gives 39, past the end. An equal id is refused as
    // well as a lower one.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header cut", good.substr(0, 11)},
        {"text cut", good.substr(0, good.size() - 1)},
        {"magic", with(0, "TQXT")},
        {"version", with(4, u16(2))},
        {"reserved", with(6, u16(1))},
        {"count beyond the file", with(8, u32(3))},
        {"count in billions", with(8, u32(0xFFFFFFFFu))},
        {"text inside the entry table", with(12 + 4, u32(12))},
        {"text beyond the end", with(12 + 4, u32(static_cast<unsigned>(good.size()) - 1))},
        {"offset in billions", with(12 + 4, u32(0xFFFFFFF0u))},
        {"length beyond the end", with(12 + 2, u16(0xFFFF))},
        {"ids not ascending", with(12 + 8, u16(1))},
        {"ids descending", with(12, u16(3))},
        {"unpaired surrogate", with(28, u16(0xD800))},
        {"lone low surrogate", with(30, u16(0xDC00))},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse(c.bytes)) << c.what;
    EXPECT_TRUE(parse(good));
}

// Event reports of the table, collected through the event-log sink.
std::mutex gEventsLock;
std::vector<tp::EventRecord> gEvents;
void collect(const tp::EventRecord& r) {
    std::lock_guard<std::mutex> g(gEventsLock);
    gEvents.push_back(r);
}

class StringTable : public ::testing::Test {
  protected:
    void SetUp() override {
        // The language is process-wide, so it is saved here and put back in TearDown. Setting it
        // before the sink and clearing the records last starts the test with an empty list.
        saved_ = qf_stringLanguage();
        qf_setStringLanguage(0x0409);
        tp::setEventSink(&collect);
        std::lock_guard<std::mutex> g(gEventsLock);
        gEvents.clear();
    }
    void TearDown() override {
        tp::setEventSink(nullptr);
        if (saved_ != 0) qf_setStringLanguage(saved_);
    }
    // Hands over the records gathered since the last call and empties the list, so a second call
    // shows just what came after. The other fields must be the same in each report.
    std::vector<std::wstring> events() {
        std::lock_guard<std::mutex> g(gEventsLock);
        std::vector<std::wstring> texts;
        for (const auto& e : gEvents) {
            EXPECT_EQ(e.source, L"Norvane");
            EXPECT_EQ(e.type, tp::kEventError);
            EXPECT_EQ(e.category, 0);
            EXPECT_EQ(e.eventId, 0u);
            texts.push_back(e.text);
        }
        gEvents.clear();
        return texts;
    }
    std::wstring load(qcDictionary& table, q_UInt32 id, q_Int32 capacity = 64) {
        // At least one element, so that data() points at storage even for capacity 0. The #
        // filling proves that the terminator checked below was written by the call.
        std::vector<wchar_t> buffer(static_cast<std::size_t>(std::max(capacity, 1)), L'#');
        q_UInt16 language = 0;
        const q_Int32 n = qf_loadString(&table, id, buffer.data(), capacity, &language);
        EXPECT_EQ(language, qf_stringLanguage());
        if (n == 0) return L"(none)";
        EXPECT_EQ(buffer[static_cast<std::size_t>(n)], L'\0');
        return std::wstring(buffer.data(), static_cast<std::size_t>(n));
    }
    q_UInt16 saved_ = 0;
    TempDir dir_;
};

TEST_F(StringTable, FirstRangeHoldingTheIdServesIt) {
    // A range's file is its folder, base name, language abbreviation and .dll, here aENU.dll; the
    // content is the table format built above.
    dir_.write("aENU.dll", tableFile({{60, u"first"}}));
    dir_.write("bENU.dll", tableFile({{60, u"second"}, {150, u"only b"}}));
    qcDictionary table;
    qf_addStringResourceRange(&table, dir_.wpath().c_str(), L"a", 0, 99);
    qf_addStringResourceRange(&table, dir_.wpath().c_str(), L"b", 50, 199);
    EXPECT_EQ(load(table, 60), L"first");
    EXPECT_EQ(load(table, 150), L"only b");
    EXPECT_EQ(load(table, 70), L"(none)") << "the first range holds 70 but has no such text";
    EXPECT_EQ(load(table, 500), L"(none)") << "no range";
    // The low 16 bits of this id are 60, so a lookup that cut it to 16 bits would wrongly find
    // "first".
    EXPECT_EQ(load(table, 0x10000 + 60), L"(none)") << "no range holds the full id";
    EXPECT_TRUE(events().empty());
}

TEST_F(StringTable, TextIsCutToTheBuffer) {
    dir_.write("cENU.dll", tableFile({{1, u"abcdef"}}));
    qcDictionary table;
    qf_addStringResourceRange(&table, dir_.wpath().c_str(), L"c", 0, 10);
    // The capacity counts the terminator: 4 leaves room for three characters, and 1 for none.
    EXPECT_EQ(load(table, 1, 4), L"abc");
    EXPECT_EQ(load(table, 1, 1), L"(none)");
    EXPECT_EQ(load(table, 1, 0), L"(none)");
    EXPECT_EQ(qf_loadString(&table, 1, nullptr, 10, nullptr), 0);
}

TEST_F(StringTable, LanguageChangeLoadsTheRangeAgainAndFallsBackToEnglish) {
    dir_.write("dENU.dll", tableFile({{1, u"english"}}));
    qcDictionary table;
    qf_addStringResourceRange(&table, dir_.wpath().c_str(), L"d", 0, 10);
    EXPECT_EQ(load(table, 1), L"english");
    EXPECT_EQ(table.ranges()[0].language, 0x0409);
    dir_.write("dDEU.dll", tableFile({{1, u"deutsch"}}));
    EXPECT_EQ(load(table, 1), L"english") << "loaded again only after a language change";
    qf_setStringLanguage(0x0407);
    EXPECT_EQ(qf_stringLanguageAbbreviation(), L"DEU");
    EXPECT_EQ(load(table, 1), L"deutsch");
    qf_setStringLanguage(0x040C);  // French: no file, English is the fallback
    // The German library is loaded at this point, and the English file takes its place rather than
    // leaving it.
    EXPECT_EQ(load(table, 1), L"english");
    EXPECT_TRUE(events().empty());
}

TEST_F(StringTable, MissingFileIsReportedOncePerAttemptAndThePreviousLibraryStays) {
    qcDictionary table;
    qf_addStringResourceRange(&table, dir_.wpath().c_str(), L"e", 0, 10);
    EXPECT_EQ(load(table, 1), L"(none)");
    const std::wstring enu = dir_.wpath() + L"/eENU.dll";
    EXPECT_EQ(events(), std::vector<std::wstring>{L"Can't load string resources: " + enu});
    EXPECT_EQ(load(table, 1), L"(none)");
    EXPECT_TRUE(events().empty()) << "the failed load recorded the language";

    dir_.write("eENU.dll", tableFile({{1, u"english"}}));
    // A language change is what makes the range try its files again. There is no eDEU.dll, so the
    // new eENU.dll serves as fallback.
    qf_setStringLanguage(0x0407);
    EXPECT_EQ(load(table, 1), L"english");
    EXPECT_TRUE(events().empty());
    ::unlink(dir_.file("eENU.dll").c_str());
    qf_setStringLanguage(0x0409);
    EXPECT_EQ(load(table, 1), L"english") << "a failed load keeps the range's previous library";
    EXPECT_EQ(events().size(), 1u);

    // Without a folder the path of the last attempt is the bare file name.
    qcDictionary bare;
    qf_addStringResourceRange(&bare, nullptr, L"tqx-none", 0, 10);
    EXPECT_EQ(load(bare, 1), L"(none)");
    EXPECT_EQ(events(), std::vector<std::wstring>{L"Can't load string resources: tqx-noneENU.dll"});
}

TEST_F(StringTable, LyingFileIsRefusedAndReported) {
    std::string bytes = tableFile({{1, u"text"}});
    // Takes off the last UTF-16 unit, so the entry's length reaches 2 bytes past the end.
    dir_.write("fENU.dll", bytes.substr(0, bytes.size() - 2));
    qcDictionary table;
    qf_addStringResourceRange(&table, dir_.wpath().c_str(), L"f", 0, 10);
    EXPECT_EQ(load(table, 1), L"(none)");
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(StringTable, PipesAndFilesOthersMayWriteArePassedOverAndNamedOnce) {
    dir_.write("gENU.dll", tableFile({{1, u"others may change this"}}));
    ASSERT_EQ(::chmod(dir_.file("gENU.dll").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(dir_.file("hENU.dll").c_str(), 0644), 0);  // opening it would wait
    const struct {
        const wchar_t* base;
        std::string why;
    } cases[] = {{L"g", "it may be written by other users"},
                 {L"h", "it is a pipe, not a regular file"}};
    for (const auto& c : cases) {
        qcDictionary table;
        qf_addStringResourceRange(&table, dir_.wpath().c_str(), c.base, 0, 10);
        EXPECT_EQ(load(table, 1), L"(none)");
        const std::wstring file = dir_.wpath() + L"/" + c.base + L"ENU.dll";
        EXPECT_EQ(events(), std::vector<std::wstring>{L"Can't load string resources: " + file});
        const std::string said =
            "TQX: file \"" + std::string(file.begin(), file.end()) + "\" skipped: " + c.why + "\n";
        ::testing::internal::CaptureStderr();
        qf_reportStringResourceSkips();
        // The new language makes the range try again. gDEU.dll and hDEU.dll don't exist, so the
        // same ENU file is skipped a second time; the capture spans both report calls, and said
        // must appear once.
        qf_setStringLanguage(0x0407);
        EXPECT_EQ(load(table, 1), L"(none)");  // the same skip again: reported once
        qf_setStringLanguage(0x0409);
        qf_reportStringResourceSkips();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), said);
        events();
    }
}

TEST_F(StringTable, BadArgumentsAreRefused) {
    qcDictionary table;
    // A base name must be a bare file name: null, empty, and names with a slash or backslash are
    // refused. The cast gives the list one element type, which nullptr alone would not.
    for (const wchar_t* base : {static_cast<const wchar_t*>(nullptr), L"", L"a/b", L"..\\x"})
        EXPECT_THROW(qf_addStringResourceRange(&table, nullptr, base, 0, 1),
                     qcDictionary::BadParams);
    EXPECT_THROW(qf_addStringResourceModule(&table, nullptr, nullptr, 0, 1),
                 qcDictionary::BadParams)
        << "no module and no base name";
    // Refused calls leave no half-made range behind.
    EXPECT_TRUE(table.ranges().empty());
    tqx::test::expectThrows<qcDictionary::BadParams>(
        [&] { qf_setStringLanguage(0x7FFF); },
        [&](const qcDictionary::BadParams& e) { EXPECT_EQ(e.code(), 0x1000000Cu); });
    EXPECT_EQ(qf_stringLanguage(), 0x0409);
    EXPECT_EQ(qf_stringLanguageAbbreviation(), L"ENU");
}

TEST_F(StringTable, ModuleRangeTakesTheModulesFolderAndName) {
    // The address of this static lies in the test program, so moduleContaining() finds that
    // program as the module.
    static const int anchor = 0;
    qcDictionary table;
    qf_addStringResourceModule(&table, tp::moduleContaining(&anchor), nullptr, 5, 9);
    qf_addStringResourceModule(&table, tp::moduleContaining(&anchor), L"own", 0, 1);
    const auto ranges = table.ranges();
    ASSERT_EQ(ranges.size(), 2u);
    const std::string exe = tp::moduleFileName(tp::moduleContaining(&anchor));
    const std::string folder = exe.substr(0, exe.rfind('/'));
    EXPECT_EQ(ranges[0].directory, std::wstring(folder.begin(), folder.end()));
    // With no base name given, the program's own file name is used, so renaming the test program
    // breaks this line. "own" is kept as given.
    EXPECT_EQ(ranges[0].baseName, L"tqx_std_tests");
    EXPECT_EQ(ranges[0].firstId, 5u);
    EXPECT_EQ(ranges[0].lastId, 9u);
    EXPECT_EQ(ranges[1].baseName, L"own");
}

}  // namespace

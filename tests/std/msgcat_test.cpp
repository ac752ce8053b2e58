// Message modules and literals, in this process and in child processes that choose their
// language and search path at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include <tqx/std/console/conwin.h>
#include <tqx/std/msgcat.h>
#include <tqx/std/strres.h>

#include "child.h"
#include "tempdir.h"

namespace {

using tqx::test::ChildOptions;
using tqx::test::runChild;
using tqx::test::TempDir;
using tqx::test::testProgram;

// Gives the low 16 bits of v as two bytes, low byte first: 1000 (0x03E8) becomes E8 03. The braces
// build a string of exactly two characters, so zero bytes count and u16(0) still adds two.
std::string u16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
// A resource file with one ASCII text, written from the format's description.
std::string oneTextFile(unsigned id, const std::string& text) {
    // The header takes 12 bytes: four letters and four 16-bit values, the third of which, at byte
    // 8, is the entry count.
    std::string f = "TQXS" + u16(1) + u16(0) + u16(1) + u16(0);
    // The single entry takes 8 more bytes, so the text starts at byte 20, the value stored here.
    // The length counts characters, not bytes.
    f += u16(id) + u16(static_cast<unsigned>(text.size())) + u16(20) + u16(0);
    for (char c : text) f += u16(static_cast<unsigned char>(c));
    return f;
}

// The prefix is matched with its case, so NRVstd is merely cut to five characters. It is dropped
// before the cut: nrvabcdefg gives abcde, not ab.
TEST(MessageModule, ShortNameDropsThePrefixAndKeepsFiveCharacters) {
    const struct {
        const wchar_t* name;
        const wchar_t* shortName;
    } cases[] = {{L"nrvstd", L"std"},       {L"abcdefgh", L"abcde"}, {L"nrv", L""},
                 {L"nrvabcdefg", L"abcde"}, {L"NRVstd", L"NRVst"},   {L"nr", L"nr"}};
    for (const auto& c : cases) EXPECT_STREQ(qcMessageModule(c.name).shortName(), c.shortName);
}

// Literals of a module whose files lie in a temporary folder named by NORVANE_SYSTEM_PATH.
class Literals : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* v = std::getenv("NORVANE_SYSTEM_PATH");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (v) saved_ = v;
        // Kept apart from saved_ so that TearDown can tell an unset variable from an empty one.
        hadPath_ = v != nullptr;
        ::setenv("NORVANE_SYSTEM_PATH", dir_.path().c_str(), 1);
        // The string language outlasts a test, so the old one is kept for TearDown.
        language_ = qf_stringLanguage();
        qf_setStringLanguage(0x0409);
    }
    void TearDown() override {
        if (hadPath_)
            ::setenv("NORVANE_SYSTEM_PATH", saved_.c_str(), 1);
        else
            ::unsetenv("NORVANE_SYSTEM_PATH");
        if (language_ != 0) qf_setStringLanguage(language_);
    }
    TempDir dir_;
    std::string saved_;
    bool hadPath_ = false;
    q_UInt16 language_ = 0;
};

TEST_F(Literals, FallbackWithSuffixStaysWhenNothingLoads) {
    qcMessageModule module(L"nrvstd");  // not the library's module object: no folder of its own
    qcStringLiteral failed(1001, &module, L"Open transcript file failed.", true);
    const std::wstring expected = L"Open transcript file failed. [std1001]";
    // A literal has no language until text() is first called. Even a failed load records the
    // language it was tried for, hence 0x0409 below.
    EXPECT_EQ(failed.language(), qcStringLiteral::kNoLanguage);
    EXPECT_EQ(failed.text(), expected);
    EXPECT_EQ(failed.text(), expected) << "after a failed load";
    EXPECT_EQ(failed.language(), 0x0409);
}

TEST_F(Literals, LongFallbackIsCutToTheCapacity) {
    qcMessageModule module(L"nrvabc");
    const std::wstring fallback(1100, L'x');
    qcStringLiteral plain(1, &module, fallback.c_str());
    // A text holds at most 1023 characters, so the last 77 of the 1100 are dropped.
    EXPECT_EQ(std::wstring(plain.text()), std::wstring(1023, L'x'));
    qcStringLiteral suffixed(1, &module, fallback.c_str(), true);
    const std::wstring text = suffixed.text();
    EXPECT_EQ(text.size(), 1023u);
    // The suffix stays whole: its 7 characters are taken off the fallback, which leaves 1016.
    EXPECT_EQ(text, std::wstring(1023 - 7, L'x') + L" [abc1]");
}

TEST_F(Literals, TranslationReplacesTheFallbackAndKeepsTheSuffix) {
    dir_.write("nrvtstENU.dll", oneTextFile(5, "translated"));
    qcMessageModule module(L"nrvtst");
    qcStringLiteral literal(5, &module, L"fallback", true);
    EXPECT_EQ(std::wstring(literal.text()), L"translated [tst5]");
    EXPECT_EQ(literal.language(), 0x0409);
    // The file loads but has no entry 6, so this literal shows its fallback.
    qcStringLiteral missing(6, &module, L"fallback");
    EXPECT_EQ(std::wstring(missing.text()), L"fallback");

    dir_.write("nrvtstDEU.dll", oneTextFile(5, std::string(1100, 'y')));
    // The same literal is asked again: its text was loaded for another language, so text() loads
    // anew, now from the DEU file.
    qf_setStringLanguage(0x0407);
    EXPECT_EQ(std::wstring(literal.text()), std::wstring(1023 - 7, L'y') + L" [tst5]");
    EXPECT_EQ(literal.language(), 0x0407);
}

TEST_F(Literals, ClosedModuleKeepsItsLiteralsTexts) {
    dir_.write("nrvtstENU.dll", oneTextFile(5, "translated"));
    qcMessageModule module(L"nrvtst");
    qcStringLiteral literal(5, &module, L"fallback");
    EXPECT_EQ(std::wstring(literal.text()), L"translated");
    // Closing takes the table away, but a literal that already has its text for the current
    // language keeps it. One first asked afterwards finds no table and gives its fallback.
    module.close();
    EXPECT_EQ(module.resourceTable(), nullptr);
    EXPECT_EQ(std::wstring(literal.text()), L"translated");
    qcStringLiteral fresh(5, &module, L"fallback");
    EXPECT_EQ(std::wstring(fresh.text()), L"fallback");
}

// The temporary folder stays empty here, so NORVANE_SYSTEM_PATH supplies none of these texts.
TEST_F(Literals, LibraryModuleReadsTheFilesBesideTheLibrary) {
    // The build writes nrvstdENU.dll and nrvstdDEU.dll beside libtqx.so.
    qcStringLiteral title(1000, qf_conWinMessageModule(), L"fallback");
    qcStringLiteral failed(1001, qf_conWinMessageModule(), L"fallback", true);
    EXPECT_EQ(std::wstring(title.text()), L"Set Transcript File");
    EXPECT_EQ(std::wstring(failed.text()), L"Open transcript file failed. [std1001]");
    qf_setStringLanguage(0x0407);
    EXPECT_EQ(std::wstring(title.text()), L"Mitschriftdatei festlegen");
    EXPECT_EQ(std::wstring(failed.text()),
              L"\u00d6ffnen der Mitschriftdatei fehlgeschlagen. [std1001]");
}

// Child processes: the language comes from the environment at start-up, the files from a
// temporary NORVANE_SYSTEM_PATH.
ChildOptions german(const TempDir& dir) {
    ChildOptions o;
    // LC_ALL and LC_MESSAGES take precedence over LANG, so either one, if inherited, could
    // override the German setting.
    o.unset = {"LC_ALL", "LC_MESSAGES", "NORVANE_PATH"};
    // The search path must stay the last entry: the pipe test appends a second folder through
    // env.back().
    o.env = {"LANG=de_DE.UTF-8", "NORVANE_SYSTEM_PATH=" + dir.path()};
    return o;
}

TEST(ResourceFilesInAChild, GermanUserWithOnlyEnglishGetsEnglishWithoutAReport) {
    TempDir dir;
    dir.write("nrvstdENU.dll", oneTextFile(1000, "english from the path"));
    const auto r = runChild(testProgram("strres_child"), {"table"}, german(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    // The German file is missing, so the English one is used. No event line may appear, since
    // falling back is not a failure.
    EXPECT_EQ(r.out, "language: DEU\n1000: english from the path\n1000: english from the path\n");
}

TEST(ResourceFilesInAChild, NoFileGivesOneReportPerAttemptNamingTheEnglishFile) {
    TempDir dir;
    // With neither language's file on the path there is one event for two lookups, and it names
    // the English file although German was wanted.
    const auto r = runChild(testProgram("strres_child"), {"table"}, german(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "language: DEU\nevent: Can't load string resources: nrvstdENU.dll\n"
              "1000: (none)\n1000: (none)\n");
}

TEST(ResourceFilesInAChild, APipeNamedLikeTheFileNeitherBlocksNorHidesTheNextFolder) {
    TempDir first, second;
    // Opening a pipe for reading blocks until a writer comes, and none ever does here.
    ASSERT_EQ(::mkfifo(first.file("nrvstdENU.dll").c_str(), 0644), 0);
    second.write("nrvstdENU.dll", oneTextFile(1000, "english from the second folder"));
    ChildOptions options = german(first);
    options.env.back() += ";" + second.path();
    options.quietSeconds = 10;  // a pipe opened for reading would wait for ever
    const auto r = runChild(testProgram("strres_child"), {"table"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "language: DEU\n1000: english from the second folder\n"
              "1000: english from the second folder\n");
}

TEST(ResourceFilesInAChild, TruncatedOrLyingFilesAreRefused) {
    const std::string good = oneTextFile(1000, "text");
    std::string lying = good;
    // This is the low byte of the count, so 1 becomes 127: the entries alone would need 127 * 8 =
    // 1016 bytes, but the whole file has 28.
    lying[8] = '\x7F';  // an entry count far beyond the file
    // Both languages get a bad file, since a good English one would hide the refusal of the German
    // one. The truncated pair lacks half of the last character (27 of 28 bytes) and everything
    // after the header (12 bytes).
    const struct {
        const char* what;
        std::string deu, enu;
    } cases[] = {{"truncated", good.substr(0, good.size() - 1), good.substr(0, 12)},
                 {"lying", lying, lying}};
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("nrvstdDEU.dll", c.deu);
        dir.write("nrvstdENU.dll", c.enu);
        const auto r = runChild(testProgram("strres_child"), {"table"}, german(dir));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "language: DEU\nevent: Can't load string resources: nrvstdENU.dll\n"
                  "1000: (none)\n1000: (none)\n")
            << c.what;
    }
}

TEST(ResourceFilesInAChild, LiteralAskedAfterTheModulesExitStepGivesItsFallback) {
    TempDir dir;
    const auto r = runChild(testProgram("strres_child"), {"literal"}, german(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares just what main printed before the first exit line. The expected literal is split
    // after \x96 because the following f letters would otherwise be read as more hex digits.
    EXPECT_EQ(r.out.substr(0, r.out.find("exit ")),
              "language: DEU\nmain: Mitschriftdatei festlegen\n"
              "main: \xC3\x96"
              "ffnen der Mitschriftdatei fehlgeschlagen. [std1001]\n");
    // Every step from the service's close on (the module's, the channels', the kernel's) asks
    // again: the library's files are gone for it, so the fallback shows.
    EXPECT_NE(r.out.find("exit string resources closed: Set Transcript File\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("exit console window module closed: Set Transcript File\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("exit kernel stop: Set Transcript File\n"), std::string::npos);
    // Searches from the first closing step on. The check above that this step was printed matters,
    // because a search starting at npos finds nothing and would pass.
    EXPECT_EQ(r.out.find("Mitschriftdatei festlegen", r.out.find("exit string resources")),
              std::string::npos);
}

}  // namespace

/*
 * Checks how the default language is chosen from the environment and how a language id becomes a
 * three-letter abbreviation. The table test sets LC_ALL, LC_MESSAGES and LANG for each case, asks
 * for the id and feeds that id to the abbreviation lookup. As the environment belongs to the whole
 * process, a fixture saves the variables first and restores them afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include <tqx/platform/locale.h>

namespace tp = tqx::platform;

namespace {

// Sets the three locale variables for one case and restores them afterwards.
class LocaleVariables : public ::testing::Test {
  protected:
    // The index into this array is also the index into saved_ and the first argument of set, so
    // the order matters to the calls in the test.
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            // The value is copied because a later setenv may invalidate the pointer. An unset
            // variable is kept apart from an empty one, so TearDown can unset it again.
            const char* v = ::getenv(kNames[i]);
            saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    static void set(int i, const char* value) {
        if (value)
            ::setenv(kNames[i], value, 1);
        else
            ::unsetenv(kNames[i]);
    }
    std::optional<std::string> saved_[3];
};

TEST_F(LocaleVariables, FirstSetVariablePicksARowOfTheTable) {
    const struct {
        const char *all, *messages, *lang;
        q_UInt16 id;
        const wchar_t* abbreviation;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0x0409, L"ENU"},
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407, L"DEU"},
        {nullptr, "de_CH.UTF-8", "fr_FR", 0x0807, L"DES"},
        {"fr_CA", "de_DE", "de_DE", 0x0C0C, L"FRC"},
        {"", "", "en_GB.utf8", 0x0809, L"ENG"},  // empty counts as unset
        {nullptr, nullptr, "de", 0x0407, L"DEU"},
        {nullptr, nullptr, "DE_at@euro", 0x0C07, L"DEA"},
        {nullptr, nullptr, "de_BR", 0x0407, L"DEU"},  // other territory: the language's row
        {nullptr, nullptr, "pt_BR", 0x0416, L"PTB"},
        {nullptr, nullptr, "C", 0x0409, L"ENU"},
        {nullptr, nullptr, "POSIX", 0x0409, L"ENU"},
        {nullptr, nullptr, "xx_YY", 0x0409, L"ENU"},
        {nullptr, nullptr, "../../etc/passwd", 0x0409, L"ENU"},
        {nullptr, nullptr, "deu", 0x0409, L"ENU"},
    };
    // The language must be worked out anew on each call, since the variables change between cases.
    // For example, de_CH in LC_MESSAGES beats fr_FR in LANG and gives 0x0807.
    for (const auto& c : cases) {
        set(0, c.all);
        set(1, c.messages);
        set(2, c.lang);
        const q_UInt16 id = tp::userDefaultLanguage();
        EXPECT_EQ(id, c.id) << (c.lang ? c.lang : "(unset)");
        // Filled with question marks so that a missing letter or terminator shows up in the
        // comparison; three letters and the zero use all four places.
        wchar_t abbreviation[4] = {L'?', L'?', L'?', L'?'};
        ASSERT_TRUE(tp::languageAbbreviation(id, abbreviation));
        EXPECT_STREQ(abbreviation, c.abbreviation);
    }
}

TEST(LanguageAbbreviation, UnknownIdLeavesTheBufferAlone) {
    // The marker text must still be there after both refused ids.
    wchar_t out[4] = {L'x', 0, 0, 0};
    EXPECT_FALSE(tp::languageAbbreviation(0x7FFF, out));
    EXPECT_FALSE(tp::languageAbbreviation(0, out));
    EXPECT_STREQ(out, L"x");
}

}  // namespace

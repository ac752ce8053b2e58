/*
 * Turns the environment's locale text into a Windows language id, and an id into its three-letter
 * abbreviation, through one constant table scanned from the top. Both look-ups stop at the first
 * row that fits, so the order of rows decides the result. Neither keeps state between calls.
 */
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <tqx/platform/locale.h>

namespace tqx::platform {
namespace {

struct Language {
    const char* language;   // ISO 639-1
    const char* territory;  // ISO 3166-1; null: the language's row for any other territory
    q_UInt16 id;
    wchar_t abbreviation[4];
};

// For each language its territories first, then the row that serves its other territories.
constexpr Language kLanguages[] = {
    {"en", "US", 0x0409, L"ENU"},    {"en", "GB", 0x0809, L"ENG"},
    {"en", "AU", 0x0C09, L"ENA"},    {"en", "CA", 0x1009, L"ENC"},
    {"en", "NZ", 0x1409, L"ENZ"},    {"en", "IE", 0x1809, L"ENI"},
    {"en", nullptr, 0x0409, L"ENU"}, {"de", "DE", 0x0407, L"DEU"},
    {"de", "CH", 0x0807, L"DES"},    {"de", "AT", 0x0C07, L"DEA"},
    {"de", "LU", 0x1007, L"DEL"},    {"de", nullptr, 0x0407, L"DEU"},
    {"fr", "FR", 0x040C, L"FRA"},    {"fr", "BE", 0x080C, L"FRB"},
    {"fr", "CA", 0x0C0C, L"FRC"},    {"fr", "CH", 0x100C, L"FRS"},
    {"fr", nullptr, 0x040C, L"FRA"}, {"it", "CH", 0x0810, L"ITS"},
    {"it", nullptr, 0x0410, L"ITA"}, {"es", "MX", 0x080A, L"ESM"},
    {"es", nullptr, 0x0C0A, L"ESN"}, {"pt", "BR", 0x0416, L"PTB"},
    {"pt", nullptr, 0x0816, L"PTG"}, {"nl", "BE", 0x0813, L"NLB"},
    {"nl", nullptr, 0x0413, L"NLD"}, {"sv", nullptr, 0x041D, L"SVE"},
    {"da", nullptr, 0x0406, L"DAN"}, {"fi", nullptr, 0x040B, L"FIN"},
    {"nb", nullptr, 0x0414, L"NOR"}, {"no", nullptr, 0x0414, L"NOR"},
    {"pl", nullptr, 0x0415, L"PLK"}, {"cs", nullptr, 0x0405, L"CSY"},
    {"hu", nullptr, 0x040E, L"HUN"}, {"ru", nullptr, 0x0419, L"RUS"},
    {"tr", nullptr, 0x041F, L"TRK"}, {"ja", nullptr, 0x0411, L"JPN"},
    {"ko", nullptr, 0x0412, L"KOR"}, {"zh", "TW", 0x0404, L"CHT"},
    {"zh", "HK", 0x0C04, L"ZHH"},    {"zh", nullptr, 0x0804, L"CHS"},
};

// Compares the n characters at a, which need not end there, with the whole of b. The length test
// comes first, so the loop stays inside both; only ASCII letters are folded, whatever the C
// locale.
bool equalsFolded(const char* a, std::size_t n, const char* b) {
    if (std::strlen(b) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char d = b[i];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        if (c != d) return false;
    }
    return true;
}

}  // namespace

// For "de_AT.UTF-8" the language is "de" and the territory "AT": the DE and CH rows are passed
// over and AT gives 0x0C07. "de_BE" matches no territory and ends at the null row, 0x0407.
q_UInt16 userDefaultLanguage() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            // The first variable with text settles it, even if the table lacks its language:
            // LC_ALL=C gives English although LANG says de_DE.
            break;
        }
    }
    if (locale == nullptr) return kLanguageEnglishUS;
    // language[_TERRITORY][.codeset][@modifier]
    const std::size_t languageLength = std::strcspn(locale, "_.@");
    const char* territory = locale + languageLength;
    // Stays 0 without a "_", so "fr.UTF-8" matches no two-letter territory and reaches the null
    // row.
    std::size_t territoryLength = 0;
    if (*territory == '_') {
        ++territory;
        territoryLength = std::strcspn(territory, ".@");
    }
    for (const Language& row : kLanguages) {
        if (!equalsFolded(locale, languageLength, row.language)) continue;
        if (row.territory == nullptr || equalsFolded(territory, territoryLength, row.territory))
            return row.id;
    }
    return kLanguageEnglishUS;
}

bool languageAbbreviation(q_UInt16 language, wchar_t out[4]) {
    for (const Language& row : kLanguages) {
        // Several rows may share an id (0x0414 for "nb" and "no"); they carry the same
        // abbreviation, so the first will do.
        if (row.id != language) continue;
        for (int i = 0; i < 4; ++i) out[i] = row.abbreviation[i];
        return true;
    }
    return false;
}

}  // namespace tqx::platform

/*
 * Turns the compiler's run-time type names into normalized class names in Windows spelling. A
 * std::type_info name is demangled, re-spelled token by token and then normalized, in that order,
 * because the last step works on the spelling the second one produces. Stripping type keywords is
 * a separate step that edits the caller's string in place. No changing state is kept between
 * calls.
 */
#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <tqx/std/classname.h>

namespace {

// Erases every occurrence of `pattern`, searching again from the start after each change.
void eraseAll(std::string& s, std::string_view pattern, std::size_t offset, std::size_t count) {
    for (std::size_t at = s.find(pattern); at != std::string::npos; at = s.find(pattern)) {
        // The erased part must take at least one character of the match, or the loop would not
        // end. Starting over also catches what an erase brings together: with "> ", ">  >" becomes
        // "> >" and then ">>".
        s.erase(at + offset, count);
    }
}

bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

bool isIntegerWord(std::string_view w) {
    return w == "unsigned" || w == "signed" || w == "long" || w == "int" || w == "short" ||
           w == "char";
}

// The Windows spelling of a builtin integer type written with the words in `words`.
std::string windowsInteger(const std::string& words) {
    // Here `long` is 64 bits and the library's 32-bit types are `int`; there `long` is 32 bits
    // and the fixed-width 32-bit types are `long`.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMap{{
        {"int", "long"},
        {"unsigned int", "unsigned long"},
        {"long", "__int64"},
        {"unsigned long", "unsigned __int64"},
        {"long long", "__int64"},
        {"unsigned long long", "unsigned __int64"},
    }};
    for (const auto& [here, there] : kMap) {
        if (words == here) return std::string(there);
    }
    // The table matches whole spellings, so "short", "unsigned short" and "char" come back
    // unchanged; "unsigned short" becomes "wchar_t" later, in qf_normalizeClassName.
    return words;
}

}  // namespace

std::string qf_normalizeClassName(const char* runtimeName) {
    std::string s = runtimeName ? runtimeName : "";
    eraseAll(s, "class ", 0, 6);
    eraseAll(s, "> ", 1, 1);
    eraseAll(s, " __ptr64", 0, 8);
    for (std::size_t at = s.find("unsigned short"); at != std::string::npos;
         at = s.find("unsigned short")) {
        s.replace(at, 14, "wchar_t");
    }
    return s;
}

void qf_stripTypeKeywords(std::string& name) {
    static constexpr std::array<std::string_view, 3> kKeywords{"enum ", "union ", "struct "};
    static constexpr std::string_view kSeparators = " ,<>:*[]";
    for (std::string_view keyword : kKeywords) {
        for (std::size_t at = name.find(keyword); at != std::string::npos;
             at = name.find(keyword)) {
            // The first occurrence that does not start a token ends the handling of this keyword.
            if (at != 0 && kSeparators.find(name[at - 1]) == std::string_view::npos) break;
            // In "X<enum Y>" the keyword follows '<' and is erased, which leaves "X<Y>"; in
            // "myenum Y" it follows 'y' and stays.
            name.erase(at, keyword.size());
        }
    }
}

std::string qf_windowsTypeName(const char* demangledName) {
    std::string_view in = demangledName ? demangledName : "";
    std::string out;
    // Input blanks are skipped, so this puts one back where two words, or a pointer and a word,
    // would run together. "X<unsigned int, char*>" comes out as "X<unsigned long,char *>".
    auto separate = [&out] {
        if (!out.empty() && (isIdentChar(out.back()) || out.back() == '*' || out.back() == '&'))
            out += ' ';
    };
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        if (in.substr(i).starts_with("(anonymous namespace)")) {
            out += "`anonymous namespace'";
            i += std::strlen("(anonymous namespace)");
            continue;
        }
        if (isIdentChar(c)) {
            std::size_t end = i;
            while (end < in.size() && isIdentChar(in[end])) ++end;
            std::string word(in.substr(i, end - i));
            i = end;
            if (isIntegerWord(word)) {
                // Gather the whole builtin type: "unsigned long long" and the like.
                while (true) {
                    std::size_t j = i;
                    while (j < in.size() && in[j] == ' ') ++j;
                    std::size_t k = j;
                    while (k < in.size() && isIdentChar(in[k])) ++k;
                    // j and k only look ahead; i moves once the next word is accepted, so in "int
                    // const" the word "const" is left for the outer loop.
                    if (j == i || k == j || !isIntegerWord(in.substr(j, k - j))) break;
                    word += ' ';
                    word.append(in.substr(j, k - j));
                    i = k;
                }
                word = windowsInteger(word);
            } else if (word == "char16_t") {
                word = "wchar_t";
            }
            separate();
            out += word;
            continue;
        }
        if (c == '*' || c == '&') {
            // A second '*' gets its own blank too: "int**" becomes "long * *".
            if (!out.empty() && out.back() != ' ') out += ' ';
            out += c;
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string qf_normalizedClassName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free. name may point into it, so
    // demangled must live until the name has been converted. If demangling fails, the raw
    // type.name() goes through the same steps.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    const char* name = status == 0 && demangled ? demangled.get() : type.name();
    return qf_normalizeClassName(qf_windowsTypeName(name).c_str());
}

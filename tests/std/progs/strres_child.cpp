// Child process for the string-resource tests: the language chosen at start-up, texts of a
// table whose range has no folder (so only the search path serves it), and literals asked while
// the process exits. Writes its findings to standard output.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tqx/platform/eventlog.h>
#include <tqx/std/console/conwin.h>
#include <tqx/std/msgcat.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/strres.h>
#include <tqx/std/wtext.h>

namespace {

void say(const std::wstring& text) {
    std::string bytes;
    if (!qf_wideToUtf8(bytes, text + L"\n")) bytes = "(not UTF-8)\n";
    if (::write(1, bytes.data(), bytes.size()) < 0) std::_Exit(90);
}

void printEvent(const tqx::platform::EventRecord& r) {
    say(L"event: " + r.text);
}

// A literal made per request, as the console window makes its own.
std::wstring titleText() {
    qcStringLiteral title(1000, qf_conWinMessageModule(), L"Set Transcript File");
    return title.text();
}

void traceStep(const char* step) {
    std::wstring name;
    qf_stringToWide(name, step);
    say(L"exit " + name + L": " + titleText());
}

int tableScenario() {
    qcDictionary table;
    qf_addStringResourceRange(&table, nullptr, L"nrvstd", 0, 0xFFFF);
    for (int i = 0; i < 2; ++i) {
        wchar_t buffer[64];
        const q_Int32 n = qf_loadString(&table, 1000, buffer, 64, nullptr);
        say(n > 0 ? L"1000: " + std::wstring(buffer, static_cast<std::size_t>(n))
                  : L"1000: (none)");
    }
    return 0;
}

int literalScenario() {
    qcStringLiteral failed(1001, qf_conWinMessageModule(), L"Open transcript file failed.", true);
    say(L"main: " + titleText());
    say(L"main: " + std::wstring(failed.text()));
    tqx::startup::setTraceHook(&traceStep);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tqx::platform::setEventSink(&printEvent);
    say(L"language: " + qf_stringLanguageAbbreviation());
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "table") return tableScenario();
    if (scenario == "literal") return literalScenario();
    return 2;
}

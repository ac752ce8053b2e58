// The process main: decodes the narrow arguments as UTF-8, without touching the global locale,
// and runs the wide entry point.
#include <cstring>
#include <string>
#include <vector>

#include <tqx/entry/entry.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/wtext.h>

int main(int argc, char* argv[]) {
    std::vector<std::wstring> text(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        if (!qf_utf8ToWide(text[static_cast<std::size_t>(i)], arg)) {
            // Refused rather than guessed at: a mangled file name would be silent data loss.
            std::wstring name;
            const char* path = argc > 0 && argv[0] ? argv[0] : "";
            if (const char* slash = std::strrchr(path, '/')) path = slash + 1;
            if (!qf_utf8ToWide(name, path)) name = L"program";
            std::wstring index;
            qf_intToWString(index, i);
            qf_stdErrWrite(name + L": argument " + index + L" is not valid UTF-8 text\n");
            return 1;
        }
    }
    std::vector<wchar_t*> slots;
    slots.reserve(text.size() + 1);
    for (std::wstring& t : text) slots.push_back(t.data());
    slots.push_back(nullptr);
    return wmain(argc, slots.data());
}

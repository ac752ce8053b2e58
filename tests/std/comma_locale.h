// A numeric locale whose decimal point is a comma, for tests of locale-independent number text.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "tests/std/tempdir.h"

namespace tqx::test {

// Switches LC_NUMERIC to a locale with a decimal comma while it lives, and back afterwards. When
// none is installed, one is built from the system's locale sources into a folder of its own.
class CommaLocale {
  public:
    CommaLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
        for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_NUMERIC, n) != nullptr) {
                active_ = true;
                return;
            }
        }
        // The locale stays loaded once set; its files are no longer needed after.
        const TempDir folder;
        if (folder.path().empty()) return;
        built_ = folder.path();
        const std::string cmd =
            "localedef -i de_DE -f UTF-8 " + built_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != -1) {
            setenv("LOCPATH", built_.c_str(), 1);
            active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        }
    }
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (!built_.empty()) unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // False when no such locale could be had: the caller skips.
    bool active() const { return active_; }

  private:
    std::string saved_;
    std::string built_;
    bool active_ = false;
};

}  // namespace tqx::test

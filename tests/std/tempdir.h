// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tqx::test {

class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/tqx-test-XXXXXX";
        if (::mkdtemp(name) != nullptr) path_ = name;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::wstring wpath() const { return std::wstring(path_.begin(), path_.end()); }
    // The full name of a file in the folder (ASCII names).
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file of the folder (mode 0644 whatever the umask: the library refuses to load
    // files others may change) and answers its full name.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
        ::chmod(file(name).c_str(), 0644);
        return file(name);
    }

  private:
    std::string path_;
};

}  // namespace tqx::test

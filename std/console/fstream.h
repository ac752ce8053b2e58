// The library's file streams: standard file streams that open a file by a wide-character name
// (as UTF-8) and work through a 4096-element buffer of their own. The camera-configuration
// reader uses the narrow input stream, the console window's transcript the wide output stream,
// which writes its text as UTF-8 whatever the global locale.
#pragma once

#include <cstddef>
#include <fstream>
#include <ios>
#include <locale>
#include <memory>
#include <string>
#include <type_traits>

namespace tqx::console {

constexpr std::size_t kFileBufferSize = 4096;

// Holds the buffer; a base ahead of the file stream, so the buffer outlives the file buffer
// that uses it.
template <class C>
struct FileStreamBuffer {
    std::unique_ptr<C[]> buffer{new C[kFileBufferSize]};
};

// The file-system path of a wide file name; false for a name no file can have.
bool openPath(const std::wstring& name, std::string& path);

// The UTF-8 conversion the wide file streams write and read through.
std::locale utf8Locale();

}  // namespace tqx::console

template <class C>
class qcBasic_IFstream : private tqx::console::FileStreamBuffer<C>, public std::basic_ifstream<C> {
  public:
    qcBasic_IFstream() { install(); }
    explicit qcBasic_IFstream(const std::wstring& name,
                              std::ios_base::openmode mode = std::ios_base::in) {
        open(name, mode);
    }
    ~qcBasic_IFstream() override { this->close(); }

    void open(const std::wstring& name, std::ios_base::openmode mode = std::ios_base::in) {
        install();
        std::string path;
        if (!tqx::console::openPath(name, path)) {
            this->setstate(std::ios_base::failbit);
            return;
        }
        std::basic_ifstream<C>::open(path, mode | std::ios_base::in);
    }

  private:
    void install() {
        if constexpr (!std::is_same_v<C, char>) this->rdbuf()->pubimbue(tqx::console::utf8Locale());
        this->rdbuf()->pubsetbuf(this->buffer.get(), tqx::console::kFileBufferSize);
    }
};

template <class C>
class qcBasic_OFstream : private tqx::console::FileStreamBuffer<C>, public std::basic_ofstream<C> {
  public:
    qcBasic_OFstream() { install(); }
    explicit qcBasic_OFstream(const std::wstring& name,
                              std::ios_base::openmode mode = std::ios_base::out) {
        open(name, mode);
    }
    // Closing flushes what is buffered while the buffer still exists.
    ~qcBasic_OFstream() override { this->close(); }

    void open(const std::wstring& name, std::ios_base::openmode mode = std::ios_base::out) {
        install();
        std::string path;
        if (!tqx::console::openPath(name, path)) {
            this->setstate(std::ios_base::failbit);
            return;
        }
        std::basic_ofstream<C>::open(path, mode | std::ios_base::out);
    }

  private:
    void install() {
        if constexpr (!std::is_same_v<C, char>) this->rdbuf()->pubimbue(tqx::console::utf8Locale());
        this->rdbuf()->pubsetbuf(this->buffer.get(), tqx::console::kFileBufferSize);
    }
};

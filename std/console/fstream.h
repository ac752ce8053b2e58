/// \file
/// The library's file streams: standard file streams that open a file by a wide-character name
/// (as UTF-8) and work through a 4096-element buffer of their own. The camera-configuration
/// reader uses the narrow input stream, the console window's transcript the wide output stream,
/// which writes its text as UTF-8 whatever the global locale.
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

/// Holds the buffer; a base ahead of the file stream, so the buffer outlives the file buffer
/// that uses it.
template <class C>
struct FileStreamBuffer {
    std::unique_ptr<C[]> buffer{new C[kFileBufferSize]};
};

/// The file-system path of a wide file name; false for a name no file can have.
bool openPath(const std::wstring& name, std::string& path);

/// Opens the file an output stream writes, under the rules a user's own output is written by
/// (tqx::platform::openOwnOutputFile: no link followed, no folder another user may change
/// without its sticky bit, no file there that is not the user's own regular file) and answers
/// in `path` the name that reaches what was opened, whatever its name names later, and in
/// `*held` its descriptor, which closeHeld closes once the stream has opened it. False when it
/// is refused or cannot be opened.
bool openOutputPath(const std::wstring& name, std::string& path, int* held);
void closeHeld(int held);

/// The UTF-8 conversion the wide file streams write and read through.
std::locale utf8Locale();

/// A standard file stream of type Stream that opens by wide name, always adding the mode Always,
/// and works through its own buffer. An output stream opens its file only as openOutputPath
/// allows: a name it refuses leaves the stream in the fail state, its file untouched.
template <class C, class Stream, std::ios_base::openmode Always>
class FileStream : private FileStreamBuffer<C>, public Stream {
  public:
    FileStream() { install(); }
    explicit FileStream(const std::wstring& name, std::ios_base::openmode mode = Always) {
        open(name, mode);
    }
    /// Closing flushes what is buffered while the buffer still exists.
    ~FileStream() override { this->close(); }

    void open(const std::wstring& name, std::ios_base::openmode mode = Always) {
        install();
        std::string path;
        if constexpr (Always == std::ios_base::out) {
            int held = -1;
            if (!openOutputPath(name, path, &held)) {
                this->setstate(std::ios_base::failbit);
                return;
            }
            Stream::open(path, mode | Always);
            closeHeld(held);
        } else {
            if (!openPath(name, path)) {
                this->setstate(std::ios_base::failbit);
                return;
            }
            Stream::open(path, mode | Always);
        }
    }

  private:
    void install() {
        if constexpr (!std::is_same_v<C, char>) this->rdbuf()->pubimbue(utf8Locale());
        this->rdbuf()->pubsetbuf(this->buffer.get(), kFileBufferSize);
    }
};

}  // namespace tqx::console

/// An input file stream of C (char or wchar_t) that opens a file by its wide-character name (as
/// UTF-8) and reads through a 4096-element buffer of its own; a wide one reads UTF-8 text. Made
/// by the program, `qcBasic_IFstream<char> in(L"name.ccf")`, and read as a std::basic_ifstream
/// (a name no file can have sets failbit). The camera-configuration reader reads through it.
template <class C>
class qcBasic_IFstream
    : public tqx::console::FileStream<C, std::basic_ifstream<C>, std::ios_base::in> {
  public:
    using tqx::console::FileStream<C, std::basic_ifstream<C>, std::ios_base::in>::FileStream;
};

/// An output file stream of C (char or wchar_t) that opens a file by its wide-character name (as
/// UTF-8) and writes through a 4096-element buffer of its own; a wide one writes UTF-8 whatever
/// the global locale. Made by the program and written as a std::basic_ofstream; closing (and
/// destruction) flushes. The console window's transcript writes through it.
template <class C>
class qcBasic_OFstream
    : public tqx::console::FileStream<C, std::basic_ofstream<C>, std::ios_base::out> {
  public:
    using tqx::console::FileStream<C, std::basic_ofstream<C>, std::ios_base::out>::FileStream;
};

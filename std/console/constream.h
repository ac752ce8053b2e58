/// \file
/// Console output channels: the two process-wide wide output streams the library and the
/// application write text to. A channel writes UTF-8 to the process's standard output (or, for
/// the debugging channel, standard error); when that stream fails, the channel moves to a console
/// window of its own for good.
///
/// Each channel serialises its writers with its own lock, so text of several threads never
/// overruns the channel's buffer; the stream's formatting state (width, flags) is still shared by
/// its users, as for any stream. The transcript has a lock of its own, the only one the window's
/// thread takes: a writer holding the channel's lock waits for that thread. A channel retired at
/// exit stays usable: later text goes straight to the standard stream, unbuffered.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <tqx/std/types.h>

class qc_ConWin;
class qcConStream;

/// The channel's stream buffer: gathers up to 100 characters, then passes them on.
class qc_ConBuf : public std::wstreambuf {
  public:
    static constexpr int kSize = 100;

    explicit qc_ConBuf(qcConStream* channel);
    ~qc_ConBuf() override;  ///< passes on what it still holds

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const wchar_t* text, std::streamsize count) override;
    int sync() override;

  private:
    friend class qcConStream;
    void passOn();  ///< with the channel's lock held

    qcConStream* channel_;
    wchar_t area_[kSize];
    int used_ = 0;
};

/// A console output channel: a wide stream that writes UTF-8 to standard output (standard error for
/// the debugging channel), moving to a console window when that stream fails.
class qcConStream : public std::wostream {
  public:
    /// Where a channel's text goes while it has no window: UTF-8 bytes; false when the stream
    /// failed.
    using Sink = std::function<bool(std::string_view)>;

    /// Flag bits.
    ///@{
    static constexpr q_UInt32 kShowModeMask = 3;
    static constexpr q_UInt32 kToWindow = 4;     ///< send the output to a console window
    static constexpr q_UInt32 kOpenAtStart = 8;  ///< open the window at construction
    ///@}

    /// The sink defaults to the standard output stream.
    qcConStream(const std::wstring& title, q_Int32 width, q_Int32 height, q_Int32 x, q_Int32 y,
                q_UInt32 flags, q_Int32 textLimit, Sink sink = Sink());
    ~qcConStream() override;

    qcConStream(const qcConStream&) = delete;
    qcConStream& operator=(const qcConStream&) = delete;

    /// Passes text on to the window or the standard stream; a count of 0 takes the text as
    /// zero-terminated.
    void write(const wchar_t* text, q_Int32 count);
    using std::wostream::write;

    void openWindow();
    void closeWindow();

    /// The stream that receives a copy of everything the channel passes on (not owned), or null.
    /// Setting it waits until no write uses the previous one.
    std::wostream* transcript() const;
    void setTranscript(std::wostream* transcript);

    /// The window, or null while the channel writes to its standard stream.
    qc_ConWin* window() const;
    q_UInt32 flags() const;

    /// The at-exit step of a process-wide channel: passes on what is buffered and takes the window
    /// down; from then on text goes to the standard stream directly and the object stays valid.
    void retire();
    bool retired() const;

  private:
    friend class qc_ConBuf;
    void writeLocked(const wchar_t* text, std::size_t count);
    bool toStandardStream(const wchar_t* text, std::size_t count);

    mutable std::recursive_mutex lock_;
    std::unique_ptr<qc_ConBuf> buffer_;
    std::unique_ptr<qc_ConWin> window_;
    q_UInt32 closing_ = 0;
    mutable std::mutex transcriptLock_;  ///< after lock_, never the other way
    std::wostream* transcript_ = nullptr;
    q_UInt32 flags_;
    std::wstring title_;
    q_Int32 width_, height_, x_, y_;
    q_Int32 textLimit_;
    q_UInt32 opened_ = 0;
    bool retired_ = false;
    Sink sink_;
};

/// The standard output channel ("Norvane Standard Output") and the debugging output channel
/// ("Norvane Debugging Output", to standard error), created on first use.
std::wostream& qf_conStdOut();
std::wostream& qf_conDebugOut();

/// Writes text to the debugging channel and flushes it.
void qf_conDebugWrite(std::wstring_view text);

/// \file
/// The console window a channel moves to when its standard stream fails: a top-level window
/// filled by a read-only multi-line edit control that shows the channel's text, with a menu for a
/// transcript file, copying, selecting and clearing, and help on F1. Each window runs its own
/// message loop on a library thread of its own, so it stays responsive while the application
/// computes; the text stays below a character limit by dropping the oldest lines 25 at a time.
///
/// Locks: the channel calls write() under its own lock, and write() waits for the window's thread
/// (each edit step is a sent message). The window's thread therefore never takes the channel's
/// lock: it reads and sets the channel's transcript, which has a lock of its own that no one
/// holds while waiting for a window.
#pragma once

#include <atomic>
#include <string>

#include <tqx/platform/window.h>
#include <tqx/std/except/except.h>
#include <tqx/std/resource.h>
#include <tqx/std/thread.h>
#include <tqx/std/types.h>

class qcConStream;
class qcMessageModule;
template <class C>
class qcBasic_OFstream;

/// The console window a channel moves to when its standard stream fails: a read-only text view with
/// a menu for a transcript, copying and clearing.
class qc_ConWin {
  public:
    /// The window's error family (0x10000D00). The window itself never raises it: a window whose
    /// thread cannot start drops what it is given.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    /// The console window could not be made; only ever raised when received.
    class CantCreateWindow : public Errors {
        qmDeclareException(CantCreateWindow)
    };

    /// The range of the text limit, in characters.
    ///@{
    static constexpr q_Int32 kMinTextLimit = 3000;
    static constexpr q_Int32 kMaxTextLimit = 25000;
    ///@}
    /// The child id of the edit control.
    static constexpr q_UInt64 kEditId = 101;
    /// Menu commands.
    enum : q_UInt64 {
        kSetTranscript = 2,
        kEndTranscript = 3,
        kCopy = 4,
        kSelectAll = 5,
        kClearBuffer = 6
    };
    /// The help context F1 opens.
    static constexpr q_UInt64 kHelpContext = 602000;

    /// Returns once the window exists, or at once without one when its thread cannot start.
    /// Positions and sizes of -32768 let the system choose. Flags bits 0 and 1 pick the show mode
    /// (both or neither: normal; bit 0: minimised; bit 1: maximised). The text limit is clamped
    /// to 3000..25000 characters.
    qc_ConWin(qcConStream* owner, const std::wstring& title, q_Int32 x, q_Int32 y, q_Int32 width,
              q_Int32 height, q_UInt32 flags, tqx::platform::Font font, q_Int32 textLimit);
    /// Ends the window's thread and waits for it; deletes the transcript (taking it from the
    /// channel first, which holds it without owning it).
    ~qc_ConWin();

    qc_ConWin(const qc_ConWin&) = delete;
    qc_ConWin& operator=(const qc_ConWin&) = delete;

    /// Appends text (count characters), each line feed shown as carriage return and line feed;
    /// nothing happens without an edit control or while the window closes.
    void write(const wchar_t* text, q_Int32 count);
    /// The channel's output has ended: Close in the window menu is enabled (once, unless closing).
    void allowClose();

    /// What the edit control shows (empty without one).
    std::wstring text() const;
    /// The top-level window and its edit control (null: none).
    ///@{
    tqx::platform::Window window() const { return window_.load(); }
    tqx::platform::Window edit() const { return edit_.load(); }
    ///@}
    /// What the window was made with: title, position, size, flags and clamped text limit.
    ///@{
    const std::wstring& title() const { return title_; }
    q_Int32 x() const { return x_; }
    q_Int32 y() const { return y_; }
    q_Int32 width() const { return width_; }
    q_Int32 height() const { return height_; }
    q_UInt32 flags() const { return flags_; }
    q_Int32 textLimit() const { return textLimit_; }
    ///@}
    /// Whether allowClose was called.
    bool outputEnded() const { return outputEnded_.load() != 0; }
    /// Whether the help file was opened (and is to be closed with the window).
    bool helpOpen() const { return helpOpen_.load() != 0; }
    /// The channel the window shows.
    qcConStream* owner() const { return owner_; }
    /// The font it was made with.
    tqx::platform::Font font() const { return font_; }

  private:
    friend struct qc_ConWinAccess;

    /// Removes the oldest lines (25, else 1, else everything) and answers the characters removed.
    q_Int32 trim();
    void catchUpScrolling();
    void setTranscriptFile();
    void endTranscript();

    std::atomic<bool> scrollPending_{false};
    std::atomic<tqx::platform::Window> window_{nullptr};
    std::atomic<tqx::platform::Window> edit_{nullptr};
    std::atomic<q_UInt32> closing_{0};
    std::atomic<q_UInt32> outputEnded_{0};
    q_UInt32 flags_;
    q_Int32 textLimit_;
    tqx::platform::Font font_;
    std::atomic<q_UInt32> helpOpen_{0};
    qcConStream* owner_;
    qcBasic_OFstream<wchar_t>* transcript_ = nullptr;  ///< owned; used on the window's thread
    qcThreadID thread_;
    qcEvent ready_{true, false};
    std::wstring title_;
    q_Int32 x_, y_, width_, height_;
};

/// The console window's message module "nrvstd": its texts are the window's dialog title (1000)
/// and its failure text (1001). It stays valid after its at-exit step, which only closes it.
qcMessageModule* qf_conWinMessageModule();
/// The help file the window opens on F1 ("krelcnsl.hlp"); empty after the at-exit step.
std::wstring qf_conWinHelpFile();

/// Window procedure, edit procedure and thread function of the window.
///@{
q_Int64 qf_conWinWndProc(tqx::platform::Window window, q_UInt32 message, q_UInt64 wParam,
                         q_Int64 lParam);
q_Int64 qf_conWinEditProc(tqx::platform::Window window, q_UInt32 message, q_UInt64 wParam,
                          q_Int64 lParam);
void qf_conWinThread(void* window);
///@}

// The console window a channel moves to when its standard stream fails. This is the window's
// stand-in until the window manager's model exists: it keeps the text it is given (below its
// text limit, dropping the oldest lines) and the settings it was opened with, behind the same
// interface the channel uses.
#pragma once

#include <mutex>
#include <string>

#include "std/except/except.h"
#include "std/types.h"

class qcConStream;
class qcMessageModule;

class qc_ConWin {
  public:
    // The window's error family (0x10000D00). The window itself never raises it: a window whose
    // thread cannot start drops what it is given.
    class Errors : public qcException {
      public:
        int archive(qcArchive& a) override;
    };
    class CantCreateWindow : public Errors {
        qmDeclareException(CantCreateWindow);
    };

    // Positions and sizes of -32768 let the system choose. The text limit is clamped to
    // 3000..25000 characters.
    qc_ConWin(qcConStream* owner, const std::wstring& title, q_Int32 x, q_Int32 y, q_Int32 width,
              q_Int32 height, q_UInt32 flags, q_Int32 font, q_Int32 textLimit);
    ~qc_ConWin();

    qc_ConWin(const qc_ConWin&) = delete;
    qc_ConWin& operator=(const qc_ConWin&) = delete;

    // Appends text (count characters).
    void write(const wchar_t* text, q_Int32 count);
    // The channel's output has ended: the window may now be closed by the user.
    void allowClose();

    std::wstring text() const;
    const std::wstring& title() const { return title_; }
    q_Int32 x() const { return x_; }
    q_Int32 y() const { return y_; }
    q_Int32 width() const { return width_; }
    q_Int32 height() const { return height_; }
    q_UInt32 flags() const { return flags_; }
    q_Int32 textLimit() const { return textLimit_; }
    bool outputEnded() const;
    qcConStream* owner() const { return owner_; }
    q_Int32 font() const { return font_; }

  private:
    mutable std::mutex lock_;
    qcConStream* owner_;
    std::wstring title_;
    q_Int32 x_, y_, width_, height_;
    q_UInt32 flags_;
    q_Int32 font_;
    q_Int32 textLimit_;
    bool outputEnded_ = false;
    std::wstring text_;
};

// The console window's message module "nrvstd": its texts are the window's dialog title (1000)
// and its failure text (1001). It stays valid after its at-exit step, which only closes it.
qcMessageModule* qf_conWinMessageModule();
// The help file the window opens on F1 ("krelcnsl.hlp"); empty after the at-exit step.
std::wstring qf_conWinHelpFile();

// Start-up row: creates the message module, sets the help file name and registers
// qc_ConWin::CantCreateWindow; its at-exit step closes the module and clears the name.
void qf_initConsoleWindow();

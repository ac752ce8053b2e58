/// \file
/// The window manager, headless: window classes and windows with their procedures and extra
/// bytes, the thread message loop they run in, a multi-line edit control with the line semantics
/// of the system the library was designed against, menus with gray states, show states, fonts with
/// metrics that tests set, the help system (calls are recorded, not shown), the clipboard and the
/// common file dialog (answered by whoever installed an answer).
///
/// A window belongs to the thread that created it; its procedure runs only there. A message sent
/// from another thread waits in that thread's queue of sent messages until the thread takes
/// messages (getMessage, peekMessage), which runs it while the sender waits; a sender whose
/// target window or thread goes away gets 0.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <tqx/platform/thread.h>
#include <tqx/platform/types.h>

namespace tqx::platform {

using Window = void*;  ///< null: none
/// A menu or popup menu; null: none.
using Menu = void*;
/// A stock font from stockFont; null: none.
using Font = void*;
/// A window procedure: answers the message sent to the window.
using WindowProc = q_Int64 (*)(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);

/// Messages.
inline constexpr q_UInt32 kWmCreate = 0x0001;
/// Sent as a window is destroyed, to the window and then its children.
inline constexpr q_UInt32 kWmDestroy = 0x0002;
/// The size changed: wParam a kSize* kind, lParam the client width | height << 16 (16 bits each).
inline constexpr q_UInt32 kWmSize = 0x0005;
/// The window took the focus.
inline constexpr q_UInt32 kWmSetFocus = 0x0007;
/// wParam 0 stops redrawing, 1 resumes it.
inline constexpr q_UInt32 kWmSetRedraw = 0x000B;
inline constexpr q_UInt32 kWmGetText = 0x000D;  ///< wParam capacity, lParam wchar_t buffer
/// Answers the text's length in characters.
inline constexpr q_UInt32 kWmGetTextLength = 0x000E;
/// The window is asked to close; defWindowProc destroys it.
inline constexpr q_UInt32 kWmClose = 0x0010;
/// wParam the font.
inline constexpr q_UInt32 kWmSetFont = 0x0030;
/// Answers the window's font.
inline constexpr q_UInt32 kWmGetFont = 0x0031;
/// wParam the virtual key pressed.
inline constexpr q_UInt32 kWmKeyDown = 0x0100;
/// A menu or control command: wParam the command id.
inline constexpr q_UInt32 kWmCommand = 0x0111;
/// A system command: wParam a kSc* value.
inline constexpr q_UInt32 kWmSysCommand = 0x0112;
inline constexpr q_UInt32 kWmInitMenu = 0x0116;       ///< wParam the menu
inline constexpr q_UInt32 kWmInitMenuPopup = 0x0117;  ///< wParam the popup, lParam its position
/// An edit control copies its selection to the clipboard.
inline constexpr q_UInt32 kWmCopy = 0x0301;
// Edit-control messages.
inline constexpr q_UInt32 kEmGetSel = 0x00B0;      ///< wParam, lParam: q_UInt32* start, end or null
inline constexpr q_UInt32 kEmSetSel = 0x00B1;      ///< start (-1: none), end (-1: the end)
inline constexpr q_UInt32 kEmLineScroll = 0x00B6;  ///< lParam: lines to scroll down
/// Answers the number of lines.
inline constexpr q_UInt32 kEmGetLineCount = 0x00BA;
inline constexpr q_UInt32 kEmLineIndex = 0x00BB;   ///< line (-1: the caret's) -> its first index
inline constexpr q_UInt32 kEmLineLength = 0x00C1;  ///< character index -> its line's length
inline constexpr q_UInt32 kEmReplaceSel = 0x00C2;  ///< lParam: const wchar_t* text
/// Answers the first visible line's number.
inline constexpr q_UInt32 kEmGetFirstVisibleLine = 0x00CE;

/// System commands (WM_SYSCOMMAND wParam) and WM_SIZE kinds.
inline constexpr q_UInt64 kScMinimize = 0xF020;
/// Maximizes the window.
inline constexpr q_UInt64 kScMaximize = 0xF030;
/// Closes the window.
inline constexpr q_UInt64 kScClose = 0xF060;
/// Restores a minimized or maximized window.
inline constexpr q_UInt64 kScRestore = 0xF120;
/// WM_SIZE: the window was restored.
inline constexpr q_UInt64 kSizeRestored = 0;
/// WM_SIZE: the window was minimized.
inline constexpr q_UInt64 kSizeMinimized = 1;
/// WM_SIZE: the window was maximized.
inline constexpr q_UInt64 kSizeMaximized = 2;

/// Show commands.
inline constexpr int kSwHide = 0;
/// Shows and restores the window.
inline constexpr int kSwShowNormal = 1;
/// Shows the window minimized.
inline constexpr int kSwShowMinimized = 2;
/// Shows the window maximized.
inline constexpr int kSwShowMaximized = 3;
/// Shows the window in its current size.
inline constexpr int kSwShow = 5;
/// Minimizes the window.
inline constexpr int kSwMinimize = 6;
/// Restores a minimized or maximized window.
inline constexpr int kSwRestore = 9;

/// Styles.
inline constexpr q_UInt32 kCsVRedraw = 0x0001;
/// Redraw the whole window when its width changes.
inline constexpr q_UInt32 kCsHRedraw = 0x0002;
/// A top-level window with a caption, frame and system menu.
inline constexpr q_UInt32 kWsOverlappedWindow = 0x00CF0000;
/// A child window inside its parent.
inline constexpr q_UInt32 kWsChild = 0x40000000;
/// Visible from its creation.
inline constexpr q_UInt32 kWsVisible = 0x10000000;
/// A vertical scroll bar.
inline constexpr q_UInt32 kWsVScroll = 0x00200000;
/// A horizontal scroll bar.
inline constexpr q_UInt32 kWsHScroll = 0x00100000;
/// An edit control of several lines.
inline constexpr q_UInt32 kEsMultiline = 0x0004;
/// Scrolls down as text passes the last line.
inline constexpr q_UInt32 kEsAutoVScroll = 0x0040;
/// Scrolls sideways as text passes the right edge.
inline constexpr q_UInt32 kEsAutoHScroll = 0x0080;
/// Keeps the selection shown without the focus.
inline constexpr q_UInt32 kEsNoHideSel = 0x0100;
/// The user cannot change the text.
inline constexpr q_UInt32 kEsReadOnly = 0x0800;

/// A position or size the system chooses.
inline constexpr q_Int32 kUseDefault = -32768;

/// Menu item flags and states.
inline constexpr q_UInt32 kMfEnabled = 0x0000;
/// The item is gray and cannot be chosen.
inline constexpr q_UInt32 kMfGrayed = 0x0001;
/// The item opens a popup menu.
inline constexpr q_UInt32 kMfPopup = 0x0010;
/// A separator line.
inline constexpr q_UInt32 kMfSeparator = 0x0800;

/// The F1 key.
inline constexpr q_UInt32 kVkF1 = 0x70;

/// The edit class every process has, and the extra bytes of its windows.
inline constexpr const wchar_t* kEditClass = L"EDIT";
/// The extra bytes of every edit window.
inline constexpr q_Int32 kEditExtraBytes = 8;

/// A window class as registerClass takes it and classInfo answers it.
struct WindowClass {
    /// The name windows are created by.
    std::wstring name;
    /// The procedure of every window of the class.
    WindowProc procedure = nullptr;
    q_Int32 extraBytes = 0;  ///< per window, for windowPointer
    /// kCs* style bits.
    q_UInt32 style = 0;
    /// The icon's name; recorded only.
    std::wstring icon;
    /// The cursor's name; recorded only.
    std::wstring cursor;
};

/// lParam of WM_CREATE.
struct CreateStruct {
    /// createWindow's `param`.
    void* createParams;
    /// The parent window, or null.
    Window parent;
    /// The window's kWs* and kEs* style bits.
    q_UInt32 style;
    /// Position and size as createWindow took them.
    q_Int32 x, y, width, height;
};

/// Second and later registrations of a name fail (false) and change nothing.
bool registerClass(const WindowClass& windowClass);
/// The class registered under the name; false when none is.
bool classInfo(const std::wstring& name, WindowClass* windowClass);

/// Creates a window on the calling thread and runs its WM_CREATE there (a result of -1 destroys
/// it again: null). A child's `menuOrId` is its child id. kUseDefault (or any negative width) for x
/// lets the system choose the position, for width the size.
Window createWindow(q_UInt32 exStyle, const std::wstring& className, const std::wstring& title,
                    q_UInt32 style, q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height,
                    Window parent, Menu menuOrId, void* param);
/// Only on the window's own thread: WM_DESTROY to the window, then to its children.
bool destroyWindow(Window window);
/// True while the window exists.
bool isWindow(Window window);
/// The id of the thread that created the window; 0 for no window.
q_UInt32 windowThreadId(Window window);
/// The window's title; empty for no window.
std::wstring windowTitle(Window window);
/// The child of the window with that child id, or null.
Window childWindow(Window window, q_UInt64 id);

/// The pointer at `offset` of the window's extra bytes; an offset outside them gives null
/// (windowPointer) or false (setWindowPointer).
void* windowPointer(Window window, q_Int32 offset);
/// Stores the pointer at `offset` of the window's extra bytes; false outside them.
bool setWindowPointer(Window window, q_Int32 offset, void* pointer);

/// Runs the window's procedure and answers its result: at once on the window's own thread, else
/// through that thread's sent messages while the caller waits; 0 when the window or thread goes
/// away.
q_Int64 sendMessage(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);
/// Queues a message for the window's thread; false for no window or no queue.
bool postMessage(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);
/// Runs the procedure of the message's window; 0 for no window.
q_Int64 dispatchMessage(const Message& message);
/// Does nothing: there is no keyboard translation here.
void translateMessage(const Message& message);
/// Runs procedure on the message; 0 for a null procedure.
q_Int64 callWindowProc(WindowProc procedure, Window window, q_UInt32 message, q_UInt64 wParam,
                       q_Int64 lParam);
/// Size and system commands, closing; everything else answers 0.
q_Int64 defWindowProc(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);

/// Sets the window's position and size (a negative size becomes 0).
bool moveWindow(Window window, q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height, bool repaint);
/// Answers whether the window was visible before.
bool showWindow(Window window, int command);
/// True while the window is minimized.
bool isIconic(Window window);
/// True while the window is maximized.
bool isZoomed(Window window);
/// True while the window is shown.
bool isVisible(Window window);
/// A window's position and size, as windowRect answers them.
struct Rect {
    /// Position and size in pels.
    q_Int32 x, y, width, height;
};
/// The window's position and size; false for no window.
bool windowRect(Window window, Rect* rect);
/// The window's client size in pels; false for no window.
bool clientSize(Window window, q_Int32* width, q_Int32* height);
/// Sends WM_SETFOCUS to the window and answers it; null for no window.
Window setFocus(Window window);
/// Tests: the next first showing of a top-level window uses this command instead of the one
/// asked for (as a system may start a program minimised); -1 turns it off.
void setFirstShowOverride(int command);

/// Menus belong to the window they are given to and go with it.
Menu createMenu();
/// A new, empty popup menu, to append to a menu with kMfPopup.
Menu createPopupMenu();
/// With kMfPopup, `item` is the popup menu; with kMfSeparator the text is ignored.
bool appendMenu(Menu menu, q_UInt32 flags, q_UInt64 item, const std::wstring& text);
/// Searches the menu and its popups; answers the previous state (kMfEnabled or kMfGrayed), or -1
/// when no item has the id.
q_Int32 enableMenuItem(Menu menu, q_UInt64 id, q_UInt32 state);
/// kMfEnabled or kMfGrayed of the item with that id, searched as enableMenuItem searches; -1 for
/// none.
q_Int32 menuItemState(Menu menu, q_UInt64 id);
/// The text of the item with that id; empty for none.
std::wstring menuItemText(Menu menu, q_UInt64 id);
/// The window's menu, or null.
Menu windowMenu(Window window);
/// The window menu the system gives every top-level window: Restore, Minimize, Maximize, Close.
Menu systemMenu(Window window);

/// Fonts: stock fonts by number; their metrics are what tests set (default: height 16, external
/// leading 0).
inline constexpr int kAnsiFixedFont = 11;
/// A font's metrics in pels, as fontMetrics answers them.
struct FontMetrics {
    /// The height of a line of the font.
    q_Int32 height;
    /// The space between lines.
    q_Int32 externalLeading;
};
/// Stock font `id` (0 to 19), or null.
Font stockFont(int id);
/// The font's metrics (height 16, leading 0 until set); false for a null font.
bool fontMetrics(Font font, FontMetrics* metrics);
/// Sets the metrics the font answers from now on.
void setFontMetrics(Font font, const FontMetrics& metrics);

/// Help: calls are recorded; tests make them fail.
inline constexpr q_UInt32 kHelpContext = 0x0001;
/// Closes the help file.
inline constexpr q_UInt32 kHelpQuit = 0x0002;
/// One recorded help call: winHelp's arguments.
struct HelpCall {
    /// The window asking for help.
    Window window;
    /// The help file.
    std::wstring file;
    /// kHelpContext or kHelpQuit.
    q_UInt32 command;
    /// The command's data, such as the context number.
    q_UInt64 data;
};
/// Records the call; answers whether help is available (setHelpAvailable).
bool winHelp(Window window, const std::wstring& file, q_UInt32 command, q_UInt64 data);
/// The help calls recorded so far.
std::vector<HelpCall> helpCalls();
/// Forgets the recorded help calls.
void clearHelpCalls();
/// Whether later help calls succeed.
void setHelpAvailable(bool available);

/// The text last copied to the clipboard.
std::wstring clipboardText();

/// The common file dialog. The answer, installed by whoever plays the user (tests), runs on the
/// caller's thread and chooses a file name or cancels (false). The dialog refuses a name that does
/// not fit the buffer and, with kOfnPathMustExist, one whose folder does not exist.
inline constexpr q_UInt32 kOfnOverwritePrompt = 0x0002;
/// Hides the read-only check box.
inline constexpr q_UInt32 kOfnHideReadOnly = 0x0004;
/// Leaves the current folder as it was.
inline constexpr q_UInt32 kOfnNoChangeDir = 0x0008;
/// Refuses a name whose folder does not exist.
inline constexpr q_UInt32 kOfnPathMustExist = 0x0800;
/// A file dialog request: getOpenFileName takes it and fills its file names.
struct OpenFileName {
    /// The window that owns the dialog, or null.
    Window owner = nullptr;
    wchar_t* file = nullptr;  ///< in: initial name; out: the full name chosen
    /// Characters `file` holds, the ending zero included.
    q_UInt32 fileCapacity = 0;
    wchar_t* fileTitle = nullptr;  ///< out: the name without its folder
    /// Characters `fileTitle` holds, the ending zero included.
    q_UInt32 fileTitleCapacity = 0;
    /// The dialog's title.
    std::wstring title;
    /// kOfn* bits.
    q_UInt32 flags = 0;
};
/// Plays the user: sets *chosen and answers true, or answers false for cancel.
using FileDialogAnswer = std::function<bool(const OpenFileName& request, std::wstring* chosen)>;
/// Installs the answer every later dialog runs.
void setFileDialogAnswer(FileDialogAnswer answer);
/// Plays the user when the dialog, asked with kOfnOverwritePrompt, finds the name chosen already
/// there: true replaces it, false goes back (the dialog then answers false).
using OverwriteAnswer =
    std::function<bool(const OpenFileName& request, const std::wstring& chosen)>;
/// Installs the overwrite answer every later dialog runs; with none, a name that is there is
/// never taken under kOfnOverwritePrompt.
void setOverwriteAnswer(OverwriteAnswer answer);
/// Runs the installed answer and fills the request's names; false for cancel, a refused name or no
/// answer (a name already there, under kOfnOverwritePrompt, is refused unless the overwrite
/// answer says yes).
bool getOpenFileName(OpenFileName* request);

/// The user, for tests: picks a menu command the way a click does (WM_INITMENU, WM_INITMENUPOPUP
/// of its popup, then WM_COMMAND when the item is enabled after those; false otherwise), presses
/// a key, chooses a system command. Each waits until the window has handled it.
bool chooseMenuCommand(Window window, q_UInt64 id);
/// Sends WM_KEYDOWN with the key to the window and waits until it is handled.
void pressKey(Window window, q_UInt32 virtualKey);
/// Sends WM_SYSCOMMAND with the command to the window and waits until it is handled.
void systemCommand(Window window, q_UInt64 command);

}  // namespace tqx::platform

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

#include "platform/thread.h"
#include "platform/types.h"

namespace tqx::platform {

using Window = void*;  ///< null: none
using Menu = void*;
using Font = void*;
using WindowProc = q_Int64 (*)(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);

/// Messages.
inline constexpr q_UInt32 kWmCreate = 0x0001;
inline constexpr q_UInt32 kWmDestroy = 0x0002;
inline constexpr q_UInt32 kWmSize = 0x0005;
inline constexpr q_UInt32 kWmSetFocus = 0x0007;
inline constexpr q_UInt32 kWmSetRedraw = 0x000B;
inline constexpr q_UInt32 kWmGetText = 0x000D;  ///< wParam capacity, lParam wchar_t buffer
inline constexpr q_UInt32 kWmGetTextLength = 0x000E;
inline constexpr q_UInt32 kWmClose = 0x0010;
inline constexpr q_UInt32 kWmSetFont = 0x0030;
inline constexpr q_UInt32 kWmGetFont = 0x0031;
inline constexpr q_UInt32 kWmKeyDown = 0x0100;
inline constexpr q_UInt32 kWmCommand = 0x0111;
inline constexpr q_UInt32 kWmSysCommand = 0x0112;
inline constexpr q_UInt32 kWmInitMenu = 0x0116;       ///< wParam the menu
inline constexpr q_UInt32 kWmInitMenuPopup = 0x0117;  ///< wParam the popup, lParam its position
inline constexpr q_UInt32 kWmCopy = 0x0301;
// Edit-control messages.
inline constexpr q_UInt32 kEmGetSel = 0x00B0;      ///< wParam, lParam: q_UInt32* start, end or null
inline constexpr q_UInt32 kEmSetSel = 0x00B1;      ///< start (-1: none), end (-1: the end)
inline constexpr q_UInt32 kEmLineScroll = 0x00B6;  ///< lParam: lines to scroll down
inline constexpr q_UInt32 kEmGetLineCount = 0x00BA;
inline constexpr q_UInt32 kEmLineIndex = 0x00BB;   ///< line (-1: the caret's) -> its first index
inline constexpr q_UInt32 kEmLineLength = 0x00C1;  ///< character index -> its line's length
inline constexpr q_UInt32 kEmReplaceSel = 0x00C2;  ///< lParam: const wchar_t* text
inline constexpr q_UInt32 kEmGetFirstVisibleLine = 0x00CE;

/// System commands (WM_SYSCOMMAND wParam) and WM_SIZE kinds.
inline constexpr q_UInt64 kScMinimize = 0xF020;
inline constexpr q_UInt64 kScMaximize = 0xF030;
inline constexpr q_UInt64 kScClose = 0xF060;
inline constexpr q_UInt64 kScRestore = 0xF120;
inline constexpr q_UInt64 kSizeRestored = 0;
inline constexpr q_UInt64 kSizeMinimized = 1;
inline constexpr q_UInt64 kSizeMaximized = 2;

/// Show commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShowMinimized = 2;
inline constexpr int kSwShowMaximized = 3;
inline constexpr int kSwShow = 5;
inline constexpr int kSwMinimize = 6;
inline constexpr int kSwRestore = 9;

/// Styles.
inline constexpr q_UInt32 kCsVRedraw = 0x0001;
inline constexpr q_UInt32 kCsHRedraw = 0x0002;
inline constexpr q_UInt32 kWsOverlappedWindow = 0x00CF0000;
inline constexpr q_UInt32 kWsChild = 0x40000000;
inline constexpr q_UInt32 kWsVisible = 0x10000000;
inline constexpr q_UInt32 kWsVScroll = 0x00200000;
inline constexpr q_UInt32 kWsHScroll = 0x00100000;
inline constexpr q_UInt32 kEsMultiline = 0x0004;
inline constexpr q_UInt32 kEsAutoVScroll = 0x0040;
inline constexpr q_UInt32 kEsAutoHScroll = 0x0080;
inline constexpr q_UInt32 kEsNoHideSel = 0x0100;
inline constexpr q_UInt32 kEsReadOnly = 0x0800;

/// A position or size the system chooses.
inline constexpr q_Int32 kUseDefault = -32768;

/// Menu item flags and states.
inline constexpr q_UInt32 kMfEnabled = 0x0000;
inline constexpr q_UInt32 kMfGrayed = 0x0001;
inline constexpr q_UInt32 kMfPopup = 0x0010;
inline constexpr q_UInt32 kMfSeparator = 0x0800;

inline constexpr q_UInt32 kVkF1 = 0x70;

/// The edit class every process has, and the extra bytes of its windows.
inline constexpr const wchar_t* kEditClass = L"EDIT";
inline constexpr q_Int32 kEditExtraBytes = 8;

struct WindowClass {
    std::wstring name;
    WindowProc procedure = nullptr;
    q_Int32 extraBytes = 0;  ///< per window, for windowPointer
    q_UInt32 style = 0;
    std::wstring icon;
    std::wstring cursor;
};

/// lParam of WM_CREATE.
struct CreateStruct {
    void* createParams;
    Window parent;
    q_UInt32 style;
    q_Int32 x, y, width, height;
};

/// Second and later registrations of a name fail (false) and change nothing.
bool registerClass(const WindowClass& windowClass);
bool classInfo(const std::wstring& name, WindowClass* windowClass);

/// Creates a window on the calling thread and runs its WM_CREATE there (a result of -1 destroys
/// it again: null). A child's `menuOrId` is its child id. kUseDefault (or any negative width) for x
/// lets the system choose the position, for width the size.
Window createWindow(q_UInt32 exStyle, const std::wstring& className, const std::wstring& title,
                    q_UInt32 style, q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height,
                    Window parent, Menu menuOrId, void* param);
/// Only on the window's own thread: WM_DESTROY to the window, then to its children.
bool destroyWindow(Window window);
bool isWindow(Window window);
q_UInt32 windowThreadId(Window window);
std::wstring windowTitle(Window window);
Window childWindow(Window window, q_UInt64 id);

/// The pointer at `offset` of the window's extra bytes; an offset outside them gives null
/// (windowPointer) or false (setWindowPointer).
void* windowPointer(Window window, q_Int32 offset);
bool setWindowPointer(Window window, q_Int32 offset, void* pointer);

q_Int64 sendMessage(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);
bool postMessage(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);
q_Int64 dispatchMessage(const Message& message);
void translateMessage(const Message& message);
q_Int64 callWindowProc(WindowProc procedure, Window window, q_UInt32 message, q_UInt64 wParam,
                       q_Int64 lParam);
/// Size and system commands, closing; everything else answers 0.
q_Int64 defWindowProc(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);

bool moveWindow(Window window, q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height, bool repaint);
/// Answers whether the window was visible before.
bool showWindow(Window window, int command);
bool isIconic(Window window);
bool isZoomed(Window window);
bool isVisible(Window window);
struct Rect {
    q_Int32 x, y, width, height;
};
bool windowRect(Window window, Rect* rect);
bool clientSize(Window window, q_Int32* width, q_Int32* height);
Window setFocus(Window window);
/// Tests: the next first showing of a top-level window uses this command instead of the one
/// asked for (as a system may start a program minimised); -1 turns it off.
void setFirstShowOverride(int command);

/// Menus belong to the window they are given to and go with it.
Menu createMenu();
Menu createPopupMenu();
/// With kMfPopup, `item` is the popup menu; with kMfSeparator the text is ignored.
bool appendMenu(Menu menu, q_UInt32 flags, q_UInt64 item, const std::wstring& text);
/// Searches the menu and its popups; answers the previous state (kMfEnabled or kMfGrayed), or -1
/// when no item has the id.
q_Int32 enableMenuItem(Menu menu, q_UInt64 id, q_UInt32 state);
q_Int32 menuItemState(Menu menu, q_UInt64 id);
std::wstring menuItemText(Menu menu, q_UInt64 id);
Menu windowMenu(Window window);
/// The window menu the system gives every top-level window: Restore, Minimize, Maximize, Close.
Menu systemMenu(Window window);

/// Fonts: stock fonts by number; their metrics are what tests set (default: height 16, external
/// leading 0).
inline constexpr int kAnsiFixedFont = 11;
struct FontMetrics {
    q_Int32 height;
    q_Int32 externalLeading;
};
Font stockFont(int id);
bool fontMetrics(Font font, FontMetrics* metrics);
void setFontMetrics(Font font, const FontMetrics& metrics);

/// Help: calls are recorded; tests make them fail.
inline constexpr q_UInt32 kHelpContext = 0x0001;
inline constexpr q_UInt32 kHelpQuit = 0x0002;
struct HelpCall {
    Window window;
    std::wstring file;
    q_UInt32 command;
    q_UInt64 data;
};
bool winHelp(Window window, const std::wstring& file, q_UInt32 command, q_UInt64 data);
std::vector<HelpCall> helpCalls();
void clearHelpCalls();
void setHelpAvailable(bool available);

std::wstring clipboardText();

/// The common file dialog. The answer, installed by whoever plays the user (tests), runs on the
/// caller's thread and chooses a file name or cancels (false). The dialog refuses a name that does
/// not fit the buffer and, with kOfnPathMustExist, one whose folder does not exist.
inline constexpr q_UInt32 kOfnOverwritePrompt = 0x0002;
inline constexpr q_UInt32 kOfnHideReadOnly = 0x0004;
inline constexpr q_UInt32 kOfnNoChangeDir = 0x0008;
inline constexpr q_UInt32 kOfnPathMustExist = 0x0800;
struct OpenFileName {
    Window owner = nullptr;
    wchar_t* file = nullptr;  ///< in: initial name; out: the full name chosen
    q_UInt32 fileCapacity = 0;
    wchar_t* fileTitle = nullptr;  ///< out: the name without its folder
    q_UInt32 fileTitleCapacity = 0;
    std::wstring title;
    q_UInt32 flags = 0;
};
using FileDialogAnswer = std::function<bool(const OpenFileName& request, std::wstring* chosen)>;
void setFileDialogAnswer(FileDialogAnswer answer);
bool getOpenFileName(OpenFileName* request);

/// The user, for tests: picks a menu command the way a click does (WM_INITMENU, WM_INITMENUPOPUP
/// of its popup, then WM_COMMAND when the item is enabled after those; false otherwise), presses
/// a key, chooses a system command. Each waits until the window has handled it.
bool chooseMenuCommand(Window window, q_UInt64 id);
void pressKey(Window window, q_UInt32 virtualKey);
void systemCommand(Window window, q_UInt64 command);

}  // namespace tqx::platform

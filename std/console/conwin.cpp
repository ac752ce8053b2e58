/*
 * Shows a channel's text in a read-only edit control inside a window that runs on a thread of its
 * own. The constructor starts the thread and waits until it reports or ends; the thread then
 * handles messages until the destructor posts a quit message. Writers reach the control through
 * sendMessage and so wait for the window's thread, which therefore must not wait for a lock a
 * writer holds. Old text is trimmed from the top to respect the limit. The menu can also start a
 * transcript file, which the window owns and the channel writes to.
 */
#include <algorithm>
#include <mutex>

#include <tqx/platform/module.h>
#include <tqx/platform/msgbox.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/console/conwin.h>
#include <tqx/std/console/fstream.h>
#include <tqx/std/msgcat.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/wtext.h>

namespace tp = tqx::platform;

// ---- Process-wide data of the unit -----------------------------------------------------------

namespace {

// Never freed: the at-exit step runs while the channels' windows still live, and they may
// still ask for a text or for help.
qcMessageModule* gModule = nullptr;
std::atomic<bool> gHelpFileSet{false};

void closeConsoleWindowUnit() {
    gHelpFileSet.store(false);
    if (gModule) gModule->close();
    tqx::startup::trace("console window module closed");
}

// The edit superclass: the EDIT class's own procedure and the offset of the window pointer
// behind its extra bytes, noted once when the first window registers the superclass.
std::once_flag gEditSuperOnce;
tp::WindowProc gEditProc = nullptr;
q_Int32 gEditOffset = 0;
constexpr const wchar_t* kEditSuperClass = L"EditWindowSuper";

struct MenuEntry {
    const wchar_t* popup;
    q_UInt64 id;  // 0: a separator
    const wchar_t* text;
    q_UInt32 state;
};
constexpr MenuEntry kMenu[] = {
    {L"&File", qc_ConWin::kSetTranscript, L"&Set Transcript File...", tp::kMfEnabled},
    {L"&File", qc_ConWin::kEndTranscript, L"&End Transcript", tp::kMfGrayed},
    {L"&Edit", qc_ConWin::kCopy, L"&Copy", tp::kMfEnabled},
    {L"&Edit", qc_ConWin::kSelectAll, L"Select &All", tp::kMfEnabled},
    {L"&Edit", 0, L"", tp::kMfEnabled},
    {L"&Edit", qc_ConWin::kClearBuffer, L"Clear Buffer", tp::kMfEnabled},
};

// The menu "QC_CONWINMENU".
tp::Menu loadWindowMenu() {
    // Entries of one popup must be adjacent in kMenu, because a change of popup text ends the
    // current popup. The first "&Edit" entry attaches the finished "&File" popup to the bar; the
    // last popup has no successor and is attached after the loop.
    tp::Menu bar = tp::createMenu();
    std::wstring current;
    tp::Menu popup = nullptr;
    for (const MenuEntry& e : kMenu) {
        if (e.popup != current) {
            if (popup)
                tp::appendMenu(bar, tp::kMfPopup, reinterpret_cast<std::uintptr_t>(popup), current);
            popup = tp::createPopupMenu();
            current = e.popup;
        }
        if (e.id == 0) {
            tp::appendMenu(popup, tp::kMfSeparator, 0, L"");
        } else {
            tp::appendMenu(popup, e.state, e.id, e.text);
        }
    }
    tp::appendMenu(bar, tp::kMfPopup, reinterpret_cast<std::uintptr_t>(popup), current);
    return bar;
}

std::wstring windowClassName() {
    // "TextWindowClass%d" of the program's module handle, as %d prints it.
    const auto handle = reinterpret_cast<std::uintptr_t>(tp::programModule());
    // Only the low 32 bits count, read as signed: a handle of 0x140000000 gives
    // "TextWindowClass1073741824", and one with bit 31 set gives a negative number.
    return L"TextWindowClass" +
           std::to_wstring(static_cast<q_Int32>(static_cast<q_UInt32>(handle)));
}

qc_ConWin* windowOf(tp::Window window) {
    return static_cast<qc_ConWin*>(tp::windowPointer(window, 0));
}

q_Int64 send(tp::Window window, q_UInt32 message, q_UInt64 wParam = 0, q_Int64 lParam = 0) {
    return tp::sendMessage(window, message, wParam, lParam);
}

struct ThreadStart {
    qc_ConWin* window;
    std::wstring title;
    q_Int32 x, y, width, height;
    q_UInt32 flags;
};

}  // namespace

// The window's private state for its procedures and thread.
struct qc_ConWinAccess {
    static void created(qc_ConWin& w, tp::Window window) { w.window_.store(window); }
    static void setEdit(qc_ConWin& w, tp::Window edit) { w.edit_.store(edit); }
    static void closing(qc_ConWin& w) { w.closing_.store(1); }
    static std::atomic<q_UInt32>& helpOpen(qc_ConWin& w) { return w.helpOpen_; }
    static void signalReady(qc_ConWin& w) { w.ready_.set(); }
    static void catchUp(qc_ConWin& w) { w.catchUpScrolling(); }
    static void setTranscriptFile(qc_ConWin& w) { w.setTranscriptFile(); }
    static void endTranscript(qc_ConWin& w) { w.endTranscript(); }
};

qcMessageModule* qf_conWinMessageModule() {
    return gModule;
}

std::wstring qf_conWinHelpFile() {
    return gHelpFileSet.load() ? L"krelcnsl.hlp" : L"";
}

void qf_initConsoleWindow() {
    if (gModule == nullptr) gModule = new qcMessageModule(L"nrvstd");
    gHelpFileSet.store(true);
    qf_registerPersistentClass<qc_ConWin::CantCreateWindow>();
    tqx::startup::registerAtExit(&closeConsoleWindowUnit);
}

// ---- The window ------------------------------------------------------------------------------

qc_ConWin::qc_ConWin(qcConStream* owner, const std::wstring& title, q_Int32 x, q_Int32 y,
                     q_Int32 width, q_Int32 height, q_UInt32 flags, tp::Font font,
                     q_Int32 textLimit)
    : flags_(flags),
      textLimit_(std::clamp(textLimit, kMinTextLimit, kMaxTextLimit)),
      font_(font),
      owner_(owner),
      title_(title),
      x_(x),
      y_(y),
      width_(width),
      height_(height) {
    // The thread copies this from the constructor's stack, so the constructor must not return
    // before ready_ is set or the thread has ended.
    ThreadStart start{this, title, x, y, width, height, flags};
    try {
        thread_ = qcThreadID::create(&qf_conWinThread, &start);
    } catch (const qcThreadID::CreateFailed&) {
        return;  // no window: every write is dropped
    }
    // Not a resource wait: a break signal of the creating thread must not leave the window's
    // thread with a constructor that has gone. A thread that ends without running also ends it.
    const tp::Handle waits[2] = {ready_.handle(), thread_.record()->threadHandle};
    tp::waitForAny(waits, 2, tp::kInfinite);
}

qc_ConWin::~qc_ConWin() {
    if (thread_) {
        // A window has to be destroyed by the thread that created it, so that thread is told to
        // leave its message loop and do it. The wait must come before transcript_ is touched here,
        // since the menu commands change it on that thread.
        tp::postThreadMessage(thread_.id(), tp::kWmQuit, 0, 0);
        thread_.waitForEnd();
    }
    if (transcript_) {
        // The channel must not keep writing to a stream that goes now.
        if (owner_->transcript() == transcript_) owner_->setTranscript(nullptr);
        delete transcript_;
    }
    thread_ = qcThreadID();
}

void qf_conWinThread(void* argument) {
    const ThreadStart start = *static_cast<const ThreadStart*>(argument);
    qc_ConWin& self = *start.window;
    const std::wstring className = windowClassName();
    tp::WindowClass windowClass{
        className,        &qf_conWinWndProc, 12, tp::kCsHRedraw | tp::kCsVRedraw,
        L"qc_ConWinIcon", L"arrow"};
    tp::registerClass(windowClass);  // a second registration fails harmlessly
    tp::Window window =
        tp::createWindow(0, className, start.title, tp::kWsOverlappedWindow, start.x, start.y,
                         start.width, start.height, nullptr, loadWindowMenu(), &self);
    if (window == nullptr) {
        qc_ConWinAccess::signalReady(self);
        return;
    }
    tp::enableMenuItem(tp::systemMenu(window), tp::kScClose, tp::kMfGrayed);
    const q_UInt32 mode = start.flags & 3;
    const int show = mode == 1   ? tp::kSwShowMinimized
                     : mode == 2 ? tp::kSwShowMaximized
                                 : tp::kSwShowNormal;
    tp::showWindow(window, show);
    // The system can apply the process's own start-up show state to the first show call, which may
    // leave the window minimized although a normal one was asked for.
    if (show == tp::kSwShowNormal && tp::isIconic(window)) tp::showWindow(window, tp::kSwRestore);
    // The handle must be stored before the signal: once the constructor returns, write uses
    // window_ to ask whether the window is minimized.
    qc_ConWinAccess::created(self, window);
    qc_ConWinAccess::signalReady(self);

    tp::Message message;
    while (tp::getMessage(&message)) {
        tp::translateMessage(message);
        tp::dispatchMessage(message);
    }
    tp::destroyWindow(window);
    qc_ConWinAccess::created(self, nullptr);
}

q_Int64 qf_conWinWndProc(tp::Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam) {
    qc_ConWin* self = windowOf(window);
    switch (message) {
        case tp::kWmCreate: {
            self =
                static_cast<qc_ConWin*>(reinterpret_cast<tp::CreateStruct*>(lParam)->createParams);
            tp::setWindowPointer(window, 0, self);
            // Each window has its own thread, so two could try to register at once. The object
            // pointer goes behind the class's own bytes: if EDIT asked for 8, gEditOffset is 8 and
            // the superclass asks for 16.
            std::call_once(gEditSuperOnce, [] {
                tp::WindowClass edit;
                tp::classInfo(tp::kEditClass, &edit);
                gEditProc = edit.procedure;
                gEditOffset = edit.extraBytes;
                edit.name = kEditSuperClass;
                edit.procedure = &qf_conWinEditProc;
                edit.extraBytes += 8;
                tp::registerClass(edit);
            });
            const q_UInt32 style = tp::kWsChild | tp::kWsVisible | tp::kWsVScroll | tp::kWsHScroll |
                                   tp::kEsMultiline | tp::kEsAutoVScroll | tp::kEsAutoHScroll |
                                   tp::kEsNoHideSel | tp::kEsReadOnly;
            // The control starts with no size and is fitted to the client area on kWmSize. For a
            // child window the menu argument carries the control's id. The object is passed along
            // once more so that qf_conWinEditProc can store its own pointer to it.
            tp::Window edit =
                tp::createWindow(0, kEditSuperClass, L"", style, 0, 0, 0, 0, window,
                                 reinterpret_cast<tp::Menu>(qc_ConWin::kEditId), self);
            qc_ConWinAccess::setEdit(*self, edit);
            send(edit, tp::kWmSetFont, reinterpret_cast<std::uintptr_t>(self->font()), 1);
            return 0;
        }
        case tp::kWmDestroy:
            if (self) qc_ConWinAccess::closing(*self);
            return 0;
        // The low word holds the width and the next one the height: 0x012C026C means 620 by 300.
        case tp::kWmSize:
            if (self)
                tp::moveWindow(self->edit(), 0, 0, static_cast<q_Int32>(lParam & 0xFFFF),
                               static_cast<q_Int32>((lParam >> 16) & 0xFFFF), true);
            return 0;
        case tp::kWmSetFocus:
            if (self) tp::setFocus(self->edit());
            return 0;
        case tp::kWmInitMenu:
            tp::enableMenuItem(tp::systemMenu(window), tp::kScClose, tp::kMfGrayed);
            return 0;
        case tp::kWmInitMenuPopup: {
            if (!self) return 0;
            const tp::Menu menu = tp::windowMenu(window);
            q_UInt32 start = 0, end = 0;
            send(self->edit(), tp::kEmGetSel, reinterpret_cast<std::uintptr_t>(&start),
                 reinterpret_cast<q_Int64>(&end));
            tp::enableMenuItem(menu, qc_ConWin::kCopy,
                               start == end ? tp::kMfGrayed : tp::kMfEnabled);
            // Asking the channel rather than the window makes a transcript set by the application
            // count too. This takes the transcript lock alone; waiting here for the channel's main
            // lock would hang against a writer that holds it and waits in sendMessage.
            const bool hasTranscript = self->owner()->transcript() != nullptr;
            tp::enableMenuItem(menu, qc_ConWin::kSetTranscript,
                               hasTranscript ? tp::kMfGrayed : tp::kMfEnabled);
            tp::enableMenuItem(menu, qc_ConWin::kEndTranscript,
                               hasTranscript ? tp::kMfEnabled : tp::kMfGrayed);
            return 0;
        }
        case tp::kWmSysCommand: {
            // The system uses the low four bits of the command itself, so they are masked off
            // before comparing. Default handling runs first because the catch-up measures the
            // window at its new size.
            const q_UInt64 command = wParam & 0xFFF0;
            const q_Int64 result = tp::defWindowProc(window, message, wParam, lParam);
            if (self && (command == tp::kScMaximize || command == tp::kScRestore))
                qc_ConWinAccess::catchUp(*self);
            return result;
        }
        case tp::kWmCommand:
            if (!self) return 0;
            switch (wParam & 0xFFFF) {
                case qc_ConWin::kSetTranscript:
                    qc_ConWinAccess::setTranscriptFile(*self);
                    break;
                case qc_ConWin::kEndTranscript:
                    qc_ConWinAccess::endTranscript(*self);
                    break;
                case qc_ConWin::kCopy:
                    send(self->edit(), tp::kWmCopy);
                    break;
                case qc_ConWin::kSelectAll:
                    send(self->edit(), tp::kEmSetSel, 0, -1);
                    break;
                case qc_ConWin::kClearBuffer:
                    send(self->edit(), tp::kEmSetSel, 0, -1);
                    send(self->edit(), tp::kEmReplaceSel, 0, reinterpret_cast<q_Int64>(L""));
                    break;
            }
            return 0;
        default:
            return tp::defWindowProc(window, message, wParam, lParam);
    }
}

// Adds help and the object pointer to the EDIT behaviour: the cases leave the switch with break,
// so the class's own procedure still gets the message. gEditProc and gEditOffset must be set
// before the first control is created.
q_Int64 qf_conWinEditProc(tp::Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam) {
    auto* self = static_cast<qc_ConWin*>(tp::windowPointer(window, gEditOffset));
    switch (message) {
        case tp::kWmCreate:
            self =
                static_cast<qc_ConWin*>(reinterpret_cast<tp::CreateStruct*>(lParam)->createParams);
            tp::setWindowPointer(window, gEditOffset, self);
            break;
        case tp::kWmKeyDown:
            if (self && wParam == tp::kVkF1) {
                const std::wstring help = qf_conWinHelpFile();
                if (!help.empty() &&
                    tp::winHelp(window, help, tp::kHelpContext, qc_ConWin::kHelpContext))
                    qc_ConWinAccess::helpOpen(*self).store(1);
            }
            break;
        case tp::kWmDestroy:
            if (self && qc_ConWinAccess::helpOpen(*self).exchange(0))
                tp::winHelp(window, qf_conWinHelpFile(), tp::kHelpQuit, 0);
            break;
    }
    return tp::callWindowProc(gEditProc, window, message, wParam, lParam);
}

void qc_ConWin::write(const wchar_t* text, q_Int32 count) {
    const tp::Window edit = edit_.load();
    if (text == nullptr || count <= 0 || edit == nullptr || closing_.load()) return;
    std::wstring converted;
    converted.reserve(static_cast<std::size_t>(count) + 16);
    for (q_Int32 i = 0; i < count; ++i) {
        if (text[i] == L'\n') converted += L'\r';
        converted += text[i];
    }
    const q_Int64 lastLine = send(edit, tp::kEmLineIndex, send(edit, tp::kEmGetLineCount) - 1);
    q_Int64 length = lastLine + send(edit, tp::kEmLineLength, static_cast<q_UInt64>(lastLine));
    // Makes room from the top: with a limit of 20000, 19950 characters held and 100 coming, trim
    // runs until enough is gone or nothing more can be removed.
    while (length > 0 && length + count > textLimit_) {
        const q_Int32 removed = trim();
        if (removed <= 0) break;
        length -= removed;
    }
    // Drawing is held back for a minimized window, and scrollPending_ notes that the view must be
    // brought to the end once the window is shown again.
    if (tp::isIconic(window_.load())) {
        send(edit, tp::kWmSetRedraw, 0);
        scrollPending_.store(true);
    }
    send(edit, tp::kEmSetSel, static_cast<q_UInt64>(length), length);
    send(edit, tp::kEmReplaceSel, 0, reinterpret_cast<q_Int64>(converted.c_str()));
    send(edit, tp::kWmSetRedraw, 1);
}

q_Int32 qc_ConWin::trim() {
    const tp::Window edit = edit_.load();
    if (closing_.load()) return 0;
    const q_Int64 first = send(edit, tp::kEmGetFirstVisibleLine);
    q_Int64 index = send(edit, tp::kEmLineIndex, 25);
    q_Int64 lines = 25;
    if (index == -1) {
        index = send(edit, tp::kEmLineIndex, 1);
        lines = 1;
    }
    if (index == -1) {
        index = send(edit, tp::kWmGetTextLength);
        lines = 0;
    }
    if (index < 1) return 0;
    send(edit, tp::kWmSetRedraw, 0);
    send(edit, tp::kEmSetSel, 0, index);
    send(edit, tp::kEmReplaceSel, 0, reinterpret_cast<q_Int64>(L""));
    const q_Int64 newFirst = send(edit, tp::kEmGetFirstVisibleLine);
    // The same text stays in view.
    send(edit, tp::kEmLineScroll, 0, -(lines - first + newFirst));
    send(edit, tp::kWmSetRedraw, 1);
    return static_cast<q_Int32>(index);
}

void qc_ConWin::catchUpScrolling() {
    if (!scrollPending_.exchange(false)) return;
    const tp::Window edit = edit_.load();
    tp::FontMetrics metrics{16, 0};
    tp::fontMetrics(font_, &metrics);
    const q_Int32 lineHeight = std::max(1, metrics.height + metrics.externalLeading + 1);
    q_Int32 width = 0, height = 0;
    tp::clientSize(window_.load(), &width, &height);
    const q_Int64 visible = height / lineHeight;
    const q_Int64 count = send(edit, tp::kEmGetLineCount);
    const q_Int64 first = send(edit, tp::kEmGetFirstVisibleLine);
    if (count > visible + first) send(edit, tp::kEmLineScroll, 0, count - (visible + first));
}

void qc_ConWin::setTranscriptFile() {
    if (owner_->transcript() != nullptr) return;
    // Literals made per request: both windows may ask at once, and literals are not locked. The
    // dialog buffers are the request's own for the same reason.
    qcStringLiteral title(1000, gModule, L"Set Transcript File");
    wchar_t file[128] = {};
    wchar_t fileTitle[80] = {};
    tp::OpenFileName request;
    request.owner = window_.load();
    request.file = file;
    request.fileCapacity = 128;
    request.fileTitle = fileTitle;
    request.fileTitleCapacity = 80;
    request.title = title.text();
    request.flags = tp::kOfnPathMustExist | tp::kOfnOverwritePrompt | tp::kOfnHideReadOnly |
                    tp::kOfnNoChangeDir;
    if (!tp::getOpenFileName(&request)) return;
    // Binary mode, because text() already holds carriage return and line feed pairs, which a text
    // mode would expand again.
    auto* stream = new qcBasic_OFstream<wchar_t>(file, std::ios::out | std::ios::binary);
    if (!stream->good()) {
        delete stream;
        qcStringLiteral failed(1001, gModule, L"Open transcript file failed.", true);
        std::string caption, text;
        if (!qf_wideToUtf8(caption, title.text())) caption.clear();
        if (!qf_wideToUtf8(text, failed.text())) text.clear();
        tp::messageBox(text, caption, tp::kMbIconError);
        return;
    }
    *stream << text();  // as shown, with carriage returns and line feeds
    stream->flush();
    // The text already shown is in the file before the channel gets the stream, so later output
    // follows it. The window keeps ownership through transcript_.
    transcript_ = stream;
    owner_->setTranscript(stream);
}

void qc_ConWin::endTranscript() {
    // Clearing the channel first waits for a transcript write in progress, so the channel no
    // longer uses the stream when it is deleted. If the application set the transcript itself,
    // transcript_ is null and the delete does nothing.
    owner_->setTranscript(nullptr);
    delete transcript_;  // flushes and closes the file
    transcript_ = nullptr;
}

void qc_ConWin::allowClose() {
    // Repeated calls do nothing. Once closing_ is set the window is being destroyed, so its system
    // menu is left alone.
    if (outputEnded_.exchange(1)) return;
    if (!closing_.load())
        tp::enableMenuItem(tp::systemMenu(window_.load()), tp::kScClose, tp::kMfEnabled);
}

std::wstring qc_ConWin::text() const {
    const tp::Window edit = edit_.load();
    if (edit == nullptr) return {};
    std::wstring shown(
        static_cast<std::size_t>(std::max<q_Int64>(0, send(edit, tp::kWmGetTextLength))) + 1,
        L'\0');
    // The buffer has one place more than the text for the terminating zero. The message's result
    // does not count that zero, so the resize cuts it off: 6 characters need a buffer of 7 and
    // leave a string of 6.
    shown.resize(static_cast<std::size_t>(
        send(edit, tp::kWmGetText, shown.size(), reinterpret_cast<q_Int64>(shown.data()))));
    return shown;
}

// ---- The error family ------------------------------------------------------------------------

// clang-format off
qmDefineException(qc_ConWin::CantCreateWindow, 0x10000D00)
qmDefineArchiveLevel(qc_ConWin::Errors, qcException)
qmDefineArchiveLevel(qc_ConWin::CantCreateWindow, qc_ConWin::Errors)
    // clang-format on

/*
 * Models windows, menus, an edit control, fonts, a clipboard and a file dialog in memory, with
 * calls that play the user's part. One Manager holds the tables behind the opaque handles;
 * functions turn a handle into an object under the manager's lock and release that lock before a
 * window procedure runs. A message sent to a window of the calling thread runs at once, while one
 * for another thread goes through the kernel's queues and the sender waits. Where both locks are
 * held together, the kernel's is taken before the manager's.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <tqx/platform/internal/sync.h>
#include <tqx/platform/utf8.h>
#include <tqx/platform/window.h>

namespace tqx::platform {
namespace {

// The model's screen, and the frame of an overlapped window around its client area (borders,
// caption and menu bar).
constexpr q_Int32 kScreenWidth = 1920, kScreenHeight = 1080;
// A normal window of 1024 by 768 thus has a client area of 1008 by 709.
constexpr q_Int32 kFrameWidth = 16, kFrameHeight = 59;

struct MenuObject;
// For a popup entry, popup and popupHandle name the same menu and id is 0; other entries leave
// both empty. The shared pointer serves the searches, while the handle is what kWmInitMenuPopup
// carries and what forgetMenuLocked removes from the table.
struct MenuItem {
    q_UInt32 flags;
    q_UInt64 id;
    std::wstring text;
    std::shared_ptr<MenuObject> popup;
    Menu popupHandle = nullptr;
};
struct MenuObject {
    std::vector<MenuItem> items;
};

// The rule is selStart <= selEnd <= text.size(), counted in wide characters, with selEnd also the
// caret. firstVisible is a line number from 0 and has to stay below the number of lines.
struct EditState {
    std::wstring text;
    q_UInt32 selStart = 0, selEnd = 0;
    q_Int32 firstVisible = 0;
    bool redraw = true;
    Font font = nullptr;
};

// One value holds both visibility and size state, so hiding a maximized window forgets that it was
// maximized: a later kSwShow brings it back as Normal.
enum class Show { Hidden, Normal, Minimized, Maximized };

// Parent and children are kept as handles, not pointers, so they do not keep each other alive and
// have to be looked up again before use. The destroyed flag is atomic because sendMessage and
// postMessage read it under the kernel's lock alone, while destroyWindow sets it under the
// manager's.
struct WindowObject {
    WindowClass windowClass;
    std::wstring title;
    q_UInt32 style = 0;
    Rect rect{};  // top-level: the normal (restored) rectangle
    Window parent = nullptr;
    q_UInt64 childId = 0;
    q_UInt32 thread = 0;
    std::vector<void*> extra;  // the extra bytes, one pointer per 8
    Menu menu = nullptr, systemMenu = nullptr;
    Show show = Show::Hidden;
    bool shownOnce = false;
    std::atomic<bool> destroyed{false};
    std::vector<Window> children;
    EditState edit;  // used by the edit class's procedure only, on the window's thread
};
using WindowPtr = std::shared_ptr<WindowObject>;

q_Int64 editProcedure(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);
q_Int64 runSent(const detail::SentMessage& m);
void threadEnded(q_UInt32 threadId);

// The constructor adds the edit class and gives the kernel the two functions it calls back. It
// takes the kernel's lock, which is not recursive, so the first call of manager() must come from
// code that does not hold that lock.
struct Manager {
    Manager() {
        classes[kEditClass] = WindowClass{kEditClass, &editProcedure, kEditExtraBytes, 0, L"", L""};
        detail::Kernel& k = detail::kernel();
        std::lock_guard<std::mutex> g(k.lock);
        k.runSent = &runSent;
        k.threadEnded = &threadEnded;
    }
    std::mutex lock;
    std::map<std::wstring, WindowClass> classes;
    std::unordered_map<std::uintptr_t, WindowPtr> windows;
    // Handles count up and are not reused, so a stale one finds nothing instead of a newer window.
    // The first windows get 0x10010, 0x10020 and so on.
    std::uintptr_t nextWindow = 0x10010;
    std::unordered_map<std::uintptr_t, std::shared_ptr<MenuObject>> menus;
    std::uintptr_t nextMenu = 0x20010;
    std::map<Font, FontMetrics> fonts;
    std::vector<HelpCall> help;
    bool helpAvailable = true;
    std::wstring clipboard;
    FileDialogAnswer answer;
    OverwriteAnswer overwrite;
    // Negative means no override; showWindow uses a value of 0 or more once and then sets this
    // back to -1.
    int firstShowOverride = -1;
};

// Never destroyed: window threads may still run while the process exits.
Manager& manager() {
    static Manager* const m = new Manager;
    return *m;
}

// Null for an unknown, stale or destroyed window. The shared pointer keeps the object alive after
// its table entry is erased, so a procedure may destroy its own window while a caller further up
// still uses it. The manager's lock is taken here, so the caller must not hold it.
WindowPtr find(Window window) {
    Manager& m = manager();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == m.windows.end() || it->second->destroyed ? nullptr : it->second;
}

// Functions with Locked in their name expect the caller to hold the manager's lock and do not take
// it themselves: one thread locking the same std::mutex twice is undefined.
std::shared_ptr<MenuObject> findMenuLocked(Menu menu) {
    auto& menus = manager().menus;
    auto it = menus.find(reinterpret_cast<std::uintptr_t>(menu));
    return it == menus.end() ? nullptr : it->second;
}

Menu insertMenuLocked(std::shared_ptr<MenuObject> menu) {
    Manager& m = manager();
    const std::uintptr_t h = m.nextMenu;
    m.nextMenu += 8;
    m.menus.emplace(h, std::move(menu));
    return reinterpret_cast<Menu>(h);
}

// Takes a menu and, depth first, the popups in it out of the handle table, after which their
// handles are refused. The local shared pointer keeps the items alive while the loop runs over
// them, and a handle already gone is passed over.
void forgetMenuLocked(Menu menu) {
    auto object = findMenuLocked(menu);
    if (!object) return;
    for (const MenuItem& item : object->items)
        if (item.popupHandle) forgetMenuLocked(item.popupHandle);
    manager().menus.erase(reinterpret_cast<std::uintptr_t>(menu));
}

// Searches depth first in item order and gives the first command with the id; a popup is searched
// but does not itself match. The result points into the items vector, so it is good only while the
// lock is held and nothing is appended to that menu.
MenuItem* findItemLocked(MenuObject& menu, q_UInt64 id) {
    for (MenuItem& item : menu.items) {
        if (item.popup) {
            if (MenuItem* inner = findItemLocked(*item.popup, id)) return inner;
        } else if (!(item.flags & kMfSeparator) && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

bool isTopLevel(const WindowObject& w) {
    return !(w.style & kWsChild);
}

// The client size; the caller holds the manager's lock.
void clientSizeLocked(const WindowObject& w, q_Int32* width, q_Int32* height) {
    // A child has no frame in this model: its whole rectangle is client area, whatever its show
    // state.
    if (!isTopLevel(w)) {
        *width = w.rect.width;
        *height = w.rect.height;
        return;
    }
    if (w.show == Show::Minimized) {
        *width = *height = 0;
        return;
    }
    // Maximized, the size comes from the screen and not from rect, with another 40 taken off the
    // height: 1920 - 16 = 1904 by 1080 - 40 - 59 = 981. A window smaller than its frame has a
    // client size of 0, not a negative one.
    const bool max = w.show == Show::Maximized;
    *width = std::max(0, (max ? kScreenWidth : w.rect.width) - kFrameWidth);
    *height = std::max(0, (max ? kScreenHeight - 40 : w.rect.height) - kFrameHeight);
}

// Packs a size as kWmSize carries it, width in the low 16 bits and height in the next 16: 1008 by
// 709 becomes 0x02C503F0.
q_Int64 sizeParam(q_Int32 width, q_Int32 height) {
    return static_cast<q_Int64>((static_cast<q_UInt32>(height) & 0xFFFF) << 16 |
                                (static_cast<q_UInt32>(width) & 0xFFFF));
}

// Tells the window its present client size and show state. Both are read under one lock so that
// they belong together, and the lock is gone before sendMessage, because the procedure may call
// functions that take it again.
void sendSize(Window window, const WindowPtr& w) {
    q_Int32 width, height;
    q_UInt64 kind;
    {
        std::lock_guard<std::mutex> g(manager().lock);
        clientSizeLocked(*w, &width, &height);
        kind = w->show == Show::Minimized   ? kSizeMinimized
               : w->show == Show::Maximized ? kSizeMaximized
                                            : kSizeRestored;
    }
    sendMessage(window, kWmSize, kind, sizeParam(width, height));
}

q_Int64 runSent(const detail::SentMessage& m) {
    // Looked up again, since the window may have been destroyed between the send and this run; the
    // result is then 0.
    WindowPtr w = find(m.window);
    if (!w) return 0;
    return w->windowClass.procedure(m.window, m.message, m.wParam, m.lParam);
}

// Under the kernel lock: the windows of an ended thread go with it.
void threadEnded(q_UInt32 threadId) {
    Manager& m = manager();
    std::lock_guard<std::mutex> g(m.lock);
    for (auto it = m.windows.begin(); it != m.windows.end();) {
        if (it->second->thread == threadId) {
            // Marked as well as erased: a sender that already holds the object learns from the
            // flag that the thread is gone.
            it->second->destroyed = true;
            if (it->second->menu) forgetMenuLocked(it->second->menu);
            if (it->second->systemMenu) forgetMenuLocked(it->second->systemMenu);
            it = m.windows.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- The edit control ------------------------------------------------------------------------
// Lines end at carriage return plus line feed; a lone line feed or carriage return is text.

std::vector<q_UInt32> lineStarts(const std::wstring& text) {
    std::vector<q_UInt32> starts{0};
    // Written as i + 1 < size because size - 1 would wrap around for an empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == L'\r' && text[i + 1] == L'\n')
            starts.push_back(static_cast<q_UInt32>(i + 2));
    return starts;
}

q_Int32 lineOf(const std::vector<q_UInt32>& starts, q_UInt32 index) {
    return static_cast<q_Int32>(std::upper_bound(starts.begin(), starts.end(), index) -
                                starts.begin()) -
           1;
}

// Counts whole lines only: a height of 709 with lines of 16 gives 44. A null font leaves the 16
// set here, and the max keeps a font height of 0 from dividing by zero. clientSize and fontMetrics
// lock the manager, so the caller must not.
q_Int32 visibleLines(Window window, const EditState& e) {
    q_Int32 width = 0, height = 0;
    clientSize(window, &width, &height);
    FontMetrics metrics{16, 0};
    fontMetrics(e.font, &metrics);
    return height / std::max(1, metrics.height);
}

void scrollCaretIntoView(Window window, EditState& e) {
    const q_Int32 visible = visibleLines(window, e);
    if (visible <= 0) return;
    const q_Int32 caret = lineOf(lineStarts(e.text), e.selEnd);
    if (caret < e.firstVisible) {
        e.firstVisible = caret;
    } else if (caret >= e.firstVisible + visible) {
        e.firstVisible = caret - visible + 1;
    }
}

// Works on the window's EditState without a lock, which holds only as long as it runs on the
// window's own thread; sendMessage sees to that, a direct call from another thread would not.
q_Int64 editProcedure(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam) {
    WindowPtr w = find(window);
    if (!w) return 0;
    EditState& e = w->edit;
    // Taken before the switch, so it is out of date once a case changes the text; kEmReplaceSel,
    // which does, makes no use of it.
    const q_UInt32 length = static_cast<q_UInt32>(e.text.size());
    switch (message) {
        case kWmSetFont:
            e.font = reinterpret_cast<Font>(wParam);
            return 0;
        case kWmGetFont:
            return reinterpret_cast<q_Int64>(e.font);
        case kWmSetRedraw:
            e.redraw = wParam != 0;
            return 0;
        case kWmGetTextLength:
            return length;
        case kWmGetText: {
            auto* buffer = reinterpret_cast<wchar_t*>(lParam);
            if (buffer == nullptr || wParam == 0) return 0;
            // wParam is the buffer's size with the terminator: given 4 and a text of 10
            // characters, 3 are copied, the null goes to index 3 and 3 is returned.
            const std::size_t n = std::min<std::size_t>(length, wParam - 1);
            std::wmemcpy(buffer, e.text.data(), n);
            buffer[n] = L'\0';
            return static_cast<q_Int64>(n);
        }
        case kEmGetSel:
            if (wParam) *reinterpret_cast<q_UInt32*>(wParam) = e.selStart;
            if (lParam) *reinterpret_cast<q_UInt32*>(lParam) = e.selEnd;
            // The packed result has room for only the low 16 bits of each position; in longer
            // texts the full values come through the two pointers.
            return static_cast<q_Int64>((e.selEnd & 0xFFFF) << 16 | (e.selStart & 0xFFFF));
        case kEmSetSel: {
            const q_Int32 start = static_cast<q_Int32>(wParam), end = static_cast<q_Int32>(lParam);
            if (start < 0) {  // no selection; the caret stays
                e.selStart = e.selEnd;
                return 0;
            }
            // Positions beyond the text are pulled back to its end, and a negative end means the
            // end, so 0 and -1 select everything. The swap below keeps selStart <= selEnd, on
            // which the subtractions in the replace and copy cases rely.
            q_UInt32 s = std::min<q_UInt32>(static_cast<q_UInt32>(start), length);
            q_UInt32 t = end < 0 ? length : std::min<q_UInt32>(static_cast<q_UInt32>(end), length);
            if (s > t) std::swap(s, t);
            e.selStart = s;
            e.selEnd = t;
            return 0;
        }
        case kEmReplaceSel: {
            const auto* text = reinterpret_cast<const wchar_t*>(lParam);
            const std::wstring_view insert = text ? text : L"";
            e.text.replace(e.selStart, e.selEnd - e.selStart, insert);
            // The selection ends up empty behind the new text: replacing 2 to 5 by one character
            // leaves both at 3. With nothing selected, the replace above is a plain insertion at
            // the caret.
            e.selStart = e.selEnd = e.selStart + static_cast<q_UInt32>(insert.size());
            if (e.redraw) scrollCaretIntoView(window, e);
            // Without redrawing the view stays where it was, within the text.
            e.firstVisible =
                std::min(e.firstVisible, static_cast<q_Int32>(lineStarts(e.text).size()) - 1);
            return 0;
        }
        case kEmGetLineCount:
            return static_cast<q_Int64>(lineStarts(e.text).size());
        case kEmLineIndex: {
            const auto starts = lineStarts(e.text);
            q_Int32 line = static_cast<q_Int32>(wParam);
            // Here -1 asks for the caret's line; other numbers outside the text get -1 as the
            // answer.
            if (line == -1) line = lineOf(starts, e.selEnd);
            if (line < 0 || static_cast<std::size_t>(line) >= starts.size()) return -1;
            return starts[static_cast<std::size_t>(line)];
        }
        case kEmLineLength: {
            const q_Int32 index = static_cast<q_Int32>(wParam);
            // The parameter is a character position, not a line number; a negative one means the
            // caret's position.
            const q_UInt32 at = index < 0 ? e.selEnd : static_cast<q_UInt32>(index);
            if (at > length) return 0;
            const auto starts = lineStarts(e.text);
            const std::size_t line = static_cast<std::size_t>(lineOf(starts, at));
            const q_UInt32 end = line + 1 < starts.size() ? starts[line + 1] - 2 : length;
            return end - starts[line];
        }
        case kEmGetFirstVisibleLine:
            return e.firstVisible;
        case kEmLineScroll: {
            const q_Int64 last = static_cast<q_Int64>(lineStarts(e.text).size()) - 1;
            e.firstVisible = static_cast<q_Int32>(
                std::clamp<q_Int64>(e.firstVisible + static_cast<q_Int32>(lParam), 0, last));
            return 1;
        }
        case kWmCopy: {
            std::lock_guard<std::mutex> g(manager().lock);
            // An empty selection leaves the clipboard as it was instead of clearing it.
            if (e.selEnd > e.selStart)
                manager().clipboard = e.text.substr(e.selStart, e.selEnd - e.selStart);
            return 0;
        }
        case kWmCreate:
        case kWmKeyDown:
        case kWmSetFocus:
            return 0;
        default:
            return defWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

// ---- Classes and windows ---------------------------------------------------------------------

bool registerClass(const WindowClass& windowClass) {
    // A negative extraBytes would become a huge slot count when createWindow converts it to an
    // unsigned size.
    if (windowClass.name.empty() || windowClass.procedure == nullptr || windowClass.extraBytes < 0)
        return false;
    Manager& m = manager();
    std::lock_guard<std::mutex> g(m.lock);
    // emplace keeps an entry that is already there, so a second class of the same name, kEditClass
    // included, is refused and the first stays.
    return m.classes.emplace(windowClass.name, windowClass).second;
}

bool classInfo(const std::wstring& name, WindowClass* windowClass) {
    Manager& m = manager();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.classes.find(name);
    if (it == m.classes.end()) return false;
    if (windowClass) *windowClass = it->second;
    return true;
}

// Fills the object, enters it in the table and then runs kWmCreate on it. Null comes back when the
// class, a child's parent or a given menu is unknown, or when the procedure answers -1. The two
// locks are taken one after the other here, not nested.
Window createWindow(q_UInt32 /*exStyle*/, const std::wstring& className, const std::wstring& title,
                    q_UInt32 style, q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height,
                    Window parent, Menu menuOrId, void* param) {
    Manager& m = manager();
    auto w = std::make_shared<WindowObject>();
    {
        // A thread that makes a window has a message queue from then on, so a message posted to
        // it at once is kept. Before the manager's lock: the kernel's lock comes first.
        detail::Kernel& k = detail::kernel();
        std::lock_guard<std::mutex> g(k.lock);
        w->thread = detail::currentThreadLocked().id;
        k.queues[w->thread];
    }
    Window handle;
    {
        std::lock_guard<std::mutex> g(m.lock);
        auto c = m.classes.find(className);
        if (c == m.classes.end()) return nullptr;
        w->windowClass = c->second;
        w->title = title;
        w->style = style;
        // Rounded up to whole slots: 12 extra bytes give (12 + 7) / 8 = 2 slots, though
        // windowPointer refuses offset 8 then, because 8 + 8 is more than 12.
        w->extra.assign((static_cast<std::size_t>(w->windowClass.extraBytes) + 7) / 8, nullptr);
        const bool child = (style & kWsChild) != 0;
        if (child) {
            auto p = m.windows.find(reinterpret_cast<std::uintptr_t>(parent));
            if (p == m.windows.end() || p->second->destroyed) return nullptr;
            w->parent = parent;
            // For a child, menuOrId is a number and no menu handle. It is not checked for
            // duplicates; childWindow gives the first match in order of creation.
            w->childId = reinterpret_cast<std::uintptr_t>(menuOrId);
        } else {
            if (menuOrId != nullptr && !findMenuLocked(menuOrId)) return nullptr;
            w->menu = menuOrId;
            auto system = std::make_shared<MenuObject>();
            for (auto [id, text] : {std::pair{kScRestore, L"&Restore"},
                                    {kScMinimize, L"Mi&nimize"},
                                    {kScMaximize, L"Ma&ximize"},
                                    {kScClose, L"&Close"}})
                system->items.push_back(MenuItem{kMfEnabled, id, text, nullptr});
            w->systemMenu = insertMenuLocked(std::move(system));
        }
        // The system's choices: a cascade position, and a size of its own.
        const bool defaultPosition = x == kUseDefault || x == INT_MIN;
        const bool defaultSize = width == kUseDefault || width == INT_MIN;
        // The default for x decides both coordinates and the default for width both sizes; y and
        // height are then ignored.
        w->rect =
            Rect{defaultPosition ? 26 : x, defaultPosition ? 26 : y,
                 defaultSize ? 1024 : std::max(0, width), defaultSize ? 768 : std::max(0, height)};
        if (style & kWsVisible) w->show = Show::Normal;
        handle = reinterpret_cast<Window>(m.nextWindow);
        m.nextWindow += 16;
        // The entry has to be in the table before kWmCreate is sent, since a procedure reaches its
        // window by the handle.
        m.windows.emplace(reinterpret_cast<std::uintptr_t>(handle), w);
        if (child) m.windows[reinterpret_cast<std::uintptr_t>(parent)]->children.push_back(handle);
    }
    CreateStruct create{param, parent, style, w->rect.x, w->rect.y, w->rect.width, w->rect.height};
    // The manager's lock is released by now, so the procedure may create children or send
    // messages. A window it refuses goes through destroyWindow and still gets kWmDestroy, which a
    // procedure has to cope with after a failed kWmCreate.
    if (w->windowClass.procedure(handle, kWmCreate, 0, reinterpret_cast<q_Int64>(&create)) == -1) {
        destroyWindow(handle);
        return nullptr;
    }
    return handle;
}

// The window gets kWmDestroy while it and its children can still be found; then the children go,
// and its own entry last. A call from a thread other than the one that made the window does
// nothing and gives false.
bool destroyWindow(Window window) {
    WindowPtr w = find(window);
    if (!w || w->thread != currentThreadId()) return false;
    w->windowClass.procedure(window, kWmDestroy, 0, 0);
    // A copy, because destroying a child locks the manager and erases the child from the list that
    // would be iterated.
    std::vector<Window> children;
    {
        std::lock_guard<std::mutex> g(manager().lock);
        children = w->children;
    }
    for (Window c : children) destroyWindow(c);
    Manager& m = manager();
    std::lock_guard<std::mutex> g(m.lock);
    w->destroyed = true;
    if (w->menu) forgetMenuLocked(w->menu);
    if (w->systemMenu) forgetMenuLocked(w->systemMenu);
    m.windows.erase(reinterpret_cast<std::uintptr_t>(window));
    if (w->parent) {
        auto p = m.windows.find(reinterpret_cast<std::uintptr_t>(w->parent));
        if (p != m.windows.end()) std::erase(p->second->children, window);
    }
    return true;
}

bool isWindow(Window window) {
    return find(window) != nullptr;
}

q_UInt32 windowThreadId(Window window) {
    WindowPtr w = find(window);
    return w ? w->thread : 0;
}

std::wstring windowTitle(Window window) {
    WindowPtr w = find(window);
    return w ? w->title : std::wstring();
}

Window childWindow(Window window, q_UInt64 id) {
    WindowPtr w = find(window);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> g(manager().lock);
    for (Window c : w->children) {
        // A child whose thread has ended is out of the table but can still be in this list, so the
        // handle is looked up before its object is used.
        auto it = manager().windows.find(reinterpret_cast<std::uintptr_t>(c));
        if (it != manager().windows.end() && it->second->childId == id) return c;
    }
    return nullptr;
}

// offset counts bytes, must be a multiple of 8, and its slot must lie wholly inside the class's
// extraBytes: with 16 bytes, 0 and 8 are good and 16 is not. Null may mean a slot not yet set as
// well as a refused offset.
void* windowPointer(Window window, q_Int32 offset) {
    WindowPtr w = find(window);
    if (!w || offset < 0 || offset % 8 != 0) return nullptr;
    std::lock_guard<std::mutex> g(manager().lock);
    const std::size_t slot = static_cast<std::size_t>(offset) / 8;
    return slot < w->extra.size() && offset + 8 <= w->windowClass.extraBytes ? w->extra[slot]
                                                                             : nullptr;
}

bool setWindowPointer(Window window, q_Int32 offset, void* pointer) {
    WindowPtr w = find(window);
    if (!w || offset < 0 || offset % 8 != 0) return false;
    std::lock_guard<std::mutex> g(manager().lock);
    const std::size_t slot = static_cast<std::size_t>(offset) / 8;
    if (slot >= w->extra.size() || offset + 8 > w->windowClass.extraBytes) return false;
    w->extra[slot] = pointer;
    return true;
}

// ---- Messages --------------------------------------------------------------------------------

q_Int64 sendMessage(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam) {
    WindowPtr w = find(window);
    if (!w) return 0;
    // On the window's own thread the procedure is called directly, ahead of whatever is queued.
    if (w->thread == currentThreadId())
        return w->windowClass.procedure(window, message, wParam, lParam);
    // The request lives on this stack and the queue holds its address, so the function must not
    // return before done is set.
    detail::SentMessage m{window, message, wParam, lParam};
    detail::Kernel& k = detail::kernel();
    std::unique_lock<std::mutex> g(k.lock);
    if (w->destroyed) return 0;  // its thread ended (the end marks it under this lock)
    k.sent[w->thread].push_back(&m);
    k.changed.notify_all();
    const q_UInt32 self = detail::currentThreadLocked().id;
    // While waiting, this thread runs what is sent to its own windows, as the target does.
    while (!m.done) {
        // Two threads sending to each other's windows would otherwise both wait for ever. The wait
        // gives up the kernel's lock, and done is tested again after each wake because changed
        // also signals other events.
        if (!detail::runSentMessagesLocked(g, self)) k.changed.wait(g);
    }
    return m.result;
}

bool postMessage(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam) {
    WindowPtr w = find(window);
    if (!w) return false;
    detail::Kernel& k = detail::kernel();
    std::lock_guard<std::mutex> g(k.lock);
    // createWindow made this queue. It is looked up with find rather than [] so that a post cannot
    // create a queue for a thread that has none.
    auto it = k.queues.find(w->thread);
    if (it == k.queues.end() || w->destroyed) return false;
    it->second.push_back(Message{message, wParam, lParam, window});
    k.changed.notify_all();
    return true;
}

// A message whose window was destroyed after it was posted is dropped here, with 0 as the result.
q_Int64 dispatchMessage(const Message& message) {
    WindowPtr w = find(message.window);
    if (!w) return 0;
    return w->windowClass.procedure(message.window, message.message, message.wParam,
                                    message.lParam);
}

void translateMessage(const Message&) {}

q_Int64 callWindowProc(WindowProc procedure, Window window, q_UInt32 message, q_UInt64 wParam,
                       q_Int64 lParam) {
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Turns system commands into calls of showWindow or a kWmClose, and answers kWmClose by destroying
// the window. A program that wants to keep its window open has to handle kWmClose itself and not
// pass it on.
q_Int64 defWindowProc(Window window, q_UInt32 message, q_UInt64 wParam, q_Int64 /*lParam*/) {
    switch (message) {
        case kWmSysCommand:
            // The low four bits take no part in the comparison: 0xF063 is treated as 0xF060.
            switch (wParam & 0xFFF0) {
                case kScMinimize:
                    showWindow(window, kSwMinimize);
                    return 0;
                case kScMaximize:
                    showWindow(window, kSwShowMaximized);
                    return 0;
                case kScRestore:
                    showWindow(window, kSwRestore);
                    return 0;
                case kScClose:
                    // Graying Close in the system menu blocks this route only; a kWmClose sent
                    // directly does not look at the menu.
                    if (menuItemState(systemMenu(window), kScClose) == kMfEnabled)
                        sendMessage(window, kWmClose, 0, 0);
                    return 0;
            }
            return 0;
        case kWmClose:
            destroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

// ---- Placement -------------------------------------------------------------------------------

bool moveWindow(Window window, q_Int32 x, q_Int32 y, q_Int32 width, q_Int32 height, bool) {
    WindowPtr w = find(window);
    if (!w) return false;
    {
        std::lock_guard<std::mutex> g(manager().lock);
        w->rect = Rect{x, y, std::max(0, width), std::max(0, height)};
    }
    // Sent even when the size is the same as before. For a maximized window only the restored
    // rectangle has changed, so the size sent is still 1904 by 981.
    sendSize(window, w);
    return true;
}

// The result says whether the window was visible before the call; false also stands for an unknown
// window.
bool showWindow(Window window, int command) {
    WindowPtr w = find(window);
    if (!w) return false;
    bool wasVisible, changed;
    {
        Manager& m = manager();
        std::lock_guard<std::mutex> g(m.lock);
        // The override replaces the command of one top-level window's first call and is then used
        // up. Children neither obey nor consume it, and a first call that hides the window counts
        // as its first too.
        if (!w->shownOnce && isTopLevel(*w) && m.firstShowOverride >= 0) {
            command = m.firstShowOverride;
            m.firstShowOverride = -1;
        }
        w->shownOnce = true;
        wasVisible = w->show != Show::Hidden;
        const Show before = w->show;
        switch (command) {
            case kSwHide:
                w->show = Show::Hidden;
                break;
            case kSwShowMinimized:
            case kSwMinimize:
                w->show = Show::Minimized;
                break;
            case kSwShowMaximized:
                w->show = Show::Maximized;
                break;
            case kSwShow:
                // A minimized or maximized window keeps its state here, whereas the default
                // branch, where kSwRestore ends up, makes it Normal.
                if (w->show == Show::Hidden) w->show = Show::Normal;
                break;
            default:
                w->show = Show::Normal;
                break;
        }
        // Hiding a window, or a command that leaves its state as it was, sends no kWmSize.
        changed = w->show != before && w->show != Show::Hidden;
    }
    if (changed) sendSize(window, w);
    return wasVisible;
}

bool isIconic(Window window) {
    // The lookup has to be finished before the lock below, as it takes the same one; an unknown
    // window then gives false.
    WindowPtr w = find(window);
    std::lock_guard<std::mutex> g(manager().lock);
    return w && w->show == Show::Minimized;
}

bool isZoomed(Window window) {
    WindowPtr w = find(window);
    std::lock_guard<std::mutex> g(manager().lock);
    return w && w->show == Show::Maximized;
}

bool isVisible(Window window) {
    WindowPtr w = find(window);
    std::lock_guard<std::mutex> g(manager().lock);
    return w && w->show != Show::Hidden;
}

// Gives the stored rectangle, so a minimized or maximized window reports its restored position and
// size, whereas clientSize follows the show state.
bool windowRect(Window window, Rect* rect) {
    WindowPtr w = find(window);
    if (!w || !rect) return false;
    std::lock_guard<std::mutex> g(manager().lock);
    *rect = w->rect;
    return true;
}

bool clientSize(Window window, q_Int32* width, q_Int32* height) {
    WindowPtr w = find(window);
    if (!w) return false;
    std::lock_guard<std::mutex> g(manager().lock);
    q_Int32 cw, ch;
    clientSizeLocked(*w, &cw, &ch);
    if (width) *width = cw;
    if (height) *height = ch;
    return true;
}

// No focus is recorded: the window is sent kWmSetFocus and its own handle comes back, not that of
// a window focused earlier.
Window setFocus(Window window) {
    if (!isWindow(window)) return nullptr;
    sendMessage(window, kWmSetFocus, 0, 0);
    return window;
}

void setFirstShowOverride(int command) {
    std::lock_guard<std::mutex> g(manager().lock);
    manager().firstShowOverride = command;
}

// ---- Menus -----------------------------------------------------------------------------------

Menu createMenu() {
    std::lock_guard<std::mutex> g(manager().lock);
    return insertMenuLocked(std::make_shared<MenuObject>());
}

Menu createPopupMenu() {
    return createMenu();
}

bool appendMenu(Menu menu, q_UInt32 flags, q_UInt64 item, const std::wstring& text) {
    std::lock_guard<std::mutex> g(manager().lock);
    auto object = findMenuLocked(menu);
    if (!object) return false;
    MenuItem entry{flags & (kMfGrayed | kMfSeparator | kMfPopup), item, text, nullptr};
    if (flags & kMfPopup) {
        // For a popup, item is the submenu's handle and not an id. It has to be in the table, and
        // a menu is not put into itself, since a search through it would not end.
        entry.popupHandle = reinterpret_cast<Menu>(item);
        entry.popup = findMenuLocked(entry.popupHandle);
        if (!entry.popup || entry.popup == object) return false;
        entry.id = 0;
    }
    object->items.push_back(std::move(entry));
    return true;
}

// Gives the state before the change, so that a caller can put it back, or -1 when no command has
// the id.
q_Int32 enableMenuItem(Menu menu, q_UInt64 id, q_UInt32 state) {
    std::lock_guard<std::mutex> g(manager().lock);
    auto object = findMenuLocked(menu);
    MenuItem* item = object ? findItemLocked(*object, id) : nullptr;
    if (!item) return -1;
    const q_Int32 previous = static_cast<q_Int32>(item->flags & kMfGrayed);
    item->flags = (item->flags & ~kMfGrayed) | (state & kMfGrayed);
    return previous;
}

q_Int32 menuItemState(Menu menu, q_UInt64 id) {
    std::lock_guard<std::mutex> g(manager().lock);
    auto object = findMenuLocked(menu);
    MenuItem* item = object ? findItemLocked(*object, id) : nullptr;
    return item ? static_cast<q_Int32>(item->flags & kMfGrayed) : -1;
}

std::wstring menuItemText(Menu menu, q_UInt64 id) {
    std::lock_guard<std::mutex> g(manager().lock);
    auto object = findMenuLocked(menu);
    MenuItem* item = object ? findItemLocked(*object, id) : nullptr;
    return item ? item->text : std::wstring();
}

Menu windowMenu(Window window) {
    WindowPtr w = find(window);
    return w ? w->menu : nullptr;
}

Menu systemMenu(Window window) {
    WindowPtr w = find(window);
    return w ? w->systemMenu : nullptr;
}

// ---- Fonts, help, clipboard ------------------------------------------------------------------

Font stockFont(int id) {
    // Ids 0 to 19 become handles counted from 0x30000, so that id 0 does not turn into null.
    return id >= 0 && id < 20 ? reinterpret_cast<Font>(static_cast<std::uintptr_t>(0x30000 + id))
                              : nullptr;
}

bool fontMetrics(Font font, FontMetrics* metrics) {
    if (font == nullptr || metrics == nullptr) return false;
    std::lock_guard<std::mutex> g(manager().lock);
    // A font nobody has set metrics for counts as 16 high; the lookup adds no entry for it.
    auto it = manager().fonts.find(font);
    *metrics = it == manager().fonts.end() ? FontMetrics{16, 0} : it->second;
    return true;
}

void setFontMetrics(Font font, const FontMetrics& metrics) {
    std::lock_guard<std::mutex> g(manager().lock);
    manager().fonts[font] = metrics;
}

bool winHelp(Window window, const std::wstring& file, q_UInt32 command, q_UInt64 data) {
    std::lock_guard<std::mutex> g(manager().lock);
    // The call is recorded whether or not help is available; the flag decides only the result.
    manager().help.push_back(HelpCall{window, file, command, data});
    return manager().helpAvailable;
}

std::vector<HelpCall> helpCalls() {
    std::lock_guard<std::mutex> g(manager().lock);
    return manager().help;
}

void clearHelpCalls() {
    std::lock_guard<std::mutex> g(manager().lock);
    manager().help.clear();
}

void setHelpAvailable(bool available) {
    std::lock_guard<std::mutex> g(manager().lock);
    manager().helpAvailable = available;
}

std::wstring clipboardText() {
    std::lock_guard<std::mutex> g(manager().lock);
    return manager().clipboard;
}

// ---- The file dialog -------------------------------------------------------------------------

void setFileDialogAnswer(FileDialogAnswer answer) {
    std::lock_guard<std::mutex> g(manager().lock);
    manager().answer = std::move(answer);
}

void setOverwriteAnswer(OverwriteAnswer answer) {
    std::lock_guard<std::mutex> g(manager().lock);
    manager().overwrite = std::move(answer);
}

bool getOpenFileName(OpenFileName* request) {
    // The stored answer function plays the dialog. The request's buffers are written here only
    // after every check has passed; cancelling, an empty name, a missing folder and a declined
    // overwrite all give the same false.
    if (request == nullptr || request->file == nullptr || request->fileCapacity == 0) return false;
    FileDialogAnswer answer;
    {
        std::lock_guard<std::mutex> g(manager().lock);
        // Copied so that the function can run without the lock and may itself call into this
        // layer.
        answer = manager().answer;
    }
    std::wstring chosen;
    if (!answer || !answer(*request, &chosen) || chosen.empty()) return false;
    if (chosen.size() + 1 > request->fileCapacity) return false;  // does not fit the buffer
    const std::size_t slash = chosen.rfind(L'/');
    if (request->flags & kOfnPathMustExist) {
        // The slash stays on, so that /a gives the folder / and not an empty name; a bare name is
        // checked against the working folder.
        const std::string folder =
            toUtf8(slash == std::wstring::npos ? L"." : chosen.substr(0, slash + 1));
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    if (request->flags & kOfnOverwritePrompt) {
        // Something of that name is there (a link that leads nowhere included): it is replaced
        // only when whoever answers says so; nobody there to ask is no yes.
        struct stat st;
        if (::lstat(toUtf8(chosen).c_str(), &st) == 0) {
            OverwriteAnswer confirm;
            {
                std::lock_guard<std::mutex> g(manager().lock);
                confirm = manager().overwrite;
            }
            if (!confirm || !confirm(*request, chosen)) return false;
        }
    }
    std::wmemcpy(request->file, chosen.c_str(), chosen.size() + 1);
    if (request->fileTitle != nullptr && request->fileTitleCapacity > 0) {
        const std::wstring title = slash == std::wstring::npos ? chosen : chosen.substr(slash + 1);
        // A title that does not fit is cut, unlike the path, which is refused: a.txt in a buffer
        // of 4 becomes a.t and the null.
        const std::size_t n = std::min<std::size_t>(title.size(), request->fileTitleCapacity - 1);
        std::wmemcpy(request->fileTitle, title.data(), n);
        request->fileTitle[n] = L'\0';
    }
    return true;
}

// ---- The user --------------------------------------------------------------------------------

bool chooseMenuCommand(Window window, q_UInt64 id) {
    // Plays a user picking a command: finds the entry of the menu bar whose popup holds the id at
    // whatever depth, announces the bar and that popup, then sends kWmCommand. A command standing
    // directly on the bar is not found and gives false.
    const Menu menu = windowMenu(window);
    Menu popup = nullptr;
    q_Int64 position = 0;
    {
        std::lock_guard<std::mutex> g(manager().lock);
        auto object = findMenuLocked(menu);
        if (!object) return false;
        for (std::size_t i = 0; i < object->items.size() && !popup; ++i) {
            const MenuItem& item = object->items[i];
            if (item.popup && findItemLocked(*item.popup, id)) {
                popup = item.popupHandle;
                position = static_cast<q_Int64>(i);
            }
        }
    }
    if (!popup) return false;
    sendMessage(window, kWmInitMenu, reinterpret_cast<std::uintptr_t>(menu), 0);
    sendMessage(window, kWmInitMenuPopup, reinterpret_cast<std::uintptr_t>(popup), position);
    // Read only now, because the program may gray or enable the command while it handles the two
    // messages above.
    if (menuItemState(menu, id) != static_cast<q_Int32>(kMfEnabled)) return false;
    sendMessage(window, kWmCommand, id, 0);
    return true;
}

void pressKey(Window window, q_UInt32 virtualKey) {
    sendMessage(window, kWmKeyDown, virtualKey, 0);
}

// Goes through the window's procedure, so a program can handle the command before defWindowProc
// acts on it.
void systemCommand(Window window, q_UInt64 command) {
    sendMessage(window, kWmSysCommand, command, 0);
}

}  // namespace tqx::platform

// The headless window manager: sent messages, the edit control's lines, menus, classes, extra
// bytes and the file dialog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <tqx/platform/window.h>

#include "tests/std/tempdir.h"

namespace tp = tqx::platform;

namespace {

// The window procedure writes this on the window's thread and the test reads it from its own, so
// it is atomic.
std::atomic<q_UInt32> gLastThread{0};

// Answers message 0x8000 with wParam + 1, so a reply that came from here differs from the 0 that
// sendMessage gives when no window answers: 41 comes back as 42. Other messages go on to
// defWindowProc.
q_Int64 recordingProc(tp::Window w, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam) {
    if (message == 0x8000) {
        gLastThread = tp::currentThreadId();
        return static_cast<q_Int64>(wParam) + 1;
    }
    return tp::defWindowProc(w, message, wParam, lParam);
}

// A window with its message loop on a thread of its own.
struct LoopWindow {
    // The window has to be created on the thread that pumps its messages, so the constructor
    // starts that thread and blocks on the promise until the handle arrives. The result of
    // registerClass is ignored because a second LoopWindow in the same process finds the class
    // already registered.
    LoopWindow() {
        tp::registerClass(tp::WindowClass{L"TqxTestLoop", &recordingProc, 16, 0, L"", L""});
        std::promise<tp::Window> made;
        thread = std::thread([&] {
            tp::Window w = tp::createWindow(0, L"TqxTestLoop", L"loop", tp::kWsOverlappedWindow, 0,
                                            0, 300, 200, nullptr, nullptr, nullptr);
            // Stored before set_value: the constructor's get() then guarantees that the test
            // thread sees it.
            threadId = tp::currentThreadId();
            made.set_value(w);
            tp::Message m;
            while (tp::getMessage(&m)) tp::dispatchMessage(m);
            // Read only once the loop has ended, so a test may still change the flag up to the
            // moment it destroys the LoopWindow.
            if (destroyAtEnd) tp::destroyWindow(w);
        });
        window = made.get_future().get();
    }
    // The quit message goes to the thread, not the window, and ends the getMessage loop. The join
    // must follow before the members go, because the thread's lambda uses them through this.
    ~LoopWindow() {
        tp::postThreadMessage(threadId, tp::kWmQuit, 0, 0);
        thread.join();
    }
    tp::Window window = nullptr;
    q_UInt32 threadId = 0;
    bool destroyAtEnd = true;
    std::thread thread;
};

TEST(WindowManager, SentMessageRunsOnTheWindowsThreadWhileTheSenderWaits) {
    LoopWindow loop;
    EXPECT_EQ(tp::sendMessage(loop.window, 0x8000, 41, 0), 42);
    // sendMessage has returned by now, so the procedure has already stored its thread.
    EXPECT_EQ(gLastThread.load(), loop.threadId);
    EXPECT_NE(loop.threadId, tp::currentThreadId());
    EXPECT_TRUE(tp::postMessage(loop.window, 0x8000, 1, 0));
    // The procedure would have answered 2 here, so 0 shows that it did not run.
    EXPECT_EQ(tp::sendMessage(nullptr, 0x8000, 1, 0), 0) << "no window";
}

TEST(WindowManager, SenderGetsZeroWhenTheTargetThreadEnds) {
    auto loop = std::make_unique<LoopWindow>();
    loop->destroyAtEnd = false;  // the window goes with its thread
    // The handle is copied out because the LoopWindow that holds it is gone before it is used
    // again.
    const tp::Window w = loop->window;
    // The destructor joins the thread, so the thread has surely ended when the handle is tried
    // below.
    loop.reset();
    EXPECT_FALSE(tp::isWindow(w));
    EXPECT_EQ(tp::sendMessage(w, 0x8000, 1, 0), 0);
}

TEST(WindowManager, ClassesRegisterOnceAndExtraBytesAreBounded) {
    // A class stays registered for the process: each run registers a name of its own.
    static int run = 0;
    const std::wstring name = L"TqxTestOnce" + std::to_wstring(++run);
    const tp::WindowClass c{name, &recordingProc, 12, 0, L"", L""};
    EXPECT_TRUE(tp::registerClass(c));
    EXPECT_FALSE(tp::registerClass(c));
    tp::WindowClass edit;
    ASSERT_TRUE(tp::classInfo(tp::kEditClass, &edit));
    EXPECT_EQ(edit.extraBytes, tp::kEditExtraBytes);
    tp::Window w = tp::createWindow(0, name, L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    int value = 0;
    EXPECT_TRUE(tp::setWindowPointer(w, 0, &value));
    EXPECT_EQ(tp::windowPointer(w, 0), &value);
    // With 8-byte pointers, offset 0 takes bytes 0 to 7. Offset 8 would end at byte 16, past the
    // 12 that the class asked for. Offset 4 would end exactly at 12 and is refused all the same,
    // so fitting in the extra bytes is not enough.
    for (q_Int32 offset : {-8, 4, 8, 16}) {
        EXPECT_FALSE(tp::setWindowPointer(w, offset, &value)) << offset << " of 12 bytes";
        EXPECT_EQ(tp::windowPointer(w, offset), nullptr) << offset;
    }
    EXPECT_TRUE(tp::destroyWindow(w));
    EXPECT_FALSE(tp::isWindow(w));
    EXPECT_EQ(tp::createWindow(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr),
              nullptr);
}

TEST(WindowManager, EditControlLinesEndAtCarriageReturnLineFeed) {
    tp::registerClass(tp::WindowClass{L"TqxTestParent", &recordingProc, 0, 0, L"", L""});
    tp::Window parent =
        tp::createWindow(0, L"TqxTestParent", L"", 0, 0, 0, 300, 200, nullptr, nullptr, nullptr);
    // The menu argument carries the plain number 7 here, not a handle from createMenu.
    tp::Window edit = tp::createWindow(0, tp::kEditClass, L"", tp::kWsChild | tp::kEsMultiline, 0,
                                       0, 100, 160, parent, reinterpret_cast<tp::Menu>(7), nullptr);
    ASSERT_NE(edit, nullptr);
    auto send = [&](q_UInt32 m, q_UInt64 w = 0, q_Int64 l = 0) {
        return tp::sendMessage(edit, m, w, l);
    };
    EXPECT_EQ(send(tp::kEmGetLineCount), 1) << "an empty control has one line";
    // The text has 12 characters. The pairs at 2-3 and 10-11 end lines, so lines start at 0, 4 and
    // 12, the last one empty. The line feed at 6 and the carriage return at 8 stand alone and end
    // nothing.
    send(tp::kEmReplaceSel, 0, reinterpret_cast<q_Int64>(L"ab\r\ncd\ne\rf\r\n"));
    EXPECT_EQ(send(tp::kEmGetLineCount), 3);
    const q_Int64 starts[] = {0, 4, 12, -1};
    for (int line = 0; line < 4; ++line)
        EXPECT_EQ(send(tp::kEmLineIndex, static_cast<q_UInt64>(line)), starts[line]);
    EXPECT_EQ(send(tp::kEmLineIndex, static_cast<q_UInt64>(-1)), 12) << "the caret's line";
    // The argument is a character position, not a line number: 5 lies in the line that starts at
    // 4, and 99 is past the end of the text.
    EXPECT_EQ(send(tp::kEmLineLength, 0), 2);
    EXPECT_EQ(send(tp::kEmLineLength, 5), 6) << "a lone line feed or carriage return is text";
    EXPECT_EQ(send(tp::kEmLineLength, 12), 0);
    EXPECT_EQ(send(tp::kEmLineLength, 99), 0);
    // Selects characters 2 to 5, the first line end and "cd". Replacing them with "-" leaves 9
    // characters and joins the first two lines.
    send(tp::kEmSetSel, 2, 6);
    send(tp::kEmReplaceSel, 0, reinterpret_cast<q_Int64>(L"-"));
    wchar_t text[32];
    EXPECT_EQ(send(tp::kWmGetText, 32, reinterpret_cast<q_Int64>(text)), 9);
    EXPECT_STREQ(text, L"ab-\ne\rf\r\n");
    // The capacity counts the terminator, so 3 leaves room for two characters.
    EXPECT_EQ(send(tp::kWmGetText, 3, reinterpret_cast<q_Int64>(text)), 2);
    EXPECT_STREQ(text, L"ab");
    // Scrolling stays within the lines; with 16-pixel lines 10 of them fit in 160 pixels.
    EXPECT_EQ(send(tp::kEmLineScroll, 0, 50), 1);
    EXPECT_EQ(send(tp::kEmGetFirstVisibleLine), 1);
    send(tp::kEmLineScroll, 0, -50);
    EXPECT_EQ(send(tp::kEmGetFirstVisibleLine), 0);
    std::wstring many;
    for (int i = 0; i < 30; ++i) many += L"x\r\n";
    // From 0 to -1 selects the whole text, so the next replacement leaves nothing of the old one.
    send(tp::kEmSetSel, 0, -1);
    send(tp::kEmReplaceSel, 0, reinterpret_cast<q_Int64>(many.c_str()));
    EXPECT_EQ(send(tp::kEmGetFirstVisibleLine), 31 - 10)
        << "the caret's line is scrolled into view";
    tp::destroyWindow(parent);
    EXPECT_FALSE(tp::isWindow(edit)) << "children go with their parent";
}

TEST(WindowManager, MenusKeepGrayStatesAndSearchTheirPopups) {
    tp::Menu bar = tp::createMenu();
    tp::Menu popup = tp::createPopupMenu();
    ASSERT_TRUE(tp::appendMenu(popup, tp::kMfEnabled, 2, L"two"));
    ASSERT_TRUE(tp::appendMenu(popup, tp::kMfSeparator, 0, L""));
    ASSERT_TRUE(tp::appendMenu(popup, tp::kMfGrayed, 3, L"three"));
    ASSERT_TRUE(
        tp::appendMenu(bar, tp::kMfPopup, reinterpret_cast<std::uintptr_t>(popup), L"&File"));
    // 12345 is not the handle of a menu, so the item is refused and the bar keeps only its popup.
    EXPECT_FALSE(tp::appendMenu(bar, tp::kMfPopup, 12345, L"not a menu"));
    // The item with command 3 sits in the popup; asking the bar finds it there.
    EXPECT_EQ(tp::menuItemState(bar, 3), (q_Int32)tp::kMfGrayed);
    // The return value is the state before the change, which is why enabling a grayed item answers
    // grayed.
    EXPECT_EQ(tp::enableMenuItem(bar, 3, tp::kMfEnabled), (q_Int32)tp::kMfGrayed);
    EXPECT_EQ(tp::enableMenuItem(bar, 2, tp::kMfGrayed), (q_Int32)tp::kMfEnabled);
    EXPECT_EQ(tp::enableMenuItem(bar, 0, tp::kMfGrayed), -1) << "a separator has no command";
    EXPECT_EQ(tp::enableMenuItem(bar, 9, tp::kMfGrayed), -1);
    EXPECT_EQ(tp::menuItemText(bar, 3), L"three");
}

TEST(WindowManager, FileDialogAppliesItsRules) {
    wchar_t file[16] = {};
    wchar_t title[4] = {};
    tp::OpenFileName request;
    request.file = file;
    request.fileCapacity = 16;
    request.fileTitle = title;
    request.fileTitleCapacity = 4;
    request.flags = tp::kOfnPathMustExist;
    EXPECT_FALSE(tp::getOpenFileName(&request)) << "nobody answers: cancelled";
    const struct {
        const wchar_t* answer;
        bool taken;
    } cases[] = {{L"/tmp/abcdef.txt", true},
                 {L"/tmp/abcdefghij.txt", false},  // 20 characters: beyond the buffer
                 {L"/no/such/f", false}};
    for (const auto& c : cases) {
        tp::setFileDialogAnswer([&](const tp::OpenFileName&, std::wstring* chosen) {
            *chosen = c.answer;
            return true;
        });
        EXPECT_EQ(tp::getOpenFileName(&request), c.taken) << c.answer;
    }
    tp::setFileDialogAnswer([](const tp::OpenFileName&, std::wstring* chosen) {
        *chosen = L"/tmp/abcdef.txt";
        return true;
    });
    // The last case above was refused, so the dialog runs once more with a path that is taken
    // before the buffers are compared.
    ASSERT_TRUE(tp::getOpenFileName(&request));
    EXPECT_STREQ(file, L"/tmp/abcdef.txt");
    EXPECT_STREQ(title, L"abc") << "the title is cut to its buffer";
    // The answer is not part of the request and would outlast this test, so it is taken away
    // again.
    tp::setFileDialogAnswer(nullptr);
}

TEST(WindowManager, FileDialogAsksBeforeANameThatIsThere) {
    const tqx::test::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string& folder = temp.path();
    const std::string there = folder + "/there";
    const std::string dangling = folder + "/dangling";
    // If open fails it gives -1, and close(-1) fails as well, so one check covers both calls.
    ASSERT_EQ(::close(::open(there.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    // The link's target does not exist. The question must come up even so, since the name itself
    // is taken.
    ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
    wchar_t file[128] = {};
    tp::OpenFileName request;
    request.file = file;
    request.fileCapacity = 128;
    std::wstring asked;
    const struct {
        std::string name;
        q_UInt32 flags;
        int overwrite;  // -1: nobody answers; 0: no; 1: yes
        bool taken;
        bool asks;
    } cases[] = {
        {there, tp::kOfnOverwritePrompt, -1, false, false},
        {there, tp::kOfnOverwritePrompt, 0, false, true},
        {there, tp::kOfnOverwritePrompt, 1, true, true},
        {dangling, tp::kOfnOverwritePrompt, 0, false, true},
        {folder + "/new", tp::kOfnOverwritePrompt, 0, true, false},
        {there, 0, 0, true, false},
    };
    for (const auto& c : cases) {
        const std::wstring name(c.name.begin(), c.name.end());
        tp::setFileDialogAnswer([&](const tp::OpenFileName&, std::wstring* chosen) {
            *chosen = name;
            return true;
        });
        // Emptied for each case, so that a case without a question compares equal to the empty
        // string.
        asked.clear();
        request.flags = c.flags;
        // Without a handler there is nobody to ask, and an existing name is then refused just as
        // if the answer were no.
        if (c.overwrite < 0)
            tp::setOverwriteAnswer(nullptr);
        else
            tp::setOverwriteAnswer([&](const tp::OpenFileName&, const std::wstring& chosen) {
                asked = chosen;
                return c.overwrite == 1;
            });
        EXPECT_EQ(tp::getOpenFileName(&request), c.taken) << c.name << " " << c.overwrite;
        EXPECT_EQ(asked, c.asks ? name : L"") << c.name << " " << c.overwrite;
    }
    // Both answers outlast the test unless they are taken away.
    tp::setOverwriteAnswer(nullptr);
    tp::setFileDialogAnswer(nullptr);
}

}  // namespace

// The console window of a channel: its text and limit, menu, transcript, show states and help,
// and the locks between writers and the window's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <tqx/platform/window.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/console/conwin.h>
#include <tqx/std/strres.h>

#include "tempdir.h"

namespace tp = tqx::platform;

namespace {

using tqx::test::TempDir;

// Both flags are needed for the window to exist as soon as the constructor returns, which
// Channel::window() relies on.
constexpr q_UInt32 kWindowNow = qcConStream::kOpenAtStart | qcConStream::kToWindow;

// A channel with its window open from the start; its standard stream is never used.
struct Channel {
    // The low bits of flags choose how the window is first shown, and they are added to the two
    // flags that open it. The sink accepts whatever it is given and keeps nothing.
    explicit Channel(q_Int32 limit = 20000, q_UInt32 flags = 0, q_Int32 x = 10)
        : stream(std::make_unique<qcConStream>(L"Test Window", 620, 300, x, 50, kWindowNow | flags,
                                               limit, [](std::string_view) { return true; })) {}
    // Dereferences without a check, so it may be called only while the window is open: not between
    // closeWindow() and the next write, and not after stream has been reset. A test that needs a
    // handle after that copies it first.
    qc_ConWin& window() const { return *stream->window(); }
    tp::Window handle() const { return window().window(); }
    tp::Window edit() const { return window().edit(); }
    // An empty text gives the length 0, which the channel reads as "up to the terminating zero";
    // data() ends in one, so nothing is written.
    void write(const std::wstring& text) const {
        stream->write(text.data(), static_cast<q_Int32>(text.size()));
    }
    // Messages go to the edit control and not to the window around it, since the control holds the
    // text, the line count and the scroll position.
    q_Int64 send(q_UInt32 message, q_UInt64 w = 0, q_Int64 l = 0) const {
        return tp::sendMessage(edit(), message, w, l);
    }
    std::unique_ptr<qcConStream> stream;
};

// Whoever plays the user at the file dialog.
void answerDialog(std::wstring name) {
    // The name is captured by copy because the answer stays installed after this function returns,
    // until another answer replaces it or TearDown() removes it. The checks inside run whenever a
    // dialog is opened, so each test that uses the dialog also tests the request, such as the room
    // for 128 characters of file name.
    tp::setFileDialogAnswer([name](const tp::OpenFileName& request, std::wstring* chosen) {
        EXPECT_EQ(request.flags, 0x80Eu);
        EXPECT_EQ(request.fileCapacity, 128u);
        EXPECT_EQ(request.fileTitleCapacity, 80u);
        *chosen = name;
        return true;
    });
    // Asked whether a file that is there is to be replaced, the user says yes.
    tp::setOverwriteAnswer([](const tp::OpenFileName&, const std::wstring&) { return true; });
}

// What a step writes to the standard error stream, where message boxes go.
template <class Step>
std::string standardErrorOf(const std::string& file, Step step) {
    // Empties the buffer first, so that text written before the step goes to the real standard
    // error stream and not into the file.
    std::fflush(stderr);
    // Descriptor 2 belongs to the whole process, so output that the window's own thread writes
    // during the step is caught as well. The copy kept here is what puts the stream back
    // afterwards.
    const int saved = ::dup(2);
    // O_TRUNC lets a loop use the same file for each of its cases and still read the output of the
    // latest step alone.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    step();
    // What the step left in the buffer must go out while descriptor 2 still leads to the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the bytes unchanged, so line ends can be compared. A file that cannot be opened gives an
// empty string, just as an empty file does; a test that must tell the two apart asks whether the
// file exists.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Widens byte by byte, which is right for ASCII paths only.
std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

class ConsoleWindow : public ::testing::Test {
  protected:
    // The string language, the font metrics and the help state live outside the fixture, so they
    // are set here before each test. The language is fixed because tests compare menu and message
    // texts literally.
    void SetUp() override {
        language_ = qf_stringLanguage();
        qf_setStringLanguage(0x0409);
        // The metrics 13 and 2 enter the height of a text line, from which the scrolling test
        // works out how many lines fit.
        tp::setFontMetrics(tp::stockFont(tp::kAnsiFixedFont), tp::FontMetrics{13, 2});
        tp::clearHelpCalls();
        tp::setHelpAvailable(true);
    }
    // Takes back the answers and the show override, so that a lambda left by one test, which may
    // refer to that test's locals, is not called in the next one.
    void TearDown() override {
        tp::setFileDialogAnswer(nullptr);
        tp::setOverwriteAnswer(nullptr);
        tp::setFirstShowOverride(-1);
        if (language_ != 0) qf_setStringLanguage(language_);
    }
    q_UInt16 language_ = 0;
    TempDir dir_;
};

TEST_F(ConsoleWindow, OpensOnItsOwnThreadWithTheChannelsSettings) {
    Channel c(100, 0, -1);
    qc_ConWin& w = c.window();
    ASSERT_NE(w.window(), nullptr);
    // The window and its edit control share one thread, which is not the thread of the test.
    // Commands and messages sent by the tests therefore cross from one thread to another.
    EXPECT_NE(tp::windowThreadId(w.window()), tp::currentThreadId());
    EXPECT_EQ(tp::windowThreadId(w.edit()), tp::windowThreadId(w.window()));
    EXPECT_EQ(tp::windowTitle(w.window()), L"Test Window");
    EXPECT_EQ(tp::childWindow(w.window(), qc_ConWin::kEditId), w.edit());
    tp::Rect rect{};
    ASSERT_TRUE(tp::windowRect(w.window(), &rect));
    EXPECT_EQ(rect.x, 26) << "x = -1 lets the system choose";
    EXPECT_EQ(rect.width, 620);
    EXPECT_EQ(c.send(tp::kWmGetFont), reinterpret_cast<q_Int64>(tp::stockFont(tp::kAnsiFixedFont)));
    EXPECT_EQ(tp::menuItemText(tp::windowMenu(w.window()), 2), L"&Set Transcript File...");
    EXPECT_EQ(tp::menuItemState(tp::systemMenu(w.window()), tp::kScClose), (q_Int32)tp::kMfGrayed);
}

// Limits are brought into the range 3000 to 25000. Each bound is tried on itself and one step
// outside: 2999 becomes 3000, and 25001 becomes 25000.
TEST_F(ConsoleWindow, TextLimitIsClamped) {
    const q_Int32 cases[][2] = {{100, 3000},    {2999, 3000},   {3000, 3000}, {20000, 20000},
                                {25000, 25000}, {25001, 25000}, {-5, 3000}};
    // The temporary channel lives to the end of the statement, so its window is still open when
    // the limit is read.
    for (const auto& c : cases) EXPECT_EQ(Channel(c[0]).window().textLimit(), c[1]) << c[0];
}

TEST_F(ConsoleWindow, LineFeedsBecomeCarriageReturnLineFeed) {
    Channel c;
    c.write(L"a\nb");
    EXPECT_EQ(c.window().text(), L"a\r\nb");
    EXPECT_EQ(c.send(tp::kEmGetLineCount), 2);
    c.write(L"\n\nc");
    // The two line feeds in a row leave an empty line between b and c, which makes four lines: a,
    // b, the empty one and c.
    EXPECT_EQ(c.window().text(), L"a\r\nb\r\n\r\nc");
    EXPECT_EQ(c.send(tp::kEmGetLineCount), 4);
}

TEST_F(ConsoleWindow, FullWindowDropsItsOldestLinesTwentyFiveAtATime) {
    Channel c(20000);
    const std::wstring line = std::wstring(999, L'x') + L'\n';
    std::wstring thirty;
    for (int i = 0; i < 30; ++i) thirty += line;
    // In the control each line has 999 characters and a two-character line end, so 30 lines take
    // 30030, well over the limit of 20000. Trimming comes before text is added, and here the
    // window was still empty.
    c.write(thirty);  // one write: nothing is trimmed before it
    EXPECT_EQ(c.window().text().size(), 30u * 1001);
    // The window is now over its limit, so this write first drops 25 lines. Five lines with 5005
    // characters stay, and the y follows them.
    c.write(L"y");
    std::wstring expected;
    for (int i = 0; i < 5; ++i) expected += std::wstring(999, L'x') + L"\r\n";
    EXPECT_EQ(c.window().text(), expected + L"y");

    // Lines trimmed one at a time when fewer than 26 are left, and a single line goes whole.
    Channel small(3000);
    small.write(std::wstring(2000, L'a') + L'\n' + std::wstring(500, L'b'));
    // The window holds 2000 + 2 + 500 = 2502 characters, and 600 more would make 3102, over the
    // limit of 3000. So the new text counts before it is added: the line of a goes, and 500 + 600
    // = 1100 characters remain.
    small.write(std::wstring(600, L'c'));
    EXPECT_EQ(small.window().text(), std::wstring(500, L'b') + std::wstring(600, L'c'));
    // The 1100 characters and 2000 new ones make 3100, again over 3000. Only one line is there, so
    // it is dropped whole, although part of it would have fitted.
    small.write(std::wstring(2000, L'd'));
    EXPECT_EQ(small.window().text(), std::wstring(2000, L'd'));
}

TEST_F(ConsoleWindow, ClearBufferEmptiesTheControlAndTextStartsAgain) {
    Channel c;
    c.write(L"old\ntext");
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kClearBuffer));
    EXPECT_EQ(c.window().text(), L"");
    c.write(L"new");
    EXPECT_EQ(c.window().text(), L"new");
}

TEST_F(ConsoleWindow, CopyNeedsASelection) {
    Channel c;
    c.write(L"copy\nme");
    // chooseMenuCommand() returns false for an item that is grayed, so this also shows that Copy
    // is not offered without a selection.
    EXPECT_FALSE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kCopy)) << "nothing selected";
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSelectAll));
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kCopy));
    EXPECT_EQ(tp::clipboardText(), L"copy\r\nme");
}

TEST_F(ConsoleWindow, TranscriptTakesTheShownTextThenEveryWrite) {
    Channel c;
    const std::string file = dir_.file("transcript.txt");
    c.write(L"before\n");
    EXPECT_FALSE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kEndTranscript)) << "grayed";
    answerDialog(wide(file));
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript));
    ASSERT_NE(c.stream->transcript(), nullptr);
    EXPECT_FALSE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript)) << "grayed";
    c.write(L"after \u00e9\n");
    // The first part was copied from the window, where line feeds had already become CR LF; the
    // second came straight from the channel and keeps its bare line feed. The file is read while
    // the transcript is still open, so each write must have reached it without waiting for the
    // end.
    EXPECT_EQ(fileText(file), "before\r\nafter \xC3\xA9\n") << "UTF-8; the channel's own line ends";
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kEndTranscript));
    EXPECT_EQ(c.stream->transcript(), nullptr);
    c.write(L"not kept");
    EXPECT_EQ(fileText(file), "before\r\nafter \xC3\xA9\n");
    EXPECT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript)) << "enabled again";
}

TEST_F(ConsoleWindow, DialogRefusalsAndAFailedOpenLeaveNoTranscript) {
    Channel c;
    std::filesystem::create_directory(dir_.file("folder"));
    // The dialog itself turns down the first two names, so no open is tried and no message
    // appears. The folder gets past the dialog and fails at the open, which is reported. The long
    // name has 130 characters after the path, more than the 128 the request has room for.
    const struct {
        const char* what;
        std::wstring name;
        bool messageBox;
    } cases[] = {{"missing folder", wide(dir_.file("missing/t.txt")), false},
                 {"longer than the buffer", wide(dir_.path() + "/" + std::string(130, 'n')), false},
                 {"a folder, not a file", wide(dir_.file("folder")), true}};
    for (const auto& k : cases) {
        answerDialog(k.name);
        const std::string err = dir_.file("stderr.txt");
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        // The command counts as carried out even when no transcript results, so the outcome has to
        // be read from transcript() and from the message. Descriptor 2 is redirected around this
        // call alone.
        EXPECT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript)) << k.what;
        ::dup2(saved, 2);
        ::close(saved);
        EXPECT_EQ(c.stream->transcript(), nullptr) << k.what;
        EXPECT_EQ(
            fileText(err),
            k.messageBox ? "Set Transcript File\nOpen transcript file failed. [std1001]\n" : "")
            << k.what;
    }
    tp::setFileDialogAnswer(nullptr);  // the user cancels
    EXPECT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript));
    EXPECT_EQ(c.stream->transcript(), nullptr);
}

// Another user (uid 65534) puts a name where the transcript is to go: a link to root's file, a
// file of theirs, a hard link, a pipe. None is followed, truncated or waited on; the window shows
// the open's failure and keeps no transcript.
TEST_F(ConsoleWindow, TranscriptRefusesWhatAnotherUserCouldHavePut) {
    // Giving files and folders to another user with chown() and lchown() takes root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    constexpr uid_t kOther = 65534;
    Channel c;
    c.write(L"window text\n");
    // This file stands for what must stay untouched. Its content is compared after each case,
    // which would show both a write through a link and a mere truncation at the open.
    const std::string victim = dir_.write("victim.conf", "secret=1\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    // The mode is set with chmod() after the folder is made, because the process's umask would
    // otherwise take bits away from it.
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = dir_.file(name);
        std::filesystem::create_directory(path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    // lchown() changes the owner of the link itself; chown() would follow it and give the victim
    // file away. The path is returned so that the call can stand in the table of cases.
    const auto theirLink = [&](const std::string& at) {
        EXPECT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
        EXPECT_EQ(::lchown(at.c_str(), kOther, kOther), 0);
        return at;
    };
    // The three folders differ in who can change their entries. In the sticky one, users may
    // remove or rename just their own files; in the plain 0777 one, anybody may replace any entry;
    // the last belongs to the other user.
    const std::string sticky = folder("sh", 01777, 0);
    const std::string open = folder("open", 0777, 0);
    const std::string theirs = folder("theirs", 0755, kOther);
    const std::string theirFile = sticky + "/their.txt";
    ASSERT_EQ(::close(::open(theirFile.c_str(), O_WRONLY | O_CREAT, 0666)), 0);
    ASSERT_EQ(::chown(theirFile.c_str(), kOther, kOther), 0);
    const std::string hardLink = sticky + "/hard.txt";
    // The link is a second name for the victim file and so belongs to root as well. Its owner
    // alone would not give it away.
    ASSERT_EQ(::link(victim.c_str(), hardLink.c_str()), 0);
    const std::string pipe = sticky + "/pipe";
    // Opening a pipe for writing normally waits until somebody reads it, so an open that did not
    // guard against this would hang the test here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"their link in a sticky folder", theirLink(sticky + "/transcript.txt")},
        {"their link in a 0777 folder", theirLink(open + "/transcript.txt")},
        {"their link in their folder", theirLink(theirs + "/transcript.txt")},
        {"a new file in a 0777 folder", open + "/new.txt"},
        {"a new file in their folder", theirs + "/new.txt"},
        {"their file in a sticky folder", theirFile},
        {"a hard link to root's file in a sticky folder", hardLink},
        {"a pipe", pipe},
    };
    for (const auto& k : cases) {
        answerDialog(wide(k.name));
        const std::string shown = standardErrorOf(dir_.file("stderr.txt"), [&] {
            EXPECT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript)) << k.what;
        });
        EXPECT_EQ(shown, "Set Transcript File\nOpen transcript file failed. [std1001]\n") << k.what;
        EXPECT_EQ(c.stream->transcript(), nullptr) << k.what;
        EXPECT_EQ(fileText(victim), "secret=1\n") << k.what;
    }
    // The window holds text by now, so a transcript started on this file would have left that text
    // in it.
    EXPECT_EQ(fileText(theirFile), "");
    // Asks for existence, since fileText() would give the same empty string for a missing file as
    // for one that was created and left empty.
    EXPECT_FALSE(std::filesystem::exists(open + "/new.txt"));
    EXPECT_FALSE(std::filesystem::exists(theirs + "/new.txt"));

    // The user's own file in their own folder is replaced by the transcript; a new one of theirs
    // in a sticky folder is made.
    const std::string own = dir_.write("own.txt", "an older transcript, longer than the new\n");
    // The first name has older content and the second is new. The older text is longer than the
    // new transcript and would show at the end of the file if it were not cut off.
    for (const std::string& name : {own, sticky + "/mine.txt"}) {
        answerDialog(wide(name));
        ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript)) << name;
        ASSERT_NE(c.stream->transcript(), nullptr) << name;
        c.write(L"more\n");
        ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kEndTranscript)) << name;
        // "window text" and CR LF are 13 characters. Just the start and the end are compared,
        // because in the second round the window also holds the "more" of the first round, which
        // then stands in the middle.
        EXPECT_EQ(fileText(name).substr(0, 13), "window text\r\n") << name;
        EXPECT_EQ(fileText(name).substr(fileText(name).size() - 5), "more\n") << name;
    }
}

// Under the overwrite prompt a file that is there is kept unless the user says to replace it.
TEST_F(ConsoleWindow, TranscriptOverAFileThatIsThereWaitsForTheUsersYes) {
    Channel c;
    c.write(L"shown");
    const std::string file = dir_.write("kept.txt", "kept\n");
    answerDialog(wide(file));
    // Has to come after answerDialog(), which installs an answer that says yes. The second
    // answerDialog() below brings that yes back.
    tp::setOverwriteAnswer([](const tp::OpenFileName&, const std::wstring&) { return false; });
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript));
    EXPECT_EQ(c.stream->transcript(), nullptr);
    EXPECT_EQ(fileText(file), "kept\n");
    answerDialog(wide(file));
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript));
    EXPECT_NE(c.stream->transcript(), nullptr);
    EXPECT_EQ(fileText(file), "shown");
}

TEST_F(ConsoleWindow, WindowGoingAwayTakesItsTranscriptFromTheChannel) {
    Channel c;
    answerDialog(wide(dir_.file("t.txt")));
    ASSERT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript));
    ASSERT_NE(c.stream->transcript(), nullptr);
    c.write(L"kept");
    // The transcript stream belongs to the window, so the channel must let go of its pointer when
    // the window closes; the next write would otherwise use a deleted stream. That write opens a
    // new window, because the channel still sends its text to one.
    c.stream->closeWindow();
    EXPECT_EQ(c.stream->transcript(), nullptr) << "the stream is gone with its window";
    c.write(L" reopened");  // a new window, and no write to a deleted stream
    EXPECT_EQ(fileText(dir_.file("t.txt")), "kept");
}

TEST_F(ConsoleWindow, ShowModeFromTheFlags) {
    const struct {
        q_UInt32 bits;
        bool iconic, zoomed;
    } cases[] = {{0, false, false}, {3, false, false}, {1, true, false}, {2, false, true}};
    for (const auto& k : cases) {
        Channel c(20000, k.bits);
        EXPECT_EQ(tp::isIconic(c.handle()), k.iconic) << k.bits;
        EXPECT_EQ(tp::isZoomed(c.handle()), k.zoomed) << k.bits;
        EXPECT_TRUE(tp::isVisible(c.handle()));
    }
    tp::setFirstShowOverride(tp::kSwShowMinimized);  // the system starts it minimised anyway
    Channel normal;
    EXPECT_FALSE(tp::isIconic(normal.handle())) << "shown normal: restored";
}

TEST_F(ConsoleWindow, TextWrittenWhileMinimisedIsScrolledToTheEndOnRestore) {
    for (const q_UInt64 command : {tp::kScRestore, tp::kScMaximize}) {
        // The 200 lines take fewer than 2000 characters, far below the limit of 25000, so no line
        // is trimmed and the line count can be relied on.
        Channel c(25000, 1);
        ASSERT_TRUE(tp::isIconic(c.handle()));
        for (int i = 0; i < 200; ++i) c.write(L"line " + std::to_wstring(i) + L"\n");
        EXPECT_EQ(c.send(tp::kEmGetFirstVisibleLine), 0);
        tp::systemCommand(c.handle(), command);
        q_Int32 width = 0, height = 0;
        tp::clientSize(c.handle(), &width, &height);
        // A line is 16 high with the metrics set in SetUp(). The text has 201 lines, as an empty
        // one follows the last line feed, so the first visible line is 201 less the number of
        // lines that fit.
        const q_Int64 visible = height / (13 + 2 + 1);
        const q_Int64 count = c.send(tp::kEmGetLineCount);
        EXPECT_EQ(c.send(tp::kEmGetFirstVisibleLine), count - visible)
            << "the last line at the bottom";
        // Makes sure that the text is longer than the window. If it fitted, the comparison above
        // would not show any scrolling.
        EXPECT_GT(count - visible, 0);
    }
    // Shown normally, the view follows the text as it comes.
    Channel shown;
    for (int i = 0; i < 200; ++i) shown.write(L"line\n");
    EXPECT_GT(shown.send(tp::kEmGetFirstVisibleLine), 0);
}

TEST_F(ConsoleWindow, HelpOpensAtItsContextAndClosesWithTheWindow) {
    {
        Channel c;
        tp::pressKey(c.edit(), tp::kVkF1);
        EXPECT_TRUE(c.window().helpOpen());
        // The handle is copied now because the window cannot be asked for it once the channel is
        // gone.
        const tp::Window edit = c.edit();
        c.stream.reset();
        const auto calls = tp::helpCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].window, edit);
        EXPECT_EQ(calls[0].file, L"krelcnsl.hlp");
        EXPECT_EQ(calls[0].command, tp::kHelpContext);
        EXPECT_EQ(calls[0].data, 602000u);
        EXPECT_EQ(calls[1].command, tp::kHelpQuit);
    }
    tp::clearHelpCalls();
    tp::setHelpAvailable(false);
    Channel failing;
    tp::pressKey(failing.edit(), tp::kVkF1);
    EXPECT_FALSE(failing.window().helpOpen());
    failing.stream.reset();
    // The one call recorded is the F1 request that failed. Closing help is tied to helpOpen(),
    // which stayed false.
    EXPECT_EQ(tp::helpCalls().size(), 1u) << "no quit for help that never opened";
}

TEST_F(ConsoleWindow, UserCannotCloseItUntilTheOutputEnded) {
    Channel c;
    // The request is ignored while Close is grayed, which is how the window starts.
    tp::systemCommand(c.handle(), tp::kScClose);
    EXPECT_TRUE(tp::isWindow(c.handle()));
    c.window().allowClose();
    EXPECT_TRUE(c.window().outputEnded());
    EXPECT_EQ(tp::menuItemState(tp::systemMenu(c.handle()), tp::kScClose), (q_Int32)tp::kMfEnabled);
    // Choosing any command initialises the menu, and that grays Close again, so what allowClose()
    // enabled lasts just until then. A second allowClose() does not enable it again.
    tp::chooseMenuCommand(c.handle(), qc_ConWin::kSelectAll);  // the next menu initialisation
    EXPECT_EQ(tp::menuItemState(tp::systemMenu(c.handle()), tp::kScClose), (q_Int32)tp::kMfGrayed);
    c.window().allowClose();  // only once
    EXPECT_EQ(tp::menuItemState(tp::systemMenu(c.handle()), tp::kScClose), (q_Int32)tp::kMfGrayed);
}

// Runs a step on a thread of its own and fails (instead of hanging the suite) when it does not
// end in time.
template <class Step>
void withHangGuard(const char* what, Step step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " hangs";
        // Leaves the process at once. Returning would not help, because the destructor of a future
        // from std::async waits for its step, and that step is hanging. _Exit() also skips the
        // destructors of static objects.
        std::_Exit(97);
    }
    // Hands on an exception thrown by the step, which would otherwise be lost with the future.
    done.get();
}

TEST_F(ConsoleWindow, WritersOfSeveralThreadsDuringTranscriptAndClearCommands) {
    withHangGuard("writers during commands", [&] {
        Channel c(25000);
        const std::string file = dir_.file("busy.txt");
        answerDialog(wide(file));
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by copy, since the loop changes t while the threads
            // are running.
            writers.emplace_back([&, t] {
                const std::wstring text = L"writer " + std::to_wstring(t) + L"\n";
                while (!stop.load()) c.write(text);
            });
        }
        for (int round = 0; round < 20; ++round) {
            // These are EXPECT and not ASSERT checks because a return from here would destroy
            // writer threads that were not joined, and that ends the program.
            EXPECT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kSetTranscript));
            EXPECT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kClearBuffer));
            EXPECT_TRUE(tp::chooseMenuCommand(c.handle(), qc_ConWin::kEndTranscript));
        }
        stop.store(true);
        for (auto& w : writers) w.join();
        const std::string kept = fileText(file);
        // Whether the first text comes from the window or from a writer, it begins at the start of
        // a line: writes are whole lines, and trimming removes whole lines. The file may be empty
        // when no text arrived between the commands of the last round.
        EXPECT_TRUE(kept.empty() || kept.rfind("writer ", 0) == 0) << kept.substr(0, 80);
    });
}

TEST_F(ConsoleWindow, ChannelDestroyedWhileTheWindowIsInACommand) {
    withHangGuard("destroyed mid-command", [&] {
        auto c = std::make_unique<Channel>();
        std::mutex m;
        std::condition_variable cv;
        bool inDialog = false, release = false;
        const std::wstring file = wide(dir_.file("mid.txt"));
        // The answer announces that the dialog is open and then holds it there until release is
        // set. Waiting gives the mutex back, so the test can go on meanwhile. The flags make both
        // waits right even when the notification comes first.
        tp::setFileDialogAnswer([&](const tp::OpenFileName&, std::wstring* chosen) {
            std::unique_lock<std::mutex> g(m);
            inDialog = true;
            cv.notify_all();
            cv.wait(g, [&] { return release; });
            *chosen = file;
            return true;
        });
        // Copied before the channel is destroyed, so that the user's thread and the last check do
        // not touch c.
        const tp::Window window = c->handle();
        std::thread user([&] { tp::chooseMenuCommand(window, qc_ConWin::kSetTranscript); });
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return inDialog; });
        }
        // The channel goes while its window sits in the dialog.
        std::thread destroyer([&] { c.reset(); });
        // Gives the destroyer time to run into the open dialog. The result does not depend on it:
        // if the dialog is released sooner, both threads still end and the window is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> g(m);
            release = true;
        }
        cv.notify_all();
        destroyer.join();
        user.join();
        EXPECT_FALSE(tp::isWindow(window));
    });
}

TEST(ConsoleWindowErrors, CantCreateWindowIsRegisteredAndRaisedAsItsFamily) {
    // The exception is found by its name, as it would be when read back from an archive.
    const qf_PersistentFactory factory =
        qf_findPersistentFactory(qf_persistentTypeRegistry(), "qc_ConWin::CantCreateWindow");
    ASSERT_NE(factory, nullptr);
    auto* e = dynamic_cast<qcException*>(factory());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code(), 0x10000D00u);
    // raise() has to throw the object as its own type, so that a handler for the common base class
    // catches it.
    EXPECT_THROW(e->raise(), qc_ConWin::Errors);
}

}  // namespace

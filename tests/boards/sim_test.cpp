// The simulated driver itself, as later acquisition tests use it: its default board and formats,
// its format lists, re-reading its settings on discovery, its accelerator service, the pel
// pattern it delivers, and the settings file and log it takes only where nobody else steers it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

#include <tqx/boards/acqmodule.h>

#include "drivers/sim/pattern.h"
#include "sim_support.h"
#include "tests/std/child.h"

namespace {

using tqx::test::ChildOptions;
using tqx::test::ChildResult;
using tqx::test::runChild;
using tqx::test::SimFolder;
using tqx::test::testProgram;

// One entry of a driver's format list, copied out as plain values so that a test can compare it
// after the interfaces it came from are released.
struct Format {
    std::wstring name;
    uint32_t width, height, bits, mode;  // mode 0xFFFFFFFF: no interface 99
};

// Reads a whole format list by asking for items 0, 1, 2 and so on until the driver leaves the
// reference empty, as the list is not asked for its length. The bound of 64 ends the loop even if
// a driver hands out items without end. A list the module does not offer gives the same empty
// vector as a list with no items, so a test that must tell them apart cannot use this.
std::vector<Format> formats(qc_AcqModule& module, q_Int32 listId) {
    std::vector<Format> out;
    auto list = qf_askInterface<qcIFormatEnum>(module.mainInterface(), listId);
    if (!list) return out;
    for (uint32_t i = 0; i < 64; ++i) {
        qcDriverRef<qcIUnknown> item;
        list->table->item(list.get(), item.out(), i);
        if (!item) break;
        auto info = qf_askInterface<qcIFormatInfo>(item.get(), qeIIdFormatInfo);
        Format f{qf_readFixedText([&](uint32_t* count, char16_t* buffer) {
                     info->table->name(info.get(), count, buffer);
                 }),
                 0, 0, 0, 0xFFFFFFFF};
        // The sizes start at 0 and the mode at all ones, so a getter that writes nothing shows up
        // as a wrong value in the tests.
        info->table->width(info.get(), &f.width);
        info->table->height(info.get(), &f.height);
        info->table->bits(info.get(), &f.bits);
        // The mode interface is optional and is asked of the item, not of its format information.
        // Without it the entry keeps 0xFFFFFFFF, which the default formats are expected to show.
        if (auto mode = qf_askInterface<qcIFormatMode>(item.get(), qeIIdFormatMode))
            mode->table->mode(mode.get(), &f.mode);
        out.push_back(f);
    }
    return out;
}

// Asks the driver anew at each call and keeps nothing, which the discovery test needs to see the
// count change. The boards interface is used without a null check, so the module's settings must
// offer one.
uint32_t boardCount(qc_AcqModule& module) {
    uint32_t count = 0;
    module.boardsInterface()->table->boardCount(module.boardsInterface(), &count);
    return count;
}

// Checks what a copy offers when its section holds nothing but the log line that SimFolder::copy
// writes.
TEST(SimDriver, DefaultBoardAndFormats) {
    SimFolder sims;
    {
        // The inner block destroys the module, and the interface references taken from it, before
        // the log is read below: the unload line can be there only once the driver has gone.
        qc_AcqModule module(sims.copy("dadozsim_x64r.dll"), nullptr);
        ASSERT_EQ(1u, boardCount(module));
        EXPECT_EQ(L"TQX Sim Grabber",
                  qf_readCountedText(22, 4, [&](uint32_t* count, char16_t* buffer) {
                      module.boardsInterface()->table->boardTypeName(module.boardsInterface(), 0,
                                                                     count, buffer);
                  }));
        const auto list = formats(module, qeIIdFormatEnum);
        // An ASSERT, because it leaves the test at a wrong length before the lines below index
        // entries 0 to 3.
        ASSERT_EQ(4u, list.size());
        EXPECT_EQ(L"TQX Sim 640x480", list[0].name);
        EXPECT_EQ(8u, list[0].bits);
        EXPECT_EQ(L"TQX Sim16 640x480", list[1].name);
        EXPECT_EQ(16u, list[1].bits);
        EXPECT_EQ(640u, list[1].width);
        EXPECT_EQ(480u, list[1].height);
        EXPECT_EQ(0xFFFFFFFFu, list[1].mode);
        EXPECT_EQ(L"TQX Sim Bayer 640x480", list[2].name);
        EXPECT_EQ(8u, list[2].bits);
        EXPECT_EQ(L"TQX Sim Range 640x480", list[3].name);
        EXPECT_EQ(16u, list[3].bits);

        // The default board accepts its module's formats in every mode.
        qcDriverRef<qcIUnknown> board;
        module.boardsInterface()->table->boardInterface(module.boardsInterface(), board.out(), 0);
        auto fg = qf_askInterface<qcIFrameGrabber>(board.get(), qeIIdFrameGrabber);
        auto modes = qf_askInterface<qcIFrameGrabberModes>(fg.get(), qeIIdFrameGrabberModes);
        ASSERT_TRUE(modes);
        // Each variable starts at the opposite of the expected answer, so a call that leaves its
        // output untouched fails the test instead of passing by luck.
        int32_t known = 0, accepted = 0, unknown = 1;
        fg->table->knowsFormat(fg.get(), u"TQX Sim16 640x480", &known);
        modes->table->acceptsFormatInMode(modes.get(), u"TQX Sim 640x480", 9, &accepted);
        fg->table->knowsFormat(fg.get(), u"RS-170", &unknown);
        EXPECT_EQ(1, known);
        EXPECT_EQ(1, accepted);
        EXPECT_EQ(0, unknown);
    }
    sims.expectUnloadedClean("dadozsim_x64r.dll");
}

TEST(SimDriver, SettingsChooseFormatsBoardsAndModes) {
    SimFolder sims;
    // The text continues the module's own section, which copy() has opened with the log line, and
    // then starts sections for each format and board. Format 0 goes to list 35 alone and format 1
    // to list 115 alone, so each list should hold one entry. Board 1 names interface 116 as its
    // own, to set it apart from board 0.
    const std::string settings =
        "root = 21 22 115 35\nformats = 2\n"
        "[dadozsim_x64r.dll format 0]\nname = Old only\nlists = 35\n"
        "[dadozsim_x64r.dll format 1]\nname = New 16\nbits = 16\nwidth = 32\nheight = 8\nmode = 3\n"
        "lists = 115\n"
        "[dadozsim_x64r.dll board 0]\ntype = First\nstate = 5\nflag = 1\nvalue = 77\n"
        "accept = New 16: 0 8\n"
        "[dadozsim_x64r.dll board 1]\ntype = Second\ninterfaces = 116\n";
    {
        // copy() runs first and finishes writing the settings file, so the driver finds the
        // sections above when the module is loaded.
        qc_AcqModule module(sims.copy("dadozsim_x64r.dll", settings), nullptr);
        const auto newer = formats(module, qeIIdFormatEnum), older = formats(module, 35);
        ASSERT_EQ(1u, newer.size());
        EXPECT_EQ(L"New 16", newer[0].name);
        EXPECT_EQ(3u, newer[0].mode);
        EXPECT_EQ(32u, newer[0].width);
        ASSERT_EQ(1u, older.size());
        EXPECT_EQ(L"Old only", older[0].name);
        ASSERT_EQ(2u, boardCount(module));

        qcIModuleBoards* boards = module.boardsInterface();
        qcDriverRef<qcIUnknown> first, second;
        boards->table->boardInterface(boards, first.out(), 0);
        boards->table->boardInterface(boards, second.out(), 1);
        // The two boards differ in what they answer: the second, set up with interface 116, must
        // refuse the frame-grabber interface that the first one gives and offer the second form
        // instead.
        EXPECT_FALSE(qf_askInterface<qcIFrameGrabber>(second.get(), qeIIdFrameGrabber));
        EXPECT_TRUE(qf_askInterface<qcIFrameGrabber2>(second.get(), qeIIdFrameGrabber2));
        auto fg = qf_askInterface<qcIFrameGrabber>(first.get(), qeIIdFrameGrabber);
        auto modes = qf_askInterface<qcIFrameGrabberModes>(fg.get(), qeIIdFrameGrabberModes);
        auto value = qf_askInterface<qcIDriverValue>(fg.get(), qeIIdDriverValue);
        // in4 starts at 1 because 0 is expected of it; the others start at 0 and must be changed
        // by the driver.
        int32_t state = 0, flag = 0, in8 = 0, in4 = 1, any = 0;
        uint32_t v = 0;
        fg->table->state(fg.get(), &state);
        fg->table->flag(fg.get(), &flag);
        value->table->value(value.get(), &v);
        // The accept line lists 0 and 8 for "New 16", so mode 8 is accepted and mode 4 is not. The
        // call without a mode, further down, must accept the format too.
        modes->table->acceptsFormatInMode(modes.get(), u"New 16", 8, &in8);
        modes->table->acceptsFormatInMode(modes.get(), u"New 16", 4, &in4);
        fg->table->acceptsFormat(fg.get(), u"New 16", &any);
        EXPECT_EQ(5, state);
        EXPECT_EQ(1, flag);
        EXPECT_EQ(77u, v);
        EXPECT_EQ(1, in8);
        EXPECT_EQ(0, in4);
        EXPECT_EQ(1, any);
    }
    sims.expectUnloadedClean("dadozsim_x64r.dll");
}

TEST(SimDriver, DiscoveryReReadsTheSettings) {
    SimFolder sims;
    {
        qc_AcqModule module(sims.copy("dadozsim_x64r.dll", "root = 22 124\nboards = 2"), nullptr);
        EXPECT_EQ(2u, boardCount(module));
        // Appends a second section of the same name, leaving "boards = 2" above it, so the test
        // also relies on the later value winning. The stream is a temporary, closed at the end of
        // the statement, so the text is in the file before discovery is asked for.
        std::ofstream(sims.settingsPath(), std::ios::app) << "[dadozsim_x64r.dll]\nboards = 3\n";
        // Still 2: asking for the count does not read the file again, so the change to 3 below is
        // discovery's doing.
        EXPECT_EQ(2u, boardCount(module));
        module.discoveryInterface()->table->discover(module.discoveryInterface());
        EXPECT_EQ(3u, boardCount(module));
    }
    sims.expectUnloadedClean("dadozsim_x64r.dll");
}

TEST(SimDriver, AcceleratorServiceReadyNeverOrLater) {
    SimFolder sims;
    {
        // Two copies under different names are two modules, each with its own section, log and
        // state, so the settings of one service cannot reach the other.
        qc_AcqModule never(sims.copy("dadoznever_x64r.dll", "root = 100\naccelerator = never"),
                           nullptr);
        qcIAccelService* service = never.acceleratorService();
        // 7 is neither answer, so a wait that writes nothing is told apart from one that says "not
        // ready".
        int32_t ready = 7;
        service->table->waitReady(service, 0.0, &ready);
        EXPECT_EQ(0, ready);  // and the release's unlimited wait returns at once
    }
    {
        qc_AcqModule later(sims.copy("dadozlater_x64r.dll", "root = 100\naccelerator = after 0.3"),
                           nullptr);
        qcIAccelService* service = later.acceleratorService();
        // The 0.3 seconds are expected to run from here, so the wait of zero seconds that follows
        // must still find the service not ready.
        service->table->start(service);
        int32_t ready = 7;
        service->table->waitReady(service, 0.0, &ready);
        EXPECT_EQ(0, ready);
        const auto before = std::chrono::steady_clock::now();
        service->table->waitReady(service, std::numeric_limits<double>::infinity(), &ready);
        EXPECT_EQ(1, ready);
        // The bound is 200 ms and not 300 because the clock is read after start() and the first
        // wait, when part of the delay may already have passed. A wait without limit that returned
        // at once would fail here.
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    }
    sims.expectUnloadedClean("dadoznever_x64r.dll");
    sims.expectUnloadedClean("dadozlater_x64r.dll");
}

// The expected sums give the weights of the arguments: 1, 2, 16 and 64 for the first four, with
// the last one setting the bits the sum is cut to.
TEST(SimDriver, PelPattern) {
    EXPECT_EQ(0u, tqxSimPel(0, 0, 0, 0, 8));
    // 1 + 6 + 32 + 64 = 103, with a different weight for each argument, so swapped arguments would
    // give another sum.
    EXPECT_EQ(1u + 2 * 3 + 16 * 2 + 64 * 1, tqxSimPel(1, 3, 2, 1, 16));
    // 639 + 958 = 1597, which is 61 after the cut to 8 bits. The next line keeps its whole sum,
    // 1601597, as it fits in 32 bits.
    EXPECT_EQ((639u + 2 * 479) % 256, tqxSimPel(639, 479, 0, 0, 8));
    EXPECT_EQ(639u + 2 * 479 + 16 * 100000, tqxSimPel(639, 479, 100000, 0, 32));
    EXPECT_EQ(1u, tqxSimPel(1, 0, 0, 0, 1));
}

// The driver's own files as a process meets them, loading the driver before main: a settings
// file or log the trust rules refuse is said once on the debugging channel and start-up goes on
// at once, with the default settings or without a log; nothing is written where it led.
class SimOwnFiles : public ::testing::Test {
  protected:
    // Stands for somebody else as both user and group in the chown calls. The cases built on it
    // assume that the tests do not run as this user.
    static constexpr uid_t kOtherUser = 65534;

    // copy() also writes a settings.ini, but run() points the child at a file of its own, so what
    // counts here is the module in the folder. The victim's text is what every later comparison
    // expects to find unchanged.
    void SetUp() override {
        sims_.copy("dadozsim_x64r.dll");
        victim_ = folder("private", 0700) + "/file";
        std::ofstream(victim_) << "root's own\n";
        ::chmod(victim_.c_str(), 0600);
    }
    // Loads the driver in a child, with the settings file named `settings`, then asks it for
    // discovery twice (each reads the settings again).
    // With `limit`, the child runs under that file-size limit (`ulimit -f`, in the shell's
    // blocks).
    ChildResult run(const std::string& settings, const std::string& limit = "") {
        // The driver is loaded in a child because it reads its environment and writes its messages
        // at load, before main. With the load and two discoveries the settings are read several
        // times in one run, which is what gives the "said once" counts their meaning.
        ChildOptions options;
        options.env = {"NORVANE_SYSTEM_PATH=" + sims_.dir(), "TQX_SIM_SETTINGS=" + settings};
        options.unset = {"NORVANE_PATH"};
        options.quietSeconds = 10;  // a start-up that waits is ended, and fails the case
        if (limit.empty())
            return runChild(testProgram("loader_child"), {"--discover", settings}, options);
        // The shell takes the word after the script as $0 and the rest as $@, so the quoted pair
        // starts loader_child with its arguments intact, even with spaces in them. exec replaces
        // the shell, so the status is the loader's own, and && keeps it from running without the
        // limit.
        return runChild("/bin/sh",
                        {"-c", "ulimit -f " + limit + " && exec \"$0\" \"$@\"",
                         testProgram("loader_child"), "--discover", settings},
                        options);
    }
    // The mode is set by chmod after the folder is made, because the umask would take bits such as
    // those of 01777 away. Another owner needs root, so such calls belong in cases marked
    // needsRoot.
    std::string folder(const std::string& name, mode_t mode, uid_t owner = ::geteuid()) const {
        const std::string path = sims_.dir() + "/" + name;
        std::filesystem::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, kOtherUser), 0);
        }
        return path;
    }
    std::string file(const std::string& path, const std::string& bytes, mode_t mode,
                     uid_t owner = ::geteuid()) const {
        // The temporary stream is closed here, so the bytes are on file before the mode and owner
        // change.
        std::ofstream(path, std::ios::binary) << bytes;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, kOtherUser), 0);
        }
        return path;
    }
    // Nobody writes to this pipe, so a plain blocking open for reading would wait for ever; the
    // quiet limit in run() turns that into a failure. mkfifo refuses a name that exists, so each
    // case needs its own.
    std::string pipe(const std::string& path) const {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    std::string link(const std::string& target, const std::string& at, uid_t owner) const {
        std::filesystem::create_symlink(target, at);
        if (owner != ::geteuid()) {
            // lchown gives away the link itself. chown would follow it and change the owner of the
            // target, such as the victim file or /dev/zero.
            EXPECT_EQ(::lchown(at.c_str(), owner, kOtherUser), 0);
        }
        return at;
    }
    // Settings that would give three boards and log to `log`.
    static std::string settingsLogging(const std::string& log) {
        // Three boards against the default one make the outcome visible: "count 3" in the child's
        // output means these settings were taken, "count 1" that they were refused.
        return "[dadozsim_x64r.dll]\nroot = 21 22 115 35 124\nboards = 3\nlog = " + log + "\n";
    }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // A missing file reads as empty text, so a deleted victim fails the comparison just as a
    // changed one does.
    std::string victimBytes() const {
        std::ifstream in(victim_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static bool root() { return ::geteuid() == 0; }

    // A file the driver is pointed at: how to make it (answering its path) and why it is refused.
    struct Case {
        // The file is made by a function and not in advance, so that a case needing root can be
        // skipped before it tries to change an owner.
        const char* what;
        std::function<std::string()> make;
        std::string why;
        bool needsRoot = false;  // another owner needs root to make
    };

    SimFolder sims_;
    std::string victim_;  // a 0600 file of the user's in a private folder
};

TEST_F(SimOwnFiles, RefusedSettingsFileCountsAsNoneAndIsSaidOnce) {
    const std::string dir = sims_.dir();
    // Where they can hold text, the refused files carry valid settings that name the victim as
    // log, so reading one by mistake would show as three boards or a changed victim.
    const Case cases[] = {
        {"a pipe", [&] { return pipe(dir + "/pipe.ini"); }, "it is a pipe, not a regular file"},
        {"a device", [] { return std::string("/dev/zero"); }, "it is a device, not a regular file"},
        {"a file others may write",
         [&] { return file(dir + "/open.ini", settingsLogging(victim_), 0666); },
         "it may be written by other users"},
        {"a file above 1 MiB",
         [&] {
             // The padding alone is exactly 1048576 bytes, so the settings lines in front push the
             // file over the limit. Coming first, they would also take effect if just the start of
             // the file were used.
             return file(dir + "/big.ini",
                         settingsLogging(victim_) + std::string(1 << 20, '#') + "\n", 0644);
         },
         "it is larger than 1048576 bytes"},
        {"another user's file",
         [&] { return file(dir + "/theirs.ini", settingsLogging(victim_), 0644, kOtherUser); },
         "it is owned by another user", true},
        {"another user's file in a shared 1777 folder",
         [&] {
             // This file is another user's as well, but the expected reason is the folder, so the
             // folder has to be judged before the owner.
             return file(folder("shared", 01777) + "/sim.ini", settingsLogging(victim_), 0644,
                         kOtherUser);
         },
         "its folder is not trusted: it may be written by other users", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) continue;
        const std::string settings = c.make();
        const ChildResult r = run(settings);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        const std::string said =
            "dadozsim_x64r.dll: settings file \"" + settings + "\" not read: " + c.why + "\n";
        EXPECT_EQ(1, count(r.err, said)) << said << r.err;
        EXPECT_NE(std::string::npos, r.out.find("count 1\n")) << "the default board\n" << r.out;
        EXPECT_EQ("root's own\n", victimBytes());
    }
}

TEST_F(SimOwnFiles, RefusedLogIsNotKeptAndIsSaidOnce) {
    const std::string dir = sims_.dir();
    // A link as the last part of a log's path is refused whoever owns it, the user's own included.
    // A link further up the path is judged by its owner and by the folder it lies in.
    const Case cases[] = {
        {"a pipe", [&] { return pipe(dir + "/log.pipe"); }, "it is a pipe, not a regular file"},
        {"a device", [] { return std::string("/dev/null"); }, "it is a device, not a regular file"},
        {"a link to my own file", [&] { return link(victim_, dir + "/mine.log", ::geteuid()); },
         "it is a link, not a regular file"},
        {"another user's link to my file",
         [&] { return link(victim_, dir + "/planted.log", kOtherUser); },
         "it is a link, not a regular file", true},
        {"in a shared 1777 folder", [&] { return folder("shared", 01777) + "/sim.log"; },
         "its folder is not trusted: it may be written by other users"},
        {"through another user's link to my private folder",
         [&] {
             // The link leads to the private folder, so the full path ends at the victim file
             // itself: a driver that looked at the end of the path alone would append to it.
             return link(sims_.dir() + "/private", folder("shared2", 01777) + "/logs", kOtherUser) +
                    "/file";
         },
         "its folder is not trusted: the link " + dir +
             "/shared2/logs on its way is another user's, in a folder others may write",
         true},
        {"my file others of its group may write",
         [&] { return file(dir + "/group.log", "", 0664); }, "it may be written by its group"},
        {"another user's file", [&] { return file(dir + "/theirs.log", "", 0644, kOtherUser); },
         "it is owned by another user", true},
    };
    // Numbers the settings files, so each case has its own and none is left over from the case
    // before.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) continue;
        const std::string log = c.make();
        const std::string settings =
            file(dir + "/log" + std::to_string(++n) + ".ini", settingsLogging(log), 0644);
        // lstat looks at the last part of the path without following it, so a link counts as
        // present by itself. Comparing before and after shows that the driver neither made the
        // refused log nor removed what stood there.
        struct stat before {};
        const bool existed = ::lstat(log.c_str(), &before) == 0;
        const ChildResult r = run(settings);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        const std::string said = "dadozsim_x64r.dll: log \"" + log + "\" not kept: " + c.why + "\n";
        EXPECT_EQ(1, count(r.err, said)) << said << r.err;
        // A refused log does not take the rest of the settings with it: the three boards must
        // still be there.
        EXPECT_NE(std::string::npos, r.out.find("count 3\n")) << "the settings were read\n"
                                                              << r.out;
        EXPECT_EQ("root's own\n", victimBytes());
        struct stat after {};
        EXPECT_EQ(existed, ::lstat(log.c_str(), &after) == 0);
        // Sizes are compared for regular files alone, as they say nothing useful for a pipe or a
        // device.
        if (existed && S_ISREG(before.st_mode)) {
            EXPECT_EQ(before.st_size, after.st_size);
        }
    }
}

TEST_F(SimOwnFiles, TrustedLogIsMadePrivateOrAppendedTo) {
    const std::string made = sims_.dir() + "/made.log";
    ChildResult r = run(file(sims_.dir() + "/made.ini", settingsLogging(made), 0644));
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("dadozsim_x64r.dll:")) << r.err;
    struct stat st {};
    ASSERT_EQ(0, ::lstat(made.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the special bits as well as the permissions, so the new log must have exactly
    // 0600, whatever the umask.
    EXPECT_EQ(0600u, st.st_mode & 07777);

    // A log of the user's that others may read is written on, after what it held.
    const std::string kept = file(sims_.dir() + "/kept.log", "earlier\n", 0644);
    r = run(file(sims_.dir() + "/kept.ini", settingsLogging(kept), 0644));
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::ifstream in(kept);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Position 0 makes this a check of the whole start: the old line is intact and the driver's
    // first line follows it directly, so the file was neither cut short nor written over.
    EXPECT_EQ(0u, text.find("earlier\nsettings dadozsim_x64r.dll: 3 boards")) << text;
    EXPECT_NE(std::string::npos, text.find("live objects: none\nunload ")) << text;
}

TEST_F(SimOwnFiles, LogUnderAFileSizeLimitStopsAndIsSaidOnce) {
    // Already past the limit (500 blocks of at most 1 KiB): the first line cannot be written.
    const std::string log = file(sims_.dir() + "/full.log", std::string(600 * 1024, 'x'), 0600);
    // 500 blocks are 512000 bytes at 1 KiB and 256000 at 512 bytes, and the file's 614400 bytes
    // exceed both. The limit holds in the child alone, so the test can still make the file.
    const ChildResult r = run(file(sims_.dir() + "/full.ini", settingsLogging(log), 0644), "500");
    EXPECT_EQ(0, r.status) << "no SIGXFSZ\n" << r.out << r.err;
    // The text stops at the open bracket, so the system's own words for the error, which may
    // differ, are not part of the match.
    const std::string said =
        "dadozsim_x64r.dll: log \"" + log + "\" no longer written: it cannot be written (";
    EXPECT_EQ(1, count(r.err, said)) << said << r.err;
    EXPECT_NE(std::string::npos, r.out.find("count 3\n")) << r.out;
    // The size is unchanged to the byte: nothing was added, and the old content was not cut to
    // make room.
    EXPECT_EQ(600 * 1024, std::filesystem::file_size(log));
}

TEST_F(SimOwnFiles, RefusedErrorFileHandsOverNothingAndIsSaidOnce) {
    const std::string dir = sims_.dir();
    // Unlike a log, an error file may be reached by a link: in the user's own folder the link is
    // followed and its target is the reason, while in the shared folder the link itself is. The
    // oversized file has 1048577 bytes, one more than the limit.
    const Case cases[] = {
        {"another user's pipe",
         [&] {
             const std::string p = pipe(dir + "/error.pipe");
             EXPECT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
             return p;
         },
         "it is a pipe, not a regular file", true},
        {"a pipe of mine", [&] { return pipe(dir + "/mine.pipe"); },
         "it is a pipe, not a regular file"},
        {"another user's link to /dev/zero, in my folder",
         [&] { return link("/dev/zero", dir + "/zero.err", kOtherUser); },
         "it is a device, not a regular file", true},
        {"another user's link to /dev/zero, in a shared 1777 folder",
         [&] { return link("/dev/zero", folder("shared", 01777) + "/zero.err", kOtherUser); },
         "the link " + dir +
             "/shared/zero.err on its way is another user's, in a folder others "
             "may write",
         true},
        {"/dev/zero", [] { return std::string("/dev/zero"); },
         "it is a device, not a regular file"},
        {"another user's file",
         [&] { return file(dir + "/theirs.err", "archived", 0644, kOtherUser); },
         "it is owned by another user", true},
        {"a file above 1 MiB",
         [&] { return file(dir + "/big.err", std::string((1 << 20) + 1, 'x'), 0644); },
         "it is larger than 1048576 bytes"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) continue;
        const std::string error = c.make();
        // Every board count fails, and its error object would hand over the file.
        const std::string settings =
            file(dir + "/error" + std::to_string(++n) + ".ini",
                 settingsLogging(dir + "/error.log") + "fail.22.3 = 7 error=" + error + "\n", 0644);
        const ChildResult r = run(settings);
        // The status is not required to be 0, because the board counts are made to fail. What is
        // ruled out is 137, 128 plus SIGKILL, the mark of a child that was ended for waiting too
        // long.
        EXPECT_NE(128 + SIGKILL, r.status) << "it waited\n" << r.out << r.err;
        const std::string said =
            "dadozsim_x64r.dll: error file \"" + error + "\" not read: " + c.why + "\n";
        EXPECT_EQ(1, count(r.err, said)) << said << r.err;
    }
}

// A format whose sizes no frame can have is not offered, and the debugging channel names the
// value once; the module's other formats stay.
TEST_F(SimOwnFiles, FormatSizesNoFrameCanHaveAreRefused) {
    struct SizeCase {
        const char* lines;
        std::string why;  // empty: offered
    };
    const std::string side = " is outside 1 to 65535";
    // Sizes a case leaves out stay at 640 x 480. The byte counts follow from the pels: 65535 x
    // 8193 x 3 = 1610784765 is refused, while 65535 x 16384 = 1073725440 just fits. A pitch of
    // 1073741824 with one row meets the limit exactly and is offered, as is the one-pel window in
    // the last corner. In the window with the largest 64-bit numbers, start plus width would
    // overflow, so a plain sum could not be relied on to refuse it.
    const SizeCase cases[] = {
        {"width = 2147483647\nheight = 2", "its width 2147483647" + side},
        {"width = -1", "its width -1" + side},
        {"width = 0", "its width 0" + side},
        {"height = -1", "its height -1" + side},
        {"width = 100000\nheight = 100000", "its width 100000" + side},
        {"width = 65536", "its width 65536" + side},
        {"delivery.pitch = 2000000000",
         "its pitch 2000000000 makes a frame of more than 1073741824 bytes"},
        {"delivery.pitch = -1", "its pitch -1 is negative"},
        {"delivery.pitch = 639", "its pitch 639 is less than its width 640"},
        {"delivery.window = 600 0 100 480",
         "its window 600 0 100 480 lies outside its 640 x 480 pels"},
        {"delivery.window = -1 0 8 8", "its window -1 0 8 8 lies outside its 640 x 480 pels"},
        {"delivery.window = 0 0 0 480", "its window 0 0 0 480 lies outside its 640 x 480 pels"},
        {"delivery.window = 9223372036854775807 0 9223372036854775807 1",
         "its window 9223372036854775807 0 9223372036854775807 1 lies outside its 640 x 480 pels"},
        {"width = 65535\nheight = 65535\ndelivery = described\ndelivery.format = 11",
         "its frame of 65535 x 65535 pels takes 25769017350 bytes, more than 1073741824"},
        {"width = 65535\nheight = 8193\ndelivery = raw",
         "its frame of 65535 x 8193 pels takes 1610784765 bytes, more than 1073741824"},
        {"width = 65535\nheight = 16384", ""},
        {"width = 1\nheight = 1\ndelivery.pitch = 1073741824", ""},
        {"delivery.window = 639 479 1 1", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // Two formats are asked for but only the first has a section, so the second keeps its
        // defaults and shows below that refusing one leaves the other alone.
        const std::string settings =
            file(sims_.dir() + "/size" + std::to_string(++n) + ".ini",
                 "[dadozsim_x64r.dll]\nformats = 2\n[dadozsim_x64r.dll format 0]\nname = Big\n" +
                     std::string(c.lines) + "\n",
                 0644);
        const ChildResult r = run(settings);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        const std::string said = "dadozsim_x64r.dll: format \"Big\" not offered: " + c.why + "\n";
        EXPECT_EQ(c.why.empty() ? 0 : 1, count(r.err, said)) << said << r.err;
        // Counts the words alone, whatever the format or reason, so a second message worded
        // differently from the expected one is caught too.
        EXPECT_EQ(c.why.empty() ? 0 : 1, count(r.err, "not offered")) << r.err;
        // The bar ends the name in the child's output, so a longer name that starts with "Big"
        // would not match.
        EXPECT_EQ(c.why.empty(), r.out.find("format Big|") != std::string::npos) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("format TQX Sim16 640x480|")) << r.out;
    }
}

}  // namespace

// Ends of the acquiring example that come from outside: TERM, HUP and INT while standard output
// blocks on a pipe nobody reads end the run at once with its count line, and runs ended by KILL
// leave no temporary behind that a later run keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "example_support.h"
#include "tempdir.h"

extern char** environ;

namespace acquire_stop_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tqx::test::fileText;
using tqx::test::readPnm;
using tqx::test::sortedNames;
using tqx::test::TempDir;

// The example started over the simulated driver as the other example tests start it, with its
// standard output and error on the descriptors given and TERM, HUP and INT at their defaults
// (a test runner may have started the tests with some ignored); its process, or -1.
pid_t startAcquire(const std::vector<std::string>& args, int out, int err) {
    const tqx::test::ChildOptions options = tqx::test::exampleOptions();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop =
            std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end();
        for (const std::string& v : options.env) drop = drop || v.substr(0, v.find('=')) == name;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<std::string> all = {TQX_ACQUIRE_EXAMPLE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (int s : {SIGTERM, SIGHUP, SIGINT}) ::signal(s, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the process to end, at most `bound`; its status as a shell shows it (128 + the
// signal that ended it), or -1 when it was still running (it is then KILLed).
int waitFor(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 || Clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// frame-001.EXT to frame-N.EXT.
std::vector<std::string> frameNames(int count, const char* ext) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03d.%s", i, ext);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> colourFrames(int count) {
    return frameNames(count, "ppm");
}

// A whole 640x480 frame: colour (P6) or 8-bit grey (P5).
bool isWholeFrame(const std::string& file, const char* magic, std::size_t channels) {
    const tqx::test::Pnm p = readPnm(file);
    return p.magic == magic && p.width == 640 && p.height == 480 &&
           p.pels.size() == 640u * 480 * channels;
}

bool isWholeColourFrame(const std::string& file) {
    return isWholeFrame(file, "P6", 3);
}

// TERM, HUP and INT while the example's standard output is a full pipe whose reader does not
// read: the run ends within moments (here: within 10 s, where it had blocked for good), says how
// many frames it wrote and ends as the signal ends it; every frame named is whole, and nothing
// else stays.
TEST(AcquireStop, AStopSignalEndsARunWhoseStandardOutputBlocks) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGINT, "INT"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const std::string out = dir.file("out");
        int pipe[2];
        ASSERT_EQ(0, ::pipe2(pipe, O_CLOEXEC));
        ::fcntl(pipe[1], F_SETPIPE_SZ, 8192);  // full after some 40 frame lines
        const std::string errFile = dir.file("stderr");
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        // Grey frames: what is tested is the stop, and a colour frame costs the thread
        // sanitizer's tree several times as much.
        const pid_t pid = startAcquire(
            {"--count", "100000", "--format", "TQX Sim 640x480", "--out", out}, pipe[1], err);
        ::close(pipe[1]);
        ::close(err);
        ASSERT_GT(pid, 0);
        // Blocked: the pipe holds frame lines and takes nothing more for half a second, where a
        // run writes a line every few milliseconds.
        int held = -1, steady = 0;
        const auto until = Clock::now() + 60s;
        while (steady < 100 && Clock::now() < until) {
            int now = 0;
            ::ioctl(pipe[0], FIONREAD, &now);
            steady = now == held && now > 0 && std::filesystem::exists(out + "/frame-001.pgm")
                         ? steady + 1
                         : 0;
            held = now;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(100, steady) << "the example never blocked on its standard output";
        ::kill(pid, k.signal);
        const int status = waitFor(pid, 10s);
        ::close(pipe[0]);
        EXPECT_EQ(128 + k.signal, status) << "-1: it did not end";
        const std::string said = fileText(errFile);
        std::smatch count;
        ASSERT_TRUE(std::regex_search(
            said, count,
            std::regex(std::string("tqx_example_acquire: stopped by SIG") + k.name +
                       ": ([0-9]+) of 100000 frames written, ([0-9]+) files? in " + out + "/\n")))
            << said;
        EXPECT_EQ(count[1], count[2]);
        const int frames = std::stoi(count[1]);
        EXPECT_GE(frames, 10);
        EXPECT_EQ(frameNames(frames, "pgm"), sortedNames(out));
        for (const std::string& name : sortedNames(out))
            EXPECT_TRUE(isWholeFrame(out + "/" + name, "P5", 1));
    }
}

// Runs KILLed at any point of their frames into one folder: a later run leaves only whole
// frames there, no temporary of theirs.
TEST(AcquireStop, TemporariesOfKilledRunsDoNotStay) {
    TempDir dir;
    const std::string out = dir.file("out");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    for (int run = 0; run < 15; ++run) {
        const pid_t pid = startAcquire({"--count", "100000", "--out", out}, null, null);
        ASSERT_GT(pid, 0);
        const std::string second = out + "/frame-002.ppm";
        const auto until = Clock::now() + 30s;
        while (!std::filesystem::exists(second) && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
        // Somewhere in a later frame: a frame takes some 15 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(run * 7 % 31));
        ::kill(pid, SIGKILL);
        EXPECT_EQ(128 + SIGKILL, waitFor(pid, 10s));
        std::filesystem::remove(second);  // so that the next run's is awaited
    }
    ::close(null);
    const tqx::test::ChildResult r =
        tqx::test::runExample(TQX_ACQUIRE_EXAMPLE, {"--count", "1", "--out", out});
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> names = sortedNames(out);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_NE('.', name[0]) << name;
        if (name[0] != '.') {
            EXPECT_TRUE(isWholeColourFrame(out + "/" + name)) << name;
        }
    }
}

}  // namespace acquire_stop_test

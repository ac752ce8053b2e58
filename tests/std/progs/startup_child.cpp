// Child process for the start-up, shutdown and console-channel tests. The first argument picks
// the scenario; the program reports on standard error or through a trace file.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <tqx/platform/window.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/console/conwin.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/thread.h>

namespace {

int gTrace = -1;

void line(int fd, const std::string& text) {
    const std::string l = text + "\n";
    if (::write(fd, l.data(), l.size()) < 0) std::_Exit(90);
}

void traceStep(const char* step) {
    line(gTrace, std::string("exit: ") + step);
}

void driverCleanupA() {
    traceStep("driver clean-up A");
}
void lateEntry() {
    traceStep("late entry");
}
void driverCleanupB() {
    traceStep("driver clean-up B");
    qf_registerShutdownFunction(&lateEntry);  // added during the run: not run
}

// Records the start-up rows that ran and arranges for the at-exit steps to be traced.
int traceScenario(const char* file, bool callExit) {
    gTrace = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (gTrace < 0) return 2;
    int count = 0;
    const char* const* rows = tqx::startup::ranRows(&count);
    for (int i = 0; i < count; ++i) line(gTrace, std::string("start: ") + rows[i]);
    tqx::startup::setTraceHook(&traceStep);
    qf_registerShutdownFunction(&driverCleanupA);
    qf_registerShutdownFunction(&driverCleanupB);
    line(gTrace, "main");
    if (callExit) std::exit(3);
    return 0;
}

// The standard stream is unusable: the channel must move to its window and stay there.
int failedStdoutScenario(const char* transcript) {
    auto& out = static_cast<qcConStream&>(qf_conStdOut());
    out << L"first text" << std::flush;
    qc_ConWin* w = out.window();
    if (w == nullptr) return line(2, "no window"), 10;
    if (w->title() != L"Norvane Standard Output" || w->x() != 10 || w->y() != 50 ||
        w->width() != 620 || w->height() != 300)
        return line(2, "wrong window settings"), 11;
    if (w->text() != L"first text") return line(2, "window text missing"), 12;
    out << L", more" << std::flush;
    if (out.window() != w || w->text() != L"first text, more") return line(2, "not for good"), 13;
    // The user keeps a transcript: the shown text, then what follows.
    if (transcript != nullptr) {
        const std::wstring name(transcript, transcript + std::strlen(transcript));
        tqx::platform::setFileDialogAnswer(
            [name](const tqx::platform::OpenFileName&, std::wstring* chosen) {
                *chosen = name;
                return true;
            });
        if (!tqx::platform::chooseMenuCommand(w->window(), qc_ConWin::kSetTranscript))
            return line(2, "no transcript command"), 14;
        out << L"\nlast line\n" << std::flush;
        if (w->text() != L"first text, more\r\nlast line\r\n") return line(2, "window text"), 15;
    }
    line(2, "window ok");
    return 0;
}

// Many lines into a pipe whose reader has gone: the process is not killed, the channel moves to
// its window, and SIGPIPE is as the program left it (default action, not blocked, none pending).
int closedPipeScenario() {
    for (int i = 0; i < 2000; ++i) qf_conStdOut() << L"line " << i << std::endl;
    struct sigaction action {};
    sigset_t mask, pending;
    if (::sigaction(SIGPIPE, nullptr, &action) != 0 || action.sa_handler != SIG_DFL)
        return line(2, "disposition changed"), 30;
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &mask) != 0 || ::sigismember(&mask, SIGPIPE))
        return line(2, "left blocked"), 31;
    if (::sigpending(&pending) != 0 || ::sigismember(&pending, SIGPIPE))
        return line(2, "left pending"), 32;
    if (static_cast<qcConStream&>(qf_conStdOut()).window() == nullptr)
        return line(2, "no window"), 33;
    line(2, "ended ok");
    return 0;
}

// No library thread can start any more: the window stays empty and drops the text.
int noWindowThreadScenario() {
    qf_shutdownThreads();
    qcConStream channel(L"Late", 620, 300, 10, 50,
                        qcConStream::kOpenAtStart | qcConStream::kToWindow, 20000,
                        [](std::string_view) { return true; });
    qc_ConWin* w = channel.window();
    if (w == nullptr || w->window() != nullptr || w->edit() != nullptr)
        return line(2, "window"), 20;
    channel << L"dropped" << std::flush;
    if (!w->text().empty()) return line(2, "text kept"), 21;
    line(2, "dropped ok");
    return 0;
}

int channelsScenario() {
    qf_conStdOut() << L"to standard output \u00e9\u20ac\U0001D11E" << std::endl;
    qf_conDebugOut() << L"to standard error" << std::endl;
    qf_conStdOut() << L"unflushed tail";  // passed on when the channel is retired at exit
    return 0;
}

// A thread keeps writing to both channels while the process exits: the retired channels must
// take the text without harm.
int lateWriterScenario() {
    static std::atomic<bool> started{false};
    std::thread([] {
        for (unsigned i = 0;; ++i) {
            qf_conDebugOut() << L"late " << i << L'\n';
            if (i % 16 == 0) qf_conDebugOut().flush();
            started.store(true);
        }
    }).detach();
    while (!started.load()) std::this_thread::yield();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "trace" && argc > 2) return traceScenario(argv[2], false);
    if (mode == "trace-exit" && argc > 2) return traceScenario(argv[2], true);
    if (mode == "failed-stdout") return failedStdoutScenario(argc > 2 ? argv[2] : nullptr);
    if (mode == "closed-pipe") return closedPipeScenario();
    if (mode == "no-window-thread") return noWindowThreadScenario();
    if (mode == "channels") return channelsScenario();
    if (mode == "late-writer") return lateWriterScenario();
    return 64;
}

/*
 * Runs a program with its own argument list and environment, reads its two output pipes until both
 * reach end of file, then turns its wait status into one number. The pipes are close-on-exec, so
 * the started program keeps just the copies on descriptors 1 and 2. Polling both keeps the child
 * from blocking on a full pipe while the parent waits on the other.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tqx::test {

std::string testProgram(const std::string& name) {
    return std::string(TQX_TEST_PROGRAM_DIR) + "/" + name;
}

pid_t endedProcess() {
    const pid_t pid = ::fork();
    // _exit skips atexit handlers and the flush of stdio buffers copied from the parent, whose
    // text could otherwise come out twice.
    if (pid == 0) ::_exit(0);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return pid;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    ChildResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) return result;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : options.unset) drop = drop || u == name;
        // An inherited PATH=/a gives way to PATH=/b in options.env.
        for (const auto& v : options.env) drop = drop || v.substr(0, v.find('=')) == name;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp, argv;
    // These pointers refer into the strings of env, which must not change or grow before execve.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{options.argv0.empty() ? program : options.argv0};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int broken[2] = {-1, -1};
    // With the read end closed, writing to descriptor 1 raises SIGPIPE, or fails with EPIPE where
    // that signal is ignored.
    if (options.brokenStdout && ::pipe2(broken, O_CLOEXEC) == 0) ::close(broken[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(options.brokenStdout ? broken[1] : out[1], 1);
        ::dup2(options.mergeOutput ? out[1] : err[1], 2);
        if (options.closeStdout) ::close(1);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (broken[1] >= 0) ::close(broken[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // A hung child fails the test, not the run.
        if (::poll(fds, 2, options.quietSeconds * 1000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll ignores negative descriptors.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (pid < 0) return result;
    int status = 0;
    // Pipes still open here mean the loop gave up; without the kill, waitpid could block on a hung
    // child.
    if (open > 0) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // A child ended by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace tqx::test

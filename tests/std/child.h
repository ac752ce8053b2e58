// Runs a test program as a child process and collects its exit status and output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tqx::test {

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

struct ChildOptions {
    std::vector<std::string> env;    // NAME=VALUE entries added to the environment
    std::vector<std::string> unset;  // names removed from the environment
    bool closeStdout = false;        // start the child with descriptor 1 closed
    bool brokenStdout = false;       // descriptor 1 is a pipe nobody reads
    bool mergeOutput = false;        // standard error goes into `out` too, in the order written
    std::string argv0;               // the child's argv[0]; empty: the program's path
    int quietSeconds = 60;           // a child silent this long is taken for hung and killed
};

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

// The path of a test program built beside the tests.
std::string testProgram(const std::string& name);

// The id of a child that has ended and been waited for: no process runs under it (until the
// system gives it out again, which it does last).
pid_t endedProcess();

}  // namespace tqx::test

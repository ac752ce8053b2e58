/*
 * Runs a small application as a child process and compares its exit status and both output streams
 * with what the entry point should produce. The arguments go in by the command line, and an
 * environment variable tells the application what to do, such as throwing an exception. The
 * application prints the arguments and flags that reached it, so options taken out by the entry
 * point show as missing arguments and changed flags. Further tests cover a memory limit, the order
 * of the two streams and standard descriptors closed at the start.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "child.h"

namespace {

using tqx::test::ChildOptions;
using tqx::test::ChildResult;
using tqx::test::runChild;

const std::string kApp = tqx::test::testProgram("tqx_entry_app");
// The line the application prints after its arguments. Its format has to match the application's
// output exactly, since whole streams are compared.
const std::string kFlagsOff = "batch=0 dontboot=0 bench=0\n";
const std::string kBatch = "batch=1 dontboot=0 bench=0\n";

struct EntryCase {
    std::vector<std::string> args;  // behind the program's path "/usr/bin/app"
    std::string action;             // what the application does (TQX_ENTRY_ACTION)
    int status;
    std::string out;
    std::string err;
};

// GoogleTest finds this function through the namespace of EntryCase, so it has to stay in the same
// one. A failing row is then named by its arguments and action.
void PrintTo(const EntryCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << ' ';
    *os << c.action;
}

class EntryPoint : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryPoint, Table) {
    const EntryCase& c = GetParam();
    ChildOptions options;
    options.argv0 = "/usr/bin/app";
    // Rows without an action leave the variable unset, and the application then just prints what
    // it received.
    if (!c.action.empty()) options.env.push_back("TQX_ENTRY_ACTION=" + c.action);
    const ChildResult r = runChild(kApp, c.args, options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
}

// argc counts the program's path, so {"--batch", "x"} gives 2: the option was taken out. Options
// are read up to the first plain argument, and {"x", "--batch"} keeps both, with argc 3 and batch
// 0. --dontboot and --gdb in such a late place are refused with status 1. An unknown option in
// front stays and reading goes on behind it. "--" ends the options and is removed; "-" ends them
// and stays. Case does not matter, and of --batch and --nobatch the later one counts.
INSTANTIATE_TEST_SUITE_P(
    Edges, EntryPoint,
    ::testing::Values(
        EntryCase{{"--batch", "x"}, "", 0, "argc=2\narg=x\n" + kBatch, ""},
        EntryCase{{"x", "--batch"}, "", 0, "argc=3\narg=x\narg=--batch\n" + kFlagsOff, ""},
        EntryCase{{"x", "--dontboot"},
                  "",
                  1,
                  "",
                  "app: move `--dontboot' to the beginning of the command line.\n"},
        EntryCase{
            {"x", "--GDB"}, "", 1, "", "app: move `--GDB' to the beginning of the command line.\n"},
        EntryCase{{"--gdb", "x"}, "", 0, "argc=3\narg=--gdb\narg=x\n" + kFlagsOff, ""},
        EntryCase{{"--nobatch"}, "", 0, "argc=1\n" + kFlagsOff, ""},
        EntryCase{{"--batch=no"}, "", 0, "argc=1\n" + kFlagsOff, ""},
        EntryCase{{"--batch=false"}, "", 0, "argc=1\n" + kFlagsOff, ""},
        EntryCase{{"--batch=YES"}, "", 0, "argc=1\n" + kBatch, ""},
        EntryCase{{"--batch=maybe", "x"}, "", 1, "", "app: Malformed option: `--batch=maybe'\n"},
        EntryCase{{"--Batch"}, "", 0, "argc=1\n" + kBatch, ""},
        EntryCase{{"--batch", "--nobatch"}, "", 0, "argc=1\n" + kFlagsOff, ""},
        EntryCase{
            {"--verbose", "--batch", "x"}, "", 0, "argc=3\narg=--verbose\narg=x\n" + kBatch, ""},
        EntryCase{{"--", "--batch"}, "", 0, "argc=2\narg=--batch\n" + kFlagsOff, ""},
        EntryCase{{"-", "--batch"}, "", 0, "argc=3\narg=-\narg=--batch\n" + kFlagsOff, ""},
        EntryCase{{"--dontboot", "--bench", "y"},
                  "",
                  0,
                  "argc=2\narg=y\nbatch=0 dontboot=1 bench=1\n",
                  ""},
        EntryCase{{"--dontboot"}, "", 0, "argc=1\nbatch=0 dontboot=1 bench=0\n", ""},
        EntryCase{{"caf\xC3\xA9", "\xF0\x9F\x98\x80"},
                  "",
                  0,
                  "argc=3\narg=caf\xC3\xA9\narg=\xF0\x9F\x98\x80\n" + kFlagsOff,
                  ""},
        EntryCase{{"ok", "bad\xFF"}, "", 1, "", "app: argument 2 is not valid UTF-8 text\n"},
        EntryCase{{}, "exit=7", 7, "argc=1\n" + kFlagsOff, ""},
        // An escaping library exception: its text on standard output, status 99; without
        // batch the message box follows on standard error.
        EntryCase{{"--batch"},
                  "timeout",
                  99,
                  "argc=1\n" + kBatch + "qcTimeout::Expired: no further information provided\n",
                  ""},
        EntryCase{{"--batch"},
                  "cancel",
                  99,
                  "argc=1\n" + kBatch + "qcTimeout::Cancel: no further information provided\n",
                  ""},
        EntryCase{{},
                  "unknown",
                  99,
                  "argc=1\n" + kFlagsOff + "qcUnknownError: Internal error code: 0x80000022\n",
                  "Unhandled TQX Exception\nqcUnknownError: Internal error code: 0x80000022\n"},
        EntryCase{
            {"--batch"},
            "literal",
            99,
            "argc=1\n" + kBatch + "qcStringLiteral::BadParams: caf\xC3\xA9 \xF0\x9F\x98\x80\n",
            ""},
        // Any other exception is reported the same way, never by the run-time's abort.
        EntryCase{{"--batch"},
                  "bad_alloc",
                  99,
                  "argc=1\n" + kBatch + "std::bad_alloc: not enough memory\n",
                  ""},
        EntryCase{{"--batch"},
                  "library memory",
                  99,
                  "argc=1\n" + kBatch + "std::bad_alloc: not enough memory\n",
                  ""},
        EntryCase{{"--batch"},
                  "runtime",
                  99,
                  "argc=1\n" + kBatch + "std::runtime_error: caf\xC3\xA9 went wrong\n",
                  ""},
        EntryCase{{"--batch"},
                  "int",
                  99,
                  "argc=1\n" + kBatch + "int: no further information provided\n",
                  ""},
        EntryCase{{},
                  "bad_alloc",
                  99,
                  "argc=1\n" + kFlagsOff + "std::bad_alloc: not enough memory\n",
                  "Unhandled TQX Exception\nstd::bad_alloc: not enough memory\n"}));

// An application that runs out of memory under an address-space limit ends with the report and
// status 99, not with the run-time's abort and a core.
TEST(EntryPointReport, RunningOutOfMemoryIsReportedWithStatus99) {
#ifdef TQX_TEST_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not run under ulimit -v";
#endif
    ChildOptions options;
    options.env = {"TQX_ENTRY_ACTION=exhaust"};
    // Bash takes the argument after its script as $0, here the application's path. The limit of
    // 400000 KiB is inherited by the application, and exec puts it in the place of the shell, so
    // the status is its own. The report has to come out even though memory has just run out.
    const ChildResult r =
        runChild("/bin/bash", {"-c", "ulimit -v 400000 && exec \"$0\" --batch", kApp}, options);
    EXPECT_EQ(99, r.status) << r.out << r.err;
    EXPECT_EQ("argc=1\n" + kBatch + "std::bad_alloc: not enough memory\n", r.out);
    EXPECT_EQ("", r.err);
}

TEST(EntryPointName, BackslashPathsNameTheProgramByItsLastPart) {
    ChildOptions options;
    options.argv0 = "C:\\tools\\app.exe";
    // The name in the message is what follows the last backslash, with its extension kept.
    const ChildResult r = runChild(kApp, {"x", "--gdb"}, options);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("app.exe: move `--gdb' to the beginning of the command line.\n", r.err);
}

TEST(EntryPointReport, MessageBoxFollowsTheFlushedText) {
    ChildOptions options;
    options.argv0 = "app";
    options.env = {"TQX_ENTRY_ACTION=timeout"};
    // Both streams go into one, so their order can be seen. Standard output to a pipe or file is
    // normally buffered in full; without a flush before the message box, the box would come ahead
    // of the text.
    options.mergeOutput = true;
    const ChildResult r = runChild(kApp, {}, options);
    EXPECT_EQ(99, r.status);
    EXPECT_EQ("argc=1\n" + kFlagsOff +
                  "qcTimeout::Expired: no further information provided\n"
                  "Unhandled TQX Exception\nqcTimeout::Expired: no further information provided\n",
              r.out);
}

}  // namespace

namespace {

// A standard descriptor closed at start is /dev/null by the time the application runs, before
// the library's start-up opened anything that could take its number.
TEST(EntryPointStart, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    const struct {
        const char* redirect;
        bool onStdout;  // where the report is read: the stream that was left open
        std::vector<std::string> expect;
    } cases[] = {
        {"0<&-", true, {" fd0=/dev/null "}},
        {">&-", false, {" fd1=/dev/null "}},
        {"2>&-", true, {" fd2=/dev/null\n"}},
        {"0<&- 2>&-", true, {" fd0=/dev/null ", " fd2=/dev/null\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        ChildOptions options;
        options.env = {"TQX_ENTRY_ACTION=fds"};
        // The shell closes the descriptors as it replaces itself with the application, so they are
        // already closed when the program starts. A newly opened file gets the lowest free number
        // and could otherwise become standard input, output or error.
        const ChildResult r =
            runChild("/bin/bash", {"-c", std::string("exec \"$0\" ") + c.redirect, kApp}, options);
        EXPECT_EQ(0, r.status) << r.err;
        const std::string& report = c.onStdout ? r.out : r.err;
        // Looks for single entries instead of comparing the whole report, because the descriptors
        // left open lead to wherever the test run connected them. Spaces or a line end around an
        // entry keep it from matching part of a longer name.
        for (const std::string& e : c.expect)
            EXPECT_NE(std::string::npos, report.find(e)) << report;
    }
}

}  // namespace

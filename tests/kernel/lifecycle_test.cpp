// Kernel lifecycle: each scenario runs in a process of its own, since a kernel stops once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Scenario {
    const char* name;
    const char* expected;
};

std::string run(const std::string& scenario, int* exitCode) {
    const std::string command =
        std::string(TQX_TEST_PROGRAM_DIR) + "/kernel_lifecycle_prog " + scenario;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = pclose(p);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

constexpr const char* kAfterShutdown =
    "stop again 66\n"
    "register stop 0x80000044\n"
    "register shutdown 0x80000044\n"
    "register exit 0x80000044\n"
    "current thread 0x80000044\n"
    "context 0x80000044\n"
    "no context 0\n"
    "run once 0x80000000 calls 0\n";

class KernelLifecycle : public ::testing::TestWithParam<Scenario> {};

TEST_P(KernelLifecycle, PrintsTheExpectedEvents) {
    int code = -1;
    const std::string out = run(GetParam().name, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, GetParam().expected);
}

const std::string kLone = std::string(
                              "run once 0 calls 1\n"
                              "run main exit on main\n"
                              "run stop B on main\n"
                              "run stop A on main\n"
                              "run shutdown D on main\n"
                              "run shutdown C on main\n"
                              "stop 0\n") +
                          kAfterShutdown;

const std::string kHolder = std::string(
                                "run stop A on main\n"
                                "stop 65\n"
                                "stop again 67\n"
                                "run exit for holder on other\n"
                                "run shutdown C on other\n"
                                "holder detach 0\n") +
                            kAfterShutdown;

INSTANTIATE_TEST_SUITE_P(
    Scenarios, KernelLifecycle,
    ::testing::Values(
        // A lone stop: stop list, then shutdown list, each last registered first; then 66.
        Scenario{"lone", kLone.c_str()},
        // Another thread holds a context: 65, then 67; the shutdown runs when it detaches, on it.
        Scenario{"holder", kHolder.c_str()},
        // Waiters of a failing creator get its status instead of sleeping for ever.
        Scenario{
            "lock-failure",
            "register 0x80000023\nregister 0x80000023\nregister 0x80000023\nregister 0x80000023\n"
            "register after 0\nrun stop A on main\nstop 0\n"},
        Scenario{
            "once-failure",
            "run once 0x80000023\nrun once 0x80000023\nrun once 0x80000023\nrun once 0x80000023\n"
            "calls 0\nrun once after 0 calls 1 flag 1\n"}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == '-') c = '_';
        return n;
    });

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string runProgram(const std::string& name, int* status) {
    const std::string path = std::string(TQX_TEST_PROGRAM_DIR) + "/" + name;
    FILE* pipe = popen(path.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    *status = pclose(pipe);
    return out;
}

TEST(ThreadShutdown, StopsBlockedThreadsAndRefusesNewOnes) {
    int status = -1;
    const std::string out = runProgram("thread_shutdown", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "hooks 2 broken 1\nrefused after shutdown\njoined\n");
}

}  // namespace

// scripts/run-example.sh as a pipe reads it: its set-up and build speak on standard error, so
// that standard output carries the program's own lines alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "example_support.h"
#include "tempdir.h"

namespace {

TEST(RunExampleScript, StandardOutputCarriesOnlyTheProgramsLines) {
    // The clone as the script sees it: its own copy, set-up and build steps that speak on
    // standard output as the real ones do, and this build's example and simulated driver.
    tqx::test::TempDir clone;
    ASSERT_FALSE(clone.path().empty());
    std::filesystem::create_directories(clone.file("scripts"));
    std::filesystem::create_directories(clone.file("build/release/examples"));
    std::filesystem::create_directories(clone.file("build/release/drivers"));
    std::filesystem::copy_file(std::string(TQX_SOURCE_DIR) + "/scripts/run-example.sh",
                               clone.file("scripts/run-example.sh"));
    for (const char* step : {"setup-deps.sh", "build.sh"}) {
        const std::string path =
            clone.write(std::string("scripts/") + step,
                        std::string("#!/bin/sh\necho '") + step + " speaks'\necho \"$@\"\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    std::filesystem::create_symlink(TQX_ACQUIRE_EXAMPLE,
                                    clone.file("build/release/examples/tqx_example_acquire"));
    std::filesystem::create_symlink(TQX_SIM_FOLDER, clone.file("build/release/drivers/sim"));

    const tqx::test::ChildResult direct = tqx::test::runExample(TQX_ACQUIRE_EXAMPLE, {"--list"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    tqx::test::ChildOptions options;
    options.unset = {"NORVANE_PATH", "NORVANE_SYSTEM_PATH", "TQX_SIM_SETTINGS"};
    const tqx::test::ChildResult r =
        tqx::test::runChild("/bin/bash", {clone.file("scripts/run-example.sh"), "--list"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, direct.out);
    EXPECT_NE(r.err.find("build.sh speaks"), std::string::npos) << r.err;
}

}  // namespace

#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace tp = tqx::platform;

namespace {

TEST(DirectorySearch, ListsFilesInAFixedOrderAndJudgesFolders) {
    char dir[] = "/tmp/tqx-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string root = dir;
    for (const char* name : {"b.txt", "A.txt", "c.txt", "a.txt"}) std::ofstream(root + "/" + name);
    fs::create_directory(root + "/sub");
    fs::create_symlink(root + "/sub", root + "/link-to-folder");
    fs::create_symlink(root + "/c.txt", root + "/link-to-file");
    std::vector<std::string> names{"kept"};
    ASSERT_TRUE(tp::listFiles(root, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "A.txt", "a.txt", "b.txt", "c.txt",
                                               "link-to-file"}));
    EXPECT_FALSE(tp::listFiles(root + "/missing", &names));

    struct Case {
        fs::perms perms;
        bool writableByOthers;
    } cases[] = {
        {fs::perms::owner_all, false},
        {fs::perms::owner_all | fs::perms::group_all, false},
        {fs::perms::all, true},
        {fs::perms::all | fs::perms::sticky_bit, false},
    };
    for (const Case& c : cases) {
        fs::permissions(root + "/sub", c.perms);
        EXPECT_EQ(tp::folderWritableByOthers(root + "/sub"), c.writableByOthers);
    }
    EXPECT_FALSE(tp::folderWritableByOthers(root + "/missing"));
    fs::remove_all(root);
}

TEST(Modules, FailedLoadsSayWhy) {
    EXPECT_EQ(tp::loadModule("/nonexistent/x.so"), nullptr);
    EXPECT_NE(tp::moduleError().find("x.so"), std::string::npos) << tp::moduleError();
    EXPECT_EQ(tp::loadModule(""), nullptr);
    EXPECT_EQ(tp::moduleSymbol(nullptr, "x"), nullptr);
    EXPECT_FALSE(tp::unloadModule(nullptr));
    EXPECT_EQ(tp::moduleFileOf(nullptr), "");
}

}  // namespace

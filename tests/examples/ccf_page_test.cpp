// The walk-through of docs/camera-configuration-files.md, run as the page gives it: its lines in a
// folder laid out as the clone is (this build's tool, example and driver in their places), what
// they print compared with the page's output, the picture checked against what the page says it
// shows, and nothing left in the clone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "example_support.h"
#include "tempdir.h"

namespace {

struct CcfPageBlock {
    std::string lang, text;
};

// The code blocks of a page in order, each with the word after its opening fence.
std::vector<CcfPageBlock> ccfPageBlocks(const std::string& page) {
    std::ifstream in(page);
    std::vector<CcfPageBlock> blocks;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (!inside) blocks.push_back({line.substr(3), ""});
            inside = !inside;
        } else if (inside) {
            blocks.back().text += line + "\n";
        }
    }
    return blocks;
}

std::vector<std::string> ccfPageLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST(CcfPage, TheWalkThroughPrintsWhatThePageShowsAndLeavesTheCloneAsItWas) {
    const std::vector<CcfPageBlock> blocks =
        ccfPageBlocks(std::string(TQX_SOURCE_DIR) + "/docs/camera-configuration-files.md");
    std::size_t sh = 0;
    while (sh < blocks.size() && blocks[sh].lang != "sh") ++sh;
    ASSERT_LT(sh + 1, blocks.size());
    const std::string commands = blocks[sh].text;
    const std::vector<std::string> shown = ccfPageLines(blocks[sh + 1].text);
    ASSERT_EQ(shown.size(), 5u) << blocks[sh + 1].text;

    // The clone as the lines see it, after the README's first command.
    tqx::test::TempDir clone;
    ASSERT_FALSE(clone.path().empty());
    std::filesystem::create_directories(clone.file("build/release/tools"));
    std::filesystem::create_directories(clone.file("build/release/examples"));
    std::filesystem::create_directories(clone.file("build/release/drivers"));
    std::filesystem::create_symlink(TQX_CCF_TOOL, clone.file("build/release/tools/tqx-ccf"));
    std::filesystem::create_symlink(TQX_ACQUIRE_EXAMPLE,
                                    clone.file("build/release/examples/tqx_example_acquire"));
    std::filesystem::create_symlink(TQX_SIM_FOLDER, clone.file("build/release/drivers/sim"));

    tqx::test::ChildOptions options;
    options.unset = {"NORVANE_PATH", "NORVANE_SYSTEM_PATH", "TQX_SIM_SETTINGS",
                     "TQX_REGISTRY_FILE"};
    const tqx::test::ChildResult r = tqx::test::runChild(
        "/bin/bash",
        {"-ec", "cd '" + clone.path() + "'\n" + commands + "printf 'folder %s\\n' \"$d\"\n"},
        options);
    ASSERT_EQ(r.status, 0) << commands << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> printed = ccfPageLines(r.out);
    ASSERT_EQ(printed.size(), shown.size() + 1) << r.out;
    const std::string folder = printed.back().substr(std::string("folder ").size());
    printed.pop_back();
    tqx::test::TempDir cleanup;  // the walk-through's folder goes when the test ends
    std::filesystem::rename(folder, cleanup.file("walk"));

    // The page's folder name stands for the one mktemp made; the last line's time and rate vary.
    const std::string pageFolder = shown[0].substr(0, shown[0].find("/mycam.ccf"));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        std::string want = shown[i];
        for (std::size_t at; (at = want.find(pageFolder)) != std::string::npos;)
            want.replace(at, pageFolder.size(), folder);
        if (i + 1 == shown.size()) {
            const std::regex rate("[0-9.]+ s, [0-9.]+ frames/s");
            EXPECT_EQ(std::regex_replace(printed[i], rate, "T"),
                      std::regex_replace(want, rate, "T"));
        } else {
            EXPECT_EQ(printed[i], want);
        }
    }

    // The picture: the low byte of x + 2 y, grey at the file's 320x240.
    const tqx::test::Pnm picture = tqx::test::readPnm(cleanup.file("walk/acquired/frame-001.pgm"));
    ASSERT_EQ(picture.magic, "P5");
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {319, 239}, {200, 150}})
        EXPECT_EQ(picture.at(x, y), static_cast<unsigned>((x + 2 * y) & 0xFF)) << x << "," << y;

    // The clone holds only what it held.
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(clone.path()))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"build"});
}

}  // namespace

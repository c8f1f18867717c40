#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "platform/FileReplace.h"
#include "platform/ProgramFile.h"
#include "platform/TempFolder.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(FileReplace, ReplacesTheContentsExactlyAndLeavesNothingElseBehind) {
    TTempDir dir;
    const std::string path = dir.File("QXNFWULG.txt");
    const std::string cases[] = {
        "first\r\n",
        std::string("\0bin\xFF\r\n\n", 8),
        std::string(300000, 'x'),
        "",
    };
    for (const std::string& bytes : cases) {
        ASSERT_TRUE(platform::ReplaceFileContents(path, bytes)) << bytes.size();
        EXPECT_EQ(ReadTextFile(path), bytes) << bytes.size();
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"QXNFWULG.txt"});
    }
}

TEST(FileReplace, AFailedReplaceLeavesTheFolderAsItWas) {
    TTempDir dir;
    // A folder at the path cannot be replaced by a file.
    const std::string path = dir.File("taken");
    fs::create_directory(path);
    EXPECT_FALSE(platform::ReplaceFileContents(path, "text"));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken"});

    EXPECT_FALSE(platform::ReplaceFileContents(dir.File("missing") + "/file.txt", "text"));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken"});
}

TEST(ProgramFile, NamesThisTestAndItsFolder) {
    const std::string path = platform::ProgramFilePath();
    const std::string folder = platform::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), platform::PathDelimiter());
    EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    EXPECT_EQ(fs::path(path).stem().string(), "test_Platform");
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

/*
 * Tests the platform helpers that replace a file's contents and that find the running program. The
 * FileReplace tests work in a fresh TTempDir for each run or case. After every call they list the
 * folder with Entries to check that no other file was left beside the target. They also check that
 * a refused write leaves whatever was at the path as it was. The last test checks that
 * ProgramFilePath and ProgramFolder name this test binary and the folder it sits in.
 */
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/FileReplace.h"
#include "platform/ProgramFile.h"
#include "platform/TempFolder.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace fs = std::filesystem;

namespace {

// Lists the names of a folder's direct entries in directory-iterator order, which is unspecified,
// so callers compare only one-element lists or counts.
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
    // The cases are CRLF text, bytes with an embedded NUL and 0xFF, a 300000-byte block, and an
    // empty file last, so shrinking to zero is checked after larger contents. The binary case
    // passes its length of 8 so the string does not stop at the NUL.
    const std::string cases[] = {
        "first\r\n",
        std::string("\0bin\xFF\r\n\n", 8),
        std::string(300000, 'x'),
        "",
    };
    for (const std::string& bytes : cases) {
        ASSERT_TRUE(platform::ReplaceFileContents(path, bytes)) << bytes.size();
        EXPECT_EQ(ReadTextFile(path), bytes) << bytes.size();
        // Only the target's name may remain after each write, so any intermediate file used for
        // the replace must be gone.
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"QXNFWULG.txt"});
    }
}

TEST(FileReplace, AFailedReplaceLeavesTheFolderAsItWas) {
    TTempDir dir;
    // A folder at the path cannot be replaced by a file.
    const std::string path = dir.File("taken");
    // A folder sits at the target path, so the replace must fail without removing or changing it.
    fs::create_directory(path);
    EXPECT_FALSE(platform::ReplaceFileContents(path, "text"));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken"});

    // The parent folder does not exist, so the call fails and must create nothing, not even the
    // missing folder.
    EXPECT_FALSE(platform::ReplaceFileContents(dir.File("missing") + "/file.txt", "text"));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken"});
}

// A file a user names is written only where nothing is, or over a regular
// file: whatever else is there stays as it was, and no new file is left
// beside it. The new file has a short name of its own, so the longest name
// a folder takes works too.
TEST(FileReplace, ARegularFileIsTheOnlyThingReplaced) {
    // name labels the failure output, plant builds the entry at the path, and written tells
    // whether ReplaceRegularFile should succeed.
    struct Case {
        const char* name;
        // Puts something at path; false when this machine cannot.
        std::function<bool(const std::string& path)> plant;
        bool written;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) { return true; }, true},
        {"a regular file",
         [](const std::string& path) {
             WriteBytesToFile(path, TBytes{'o', 'l', 'd'});
             return true;
         },
         true},
        {"a folder", [](const std::string& path) { return fs::create_directory(path); }, false},
#ifdef _WIN32
        // The device every folder holds by name.
        {"NUL", nullptr, false},
#else
        {"a link to a file",
         [](const std::string& path) {
             WriteBytesToFile(path + ".target", TBytes{'k', 'e', 'p', 't'});
             fs::create_symlink(path + ".target", path);
             return true;
         },
         false},
        {"a link to nothing",
         [](const std::string& path) {
             fs::create_symlink(path + ".nowhere", path);
             return true;
         },
         false},
        {"a pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
         false},
        {"a socket",
         [](const std::string& path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (path.size() >= sizeof address.sun_path)
                 return false;
             path.copy(address.sun_path, path.size());
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound =
                 ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         },
         false},
        {"a device like /dev/null",
         [](const std::string& path) {
             return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
         },
         false},
#endif
    };
    for (const Case& c : cases) {
        TTempDir dir;
        // The NUL case has no plant function and uses the reserved name NUL itself as its path.
        // Every other case plants at report.json.
        const std::string path = c.plant ? dir.File("report.json") : dir.File("NUL");
        // A plant that reports false is skipped rather than failed. For example, mknod of a device
        // usually needs root, and a socket path must fit sun_path.
        if (c.plant && !c.plant(path)) {
            std::cout << "not tried here (needs root): " << c.name << "\n";
            continue;
        }
        const std::vector<std::string> before = Entries(dir.Path());
        std::error_code error;
        // symlink_status looks at the entry itself rather than a link's target. The error_code
        // keeps the "nothing" case from throwing when the path is absent.
        const fs::file_type kind = fs::symlink_status(path, error).type();
        EXPECT_EQ(platform::ReplaceRegularFile(path, "{}\n"), c.written) << c.name;
        // The count grows only when a write lands in an empty folder. For "nothing", 0 entries
        // become 1. For "a regular file", 1 stays 1. A refused write keeps the count too.
        EXPECT_EQ(Entries(dir.Path()).size(), before.size() + (c.written && before.empty()))
            << c.name;
        if (c.written) {
            EXPECT_EQ(ReadTextFile(path), "{}\n") << c.name;
            continue;
        }
        // When refused, the entry keeps the same kind, so a link stays a link and a pipe stays a
        // pipe.
        EXPECT_EQ(fs::symlink_status(path, error).type(), kind) << c.name;
#ifndef _WIN32
        // Only the link-to-file case makes a .target file, and its contents must be untouched.
        if (fs::exists(path + ".target")) {
            EXPECT_EQ(ReadTextFile(path + ".target"), "kept") << c.name;
        }
#endif
    }
}

#ifndef _WIN32
// Windows paths end at 260 characters unless a program opts in.
TEST(FileReplace, TheLongestNameAFolderTakesIsWrittenWithTheUsualPermissions) {
    TTempDir dir;
    // Each name is length-5 'r' characters plus ".json", so it is exactly 249 or 255 characters
    // long. With 255, any longer name derived from the target would not fit in the folder.
    for (const size_t length : {249u, 255u}) {
        const std::string path = dir.File(std::string(length - 5, 'r') + ".json");
        // The second call replaces an existing file, not just creates one.
        ASSERT_TRUE(platform::ReplaceRegularFile(path, "first")) << length;
        ASSERT_TRUE(platform::ReplaceRegularFile(path, "second")) << length;
        EXPECT_EQ(ReadTextFile(path), "second");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The umask can only be read by setting it, so it is set to 0 and restored at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The expected mode is 0644 less the umask bits. A umask of 022 gives 0644, and a umask of
        // 077 gives 0600.
        EXPECT_EQ(info.st_mode & 07777, 0644 & ~mask);
    }
    // There are two files, one per length, and nothing else.
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}
#endif

TEST(ProgramFile, NamesThisTestAndItsFolder) {
    const std::string path = platform::ProgramFilePath();
    const std::string folder = platform::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), platform::PathDelimiter());
    // rfind with position 0 checks that the folder is a prefix of the path.
    EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    // stem drops any extension such as .exe.
    EXPECT_EQ(fs::path(path).stem().string(), "test_Platform");
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/TempFolder.h"
#include "support/FW_Log.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace fs = std::filesystem;

namespace {

platform::TLocalTime At(int h, int m, int s, int ms) {
    platform::TLocalTime t;
    t.Hour = h;
    t.Minute = m;
    t.Second = s;
    t.Millisecond = ms;
    return t;
}

} // namespace

TEST(Log, EveryLineIsTimeTwoBlanksTextAndCrLf) {
    TTempDir dir;
    TLog log(dir.File("QXNFWULG.txt"));
    log.Write("2026-01-02", At(9, 5, 7, 42));
    log.Write("", At(23, 59, 59, 999));
    log.Write("<b>markup</b> as is", At(0, 0, 0, 0));
    EXPECT_EQ(ReadTextFile(log.FileName()), "09:05:07:042  2026-01-02\r\n"
                                            "23:59:59:999  \r\n"
                                            "00:00:00:000  <b>markup</b> as is\r\n");
}

TEST(Log, FileEqualsTheLinesAfterEveryWriteAndReplacesAnEarlierRun) {
    TTempDir dir;
    const std::string path = dir.File("QXNFWULG.txt");
    {
        TLog first(path);
        first.Write("old run", At(1, 2, 3, 4));
    }
    TLog second(path);
    second.Write("one", At(1, 0, 0, 0));
    EXPECT_EQ(ReadTextFile(path), "01:00:00:000  one\r\n");
    second.Write("two", At(1, 0, 0, 1));
    EXPECT_EQ(ReadTextFile(path), "01:00:00:000  one\r\n01:00:00:001  two\r\n");
}

TEST(Log, EndOfTheRunWritesTheFileOnceMore) {
    TTempDir dir;
    const std::string path = dir.File("QXNFWULG.txt");
    {
        TLog log(path);
        log.Write("kept", At(1, 0, 0, 0));
        fs::remove(path);
    }
    EXPECT_EQ(ReadTextFile(path), "01:00:00:000  kept\r\n");
}

// Device names and serial numbers reach the log; a line break in one would
// let a device write a line of its own, such as a success that never was.
TEST(Log, ControlCharactersOfTheTextAreWrittenAsHex) {
    TTempDir dir;
    TLog log(dir.File("QXNFWULG.txt"));
    log.Write("Reader\r\n00:00:00:000  Firmware successfully updated.", At(1, 0, 0, 0));
    log.Write(std::string("a\tb\x1F\x7F") + '\0' + "c \xC3\xBC~", At(1, 0, 0, 1));
    EXPECT_EQ(ReadTextFile(log.FileName()),
              "01:00:00:000  Reader\\x0D\\x0A00:00:00:000  Firmware successfully updated.\r\n"
              "01:00:00:001  a\\x09b\\x1F\\x7F\\x00c \xC3\xBC~\r\n");
    ASSERT_EQ(log.Lines().size(), 2u);
}

// Beyond C0: controls a terminal or an editor takes from UTF-8 text (NEL
// ends a line, CSI starts an escape sequence, U+2028 and U+2029 part lines),
// and bytes that are not UTF-8 at all, which a reader may decode as any of
// these. Well-formed text of any plane passes unchanged.
TEST(Log, COneControlsLineSeparatorsAndBytesThatAreNotUtf8AreWrittenAsHex) {
    const struct {
        std::string text, logged;
    } rows[] = {
        {"next\xC2\x85line", "next\\xC2\\x85line"},                   // U+0085 NEL
        {"\xC2\x9Bm red", "\\xC2\\x9Bm red"},                         // U+009B CSI
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0"}, // U+00A0 is text
        {"a\xE2\x80\xA8-\xE2\x80\xA9", "a\\xE2\\x80\\xA8-\\xE2\\x80\\xA9"},
        {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"}, // their neighbours
        {"\x85\x9B", "\\x85\\x9B"},                               // Latin-1 NEL, CSI
        {"\xC3", "\\xC3"},                                        // cut short
        {"\xC3(", "\\xC3("},
        {"\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"}, // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                   // a surrogate
        {"\xF4\x90\x80\x80\xFF", "\\xF4\\x90\\x80\\x80\\xFF"}, // beyond U+10FFFF
        {"\xE2\x82\xAC \xF0\x9F\x94\x91 \xF4\x8F\xBF\xBF",
         "\xE2\x82\xAC \xF0\x9F\x94\x91 \xF4\x8F\xBF\xBF"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LogText(row.text), row.logged) << row.logged;
}

TEST(Log, AnUnwritableFileKeepsTheLinesInMemory) {
    TTempDir dir;
    TLog log(dir.File("missing-folder") + "/QXNFWULG.txt");
    log.Write("still here", At(1, 0, 0, 0));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "01:00:00:000  still here");
    EXPECT_FALSE(log.Flush());
}

TEST(Log, FolderComesFromTempThenTmpWithADelimiterAppended) {
    const std::string d(1, platform::PathDelimiter());
    EXPECT_EQ(LogFolder("/var/t", "/ignored"), "/var/t" + d);
    EXPECT_EQ(LogFolder("/var/t/", ""), "/var/t/");
    EXPECT_EQ(LogFolder("", "/var/tmp2"), "/var/tmp2" + d);
    EXPECT_EQ(LogFolder("", ""), platform::FallbackTempFolder());
}

#ifndef _WIN32
TEST(Log, ALinkPlantedAtThePathIsReplacedNotFollowed) {
    TTempDir dir;
    const std::string victim = dir.File("victim");
    const std::string path = dir.File("QXNFWULG.txt");
    WriteBytesToFile(victim, TBytes{'k', 'e', 'e', 'p'});
    fs::create_symlink(victim, path);
    TLog log(path);
    log.Write("line", At(1, 0, 0, 0));
    EXPECT_EQ(ReadTextFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadTextFile(path), "01:00:00:000  line\r\n");
}

TEST(Log, AFileSwappedDuringTheRunIsWrittenAnewNeverAppendedTo) {
    TTempDir dir;
    const std::string victim = dir.File("victim");
    const std::string path = dir.File("QXNFWULG.txt");
    TLog log(path);
    log.Write("one", At(1, 0, 0, 0));
    // Someone replaces the log with a link to another file between lines.
    fs::remove(path);
    WriteBytesToFile(victim, TBytes{'k', 'e', 'e', 'p'});
    fs::create_symlink(victim, path);
    log.Write("two", At(1, 0, 0, 1));
    EXPECT_EQ(ReadTextFile(victim), "keep");
    EXPECT_EQ(ReadTextFile(path), "01:00:00:000  one\r\n01:00:00:001  two\r\n");
    // Removed altogether: the next line brings every line back.
    fs::remove(path);
    log.Write("three", At(1, 0, 0, 2));
    EXPECT_EQ(ReadTextFile(path),
              "01:00:00:000  one\r\n01:00:00:001  two\r\n01:00:00:002  three\r\n");
}

TEST(Log, FallbackFolderIsTmpdirElseTmp) {
    const char* saved = std::getenv("TMPDIR");
    const std::string keep = saved ? saved : "";
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keepRuntime = savedRuntime ? savedRuntime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(platform::FallbackTempFolder(), "/some/where/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(platform::FallbackTempFolder(), "/tmp/");
    // The user's private runtime folder comes before the shared /tmp; an
    // empty variable counts as unset.
    const struct {
        const char* Tmpdir;
        const char* Runtime;
        const char* Folder;
    } rows[] = {
        {"/some/where", "/run/user/1000", "/some/where/"},
        {"", "/run/user/1000", "/run/user/1000/"},
        {nullptr, "/run/user/1000/", "/run/user/1000/"},
        {"", "", "/tmp/"},
    };
    for (const auto& row : rows) {
        if (row.Tmpdir)
            ::setenv("TMPDIR", row.Tmpdir, 1);
        else
            ::unsetenv("TMPDIR");
        ::setenv("XDG_RUNTIME_DIR", row.Runtime, 1);
        EXPECT_EQ(platform::FallbackTempFolder(), row.Folder)
            << (row.Tmpdir ? row.Tmpdir : "unset") << " | " << row.Runtime;
        EXPECT_EQ(LogFolder("", ""), row.Folder);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    if (savedRuntime)
        ::setenv("XDG_RUNTIME_DIR", keepRuntime.c_str(), 1);
    ::unsetenv("TMPDIR");
    if (saved)
        ::setenv("TMPDIR", keep.c_str(), 1);
}

// A log left in a shared folder by another user (root's run, say) cannot be
// replaced: the run writes a log of its own beside it, and that is the file
// the program names and opens. When another user holds that name as well,
// the run takes a new name nobody could plant beforehand and says where on
// standard error. Runs as root, with "nobody" as the second user.
TEST(Log, FilesOfAnotherUserInASharedFolderLeadToALogOfTheRunsOwn) {
    constexpr uid_t Nobody = 65534, Third = 65533;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    for (const bool ownNameTaken : {false, true}) {
        SCOPED_TRACE(ownNameTaken ? "both names taken" : "the shared name taken");
        TTempDir dir;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
        const std::string folder = dir.Path() + "/";
        const std::string shared = folder + LogBaseName;
        const std::string own = folder + "QXNFWULG-" + std::to_string(Nobody) + ".txt";
        WriteBytesToFile(shared, TBytes{'r', 'o', 'o', 't'});
        if (ownNameTaken) {
            WriteBytesToFile(own, TBytes{'t', 'h', 'i', 'r', 'd'});
            ASSERT_EQ(::chown(own.c_str(), Third, Third), 0);
        }
        const std::string errors = dir.File("stderr.txt");
        const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(errorFd, 0);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The second user's run: its first line names the log.
            ::dup2(errorFd, 2);
            if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(77);
            ::setenv("TEMP", dir.Path().c_str(), 1);
            WriteLog("first line");
            const std::string text = ReadTextFile(LogFileName());
            ::_exit(text.size() > 12 && text.substr(12) == "  first line\r\n" ? 0 : 1);
        }
        ::close(errorFd);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot become the second user";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the log it names does not hold its line";
        EXPECT_EQ(ReadTextFile(shared), "root");
        std::string made; // the file the run made: the one nobody owns
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == Nobody)
                made = entry.path().string();
        }
        if (ownNameTaken) {
            EXPECT_EQ(ReadTextFile(own), "third");
            EXPECT_EQ(made.rfind(folder + "QXNFWULG-", 0), 0u) << made;
            EXPECT_NE(made, own);
            EXPECT_NE(ReadTextFile(errors).find("this run's log is " + made + "\n"),
                      std::string::npos)
                << ReadTextFile(errors);
        } else {
            EXPECT_EQ(made, own);
            EXPECT_EQ(ReadTextFile(errors), "");
        }
    }

    // The other way round root may replace the file, and keeps the name; so
    // does a user whose own file it is.
    TTempDir dir;
    const std::string folder = dir.Path() + "/";
    WriteBytesToFile(folder + LogBaseName, TBytes{'n'});
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    ASSERT_EQ(::chown((folder + LogBaseName).c_str(), Nobody, Nobody), 0);
    EXPECT_EQ(LogFilePath(folder), folder + LogBaseName);
}
#endif

#include <filesystem>
#include <gtest/gtest.h>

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
    ::setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(platform::FallbackTempFolder(), "/some/where/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(platform::FallbackTempFolder(), "/tmp/");
    if (saved)
        ::setenv("TMPDIR", keep.c_str(), 1);
}
#endif

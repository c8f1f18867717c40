/*
 * Tests Windows-specific platform code: how TDynamicLibrary looks up a bare library name, and how
 * the temp and log folders are chosen from TEMP and TMP. Further tests check that UTF-8 paths
 * outside the ANSI code page reach the right files, and that DescribeWindowsVersion matches the
 * kernel's own version under Wine. The library tests rely on fwprobe.dll lying beside the test
 * program and exporting FwProbeAnswer, which returns 42. TCurrentFolder changes the process-wide
 * current folder for one scope and restores it afterwards.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "platform/OSInfo.h"
#include "platform/ProgramFile.h"
#include "platform/TempFolder.h"
#include "support/FW_Log.h"
#include "support/FW_OSVersion.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Wine is recognised by an export only its ntdll provides. Tests whose expected values are known
// only under Wine skip otherwise.
bool UnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The current folder for the lifetime of the object.
class TCurrentFolder {
public:
    // saved_ is read before the change. If the change throws, the constructor fails and nothing is
    // left to restore.
    explicit TCurrentFolder(const std::string& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    // The error_code overload keeps the destructor from throwing, and a failure to restore is
    // ignored.
    ~TCurrentFolder() {
        std::error_code error;
        fs::current_path(saved_, error);
    }

private:
    fs::path saved_;
};

using TProbe = int (*)();

} // namespace

TEST(DynamicLibraryWin, ABareNameIsFoundBesideTheProgramButNotInTheCurrentFolder) {
    platform::TDynamicLibrary beside;
    // A bare name resolves to the copy in the program's folder.
    ASSERT_TRUE(beside.Open("fwprobe.dll"));
    const auto probe = beside.Function<TProbe>("FwProbeAnswer");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 42);
    // Symbol gives null for an export the library lacks.
    EXPECT_EQ(beside.Symbol("NoSuchExport"), nullptr);

    TTempDir dir;
    const std::string planted = dir.File("fwplanted.dll");
    // A copy under another name goes into a temp folder, which then becomes the current folder.
    // The bare-name open below must fail, showing that the current folder is not searched.
    fs::copy_file(platform::ProgramFolder() + "fwprobe.dll", planted);
    TCurrentFolder inside(dir.Path());
    platform::TDynamicLibrary byName;
    EXPECT_FALSE(byName.Open("fwplanted.dll"));
    // A path names the file itself.
    platform::TDynamicLibrary byPath;
    // The full path of the same planted file does load.
    EXPECT_TRUE(byPath.Open(planted));
    byPath.Close();
    EXPECT_FALSE(byPath.IsOpen());
}

TEST(TempFolderWin, TheLogFollowsTempThenTmpThenTheRootOfTheDrive) {
    struct Case {
        const char *temp, *tmp, *folder;
    };
    // TEMP is used when set, and a trailing backslash is not doubled. TMP is used when TEMP is
    // empty. With both empty the result is "\\", the root of the current drive.
    for (const Case& c : {Case{"C:\\Temp", "D:\\Other", "C:\\Temp\\"},
                          {"C:\\Temp\\", "", "C:\\Temp\\"},
                          {"", "D:\\Other", "D:\\Other\\"},
                          {"", "", "\\"}})
        EXPECT_EQ(LogFolder(c.temp, c.tmp), c.folder) << c.temp << "|" << c.tmp;
}

// A user folder outside the ANSI code page, such as
// C:\Users\Prüfstand-Ω\AppData\Local\Temp: TEMP arrives as UTF-8, the log
// is written there and the log link names that very file.
TEST(TempFolderWin, ATempOutsideTheAnsiCodePageHoldsTheLog) {
    TTempDir dir;
    // Each byte of the temp path becomes one wide character, which assumes that path is plain
    // ASCII.
    const std::wstring wideFolder =
        std::wstring(dir.Path().begin(), dir.Path().end()) + L"\\Pr\u00FCfstand-\u03A9";
    ASSERT_TRUE(CreateDirectoryW(wideFolder.c_str(), nullptr));
    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD savedLength = GetEnvironmentVariableW(L"TEMP", saved, MAX_PATH + 1);
    // The wide setter puts the name into the environment without passing it through the ANSI code
    // page.
    ASSERT_EQ(_wputenv_s(L"TEMP", wideFolder.c_str()), 0);

    // This is the same folder name spelled in UTF-8 bytes, which GetEnv is expected to return.
    const std::string folder = dir.Path() + "\\Pr\xC3\xBC"
                                            "fstand-\xCE\xA9";
    EXPECT_EQ(platform::GetEnv("TEMP"), folder);
    EXPECT_EQ(TemporaryFolder(), folder + "\\");
    const std::string path = LogFilePath(TemporaryFolder());
    EXPECT_EQ(path, folder + "\\QXNFWULG.txt");
    {
        TLog log(path);
        log.Write("line");
    }
    const std::wstring widePath = wideFolder + L"\\QXNFWULG.txt";
    // The file is looked up by its wide name, so it must exist under the real name and not a
    // code-page substitute.
    EXPECT_NE(GetFileAttributesW(widePath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileW(widePath.c_str()));

    _wputenv_s(L"TEMP", savedLength > 0 && savedLength <= MAX_PATH ? saved : L"");
    RemoveDirectoryW(wideFolder.c_str());
}

// A library named by a UTF-8 path outside the code page is the file loaded.
TEST(DynamicLibraryWin, APathOutsideTheAnsiCodePageIsLoaded) {
    TTempDir dir;
    // As above, the ASCII temp path is widened byte by byte.
    const std::wstring wideFolder =
        std::wstring(dir.Path().begin(), dir.Path().end()) + L"\\Werkzeug-\u00E4\u03A9";
    ASSERT_TRUE(CreateDirectoryW(wideFolder.c_str(), nullptr));
    const std::wstring library = wideFolder + L"\\fwprobe-\u00E4.dll";
    const std::string beside = platform::ProgramFolder() + "fwprobe.dll";
    // FALSE lets the copy overwrite an existing file.
    ASSERT_TRUE(
        CopyFileW(std::wstring(beside.begin(), beside.end()).c_str(), library.c_str(), FALSE));
    {
        // The block ends byPath's lifetime before the file is deleted below.
        platform::TDynamicLibrary byPath;
        // This is the UTF-8 spelling of the wide path the DLL was copied to.
        ASSERT_TRUE(byPath.Open(dir.Path() + "\\Werkzeug-\xC3\xA4\xCE\xA9\\fwprobe-\xC3\xA4.dll"));
        const auto probe = byPath.Function<TProbe>("FwProbeAnswer");
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe(), 42);
    }
    DeleteFileW(library.c_str());
    RemoveDirectoryW(wideFolder.c_str());
}

TEST(OSInfoWin, UnderWineTheDescriptionMatchesTheKernelsVersion) {
    if (!UnderWine())
        GTEST_SKIP() << "only Wine's version is known in advance";
    // The kernel's own reading, which Wine never adjusts for the program.
    using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    // The cast goes through void* to turn the FARPROC into the typed function pointer.
    const auto rtlGetVersion = reinterpret_cast<TRtlGetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOEXW v{};
    // The structure size must be set before the call.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_EQ(rtlGetVersion(&v), 0);
    std::string servicePack;
    // Each wide character is narrowed by truncation. Only the ASCII prefix "Service Pack" is
    // compared later.
    for (const wchar_t* c = v.szCSDVersion; *c; ++c)
        servicePack += static_cast<char>(*c);

    const std::string text = DescribeWindowsVersion(platform::ReadWindowsVersion());
    // Above major version 6, the name comes from the product type and the build number. For a
    // workstation, build 19045 gives "10" and build 22631 gives "11".
    if (v.dwMajorVersion > 6) {
        // Beyond the table: named from the kernel's own reading.
        const std::string name = v.wProductType != VER_NT_WORKSTATION ? "Server"
                                 : v.dwBuildNumber < 22000            ? "10"
                                                                      : "11";
        EXPECT_EQ(text.rfind("Microsoft Windows " + name + " x64", 0), 0u) << text;
        EXPECT_NE(text.find(" (build " + std::to_string(v.dwBuildNumber) + ")"), std::string::npos)
            << text;
        return;
    }
    ASSERT_EQ(v.dwMajorVersion, 6u) << "Wine reports Vista or later";
    const bool server = v.wProductType != VER_NT_WORKSTATION;
    // The minor version indexes the names, and anything above 3 is clamped to 3. So 6.1 gives "7"
    // on a workstation and "Server 2008 R2" on a server.
    const char* names[] = {server ? "Server 2008" : "Vista", server ? "Server 2008 R2" : "7", "8",
                           "8.1"};
    const std::string version = names[v.dwMinorVersion < 3 ? v.dwMinorVersion : 3];
    // A 64-bit program runs only on a 64-bit system.
    EXPECT_EQ(text.rfind("Microsoft Windows " + version + " x64", 0), 0u) << text;
    // When the kernel reports a service pack, the description must end in ", " followed by that
    // text.
    if (servicePack.rfind("Service Pack", 0) == 0) {
        const std::string tail = ", " + servicePack;
        ASSERT_GE(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    }
}

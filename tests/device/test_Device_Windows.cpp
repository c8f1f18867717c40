/*
 * Runs the Windows device layer against the machine it runs on: device lists in both text forms,
 * the escape enabler's registry writes, the private folder's access list, and the embedded restart
 * program. Registry writes are sent to a per-process key under HKEY_CURRENT_USER through
 * CreateRegistrySettings. The temporary folder is pointed at a test folder. Each helper object
 * undoes its change when it goes out of scope.
 */
#include <windows.h>

#include <aclapi.h>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sddl.h>

#include "device/CCID_Enabler.h"
#include "device/Device_Backend.h"
#include "device/Device_Check.h"
#include "platform/PrivateFiles.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;

namespace {

// No device has this vendor ID, so nothing here can touch a real reader.
constexpr uint16_t NoVendor = 0xFFFF;

// Collects the instance ID of each listed device, skipping any whose ID cannot be read. A source
// with no list gives an empty vector, so two failing sources compare equal.
std::vector<std::string> InstanceIDs(TDeviceSource& source) {
    std::vector<std::string> ids;
    auto list = source.PresentDevices();
    if (!list)
        return ids;
    // Indices are probed upward from 0, and the walk stops at the first one Exists rejects.
    for (int i = 0; list->Exists(i); ++i) {
        std::string id;
        if (list->InstanceID(i, id))
            ids.push_back(id);
    }
    return ids;
}

// Points the temporary folder at a test folder while it lives.
class TTempFolderOverride {
public:
    // hadOld_ records whether TMP was set, so the destructor can tell a value to put back from a
    // variable to remove.
    explicit TTempFolderOverride(const std::string& folder) {
        char old[MAX_PATH + 1] = {};
        hadOld_ = GetEnvironmentVariableA("TMP", old, sizeof old) > 0;
        old_ = old;
        SetEnvironmentVariableA("TMP", folder.c_str());
    }
    // Passing nullptr deletes TMP, leaving the environment with no such variable.
    ~TTempFolderOverride() { SetEnvironmentVariableA("TMP", hadOld_ ? old_.c_str() : nullptr); }

private:
    bool hadOld_;
    std::string old_;
};

// A key of our own below HKEY_CURRENT_USER, deleted with everything in it.
class TRegistryArea {
public:
    // The process ID keeps concurrent test processes apart; for example, process 4242 works under
    // Software\FWUpdateTests-4242.
    TRegistryArea() : path_("Software\\FWUpdateTests-" + std::to_string(GetCurrentProcessId())) {}
    ~TRegistryArea() { RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str()); }
    std::string Prefix() const { return path_ + "\\"; }

    // ASSERT_EQ in a void helper returns only from this helper on failure; the failure is
    // recorded, but the calling test keeps running.
    void CreateKey(const std::string& key) const {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (Prefix() + key).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }
    // RRF_RT_REG_DWORD makes the read fail for a value of any other type, so false means the value
    // is missing, unreadable or not a DWORD.
    bool ReadDword(const std::string& key, const char* name, DWORD& value) const {
        DWORD size = sizeof value;
        return RegGetValueA(HKEY_CURRENT_USER, (Prefix() + key).c_str(), name, RRF_RT_REG_DWORD,
                            nullptr, &value, &size) == ERROR_SUCCESS;
    }

private:
    std::string path_;
};

} // namespace

TEST(WindowsDevices, SetupApiListsThePresentDevicesInBothTextForms) {
    auto ansi = CreatePresentDeviceSource();
    auto wide = CreateRestartProgramDeviceSource();
    ASSERT_TRUE(ansi->Available());
    ASSERT_TRUE(wide->Available());
    auto list = ansi->PresentDevices();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->Exists(0));
    // Wine reports every ID as empty, which names no device; Windows gives
    // the same IDs through both forms.
    EXPECT_EQ(InstanceIDs(*wide), InstanceIDs(*ansi));

    // Once the checker is ready, product 0x5720 is expected to show neither the generic driver nor
    // a revision on the test machine.
    TDeviceChecker checker;
    int major = 0, minor = 0;
    EXPECT_TRUE(checker.Ready());
    EXPECT_FALSE(checker.UsesGenericDriver(0x5720));
    EXPECT_FALSE(checker.GetDeviceRevision(0x5720, "", major, minor));
}

TEST(WindowsDevices, EscapeValueGoesUnderEveryInstanceOfTheRegistryKey) {
    TRegistryArea area;
    const std::string device = "System\\CurrentControlSet\\Enum\\USB\\Vid_3A5C&Pid_5720&MI_01";
    for (const char* instance : {"\\6&1A&0&0001", "\\6&2B&0&0001"})
        area.CreateKey(device + instance);
    TEnablerBackend backend;
    // Redirects the enabler's registry root to the test area, so its Enum paths land below
    // HKCU\Software\FWUpdateTests-<pid>\.
    backend.Settings = CreateRegistrySettings(HKEY_CURRENT_USER, area.Prefix());
    // With Windows 6.1 given, the value is expected one key deeper, under WUDFUsbccidDriver, for
    // both instance keys.
    backend.WindowsMajor = 6;
    backend.WindowsMinor = 1;
    TCCIDEscapeEnabler enabler(0x3A5C, std::move(backend));
    // Starts as true, so the check after the call proves that EnableForDevice cleared it.
    bool notFound = true;
    ASSERT_TRUE(enabler.EnableForDevice(0x5720, 1, notFound));
    EXPECT_FALSE(notFound);
    for (const char* instance : {"\\6&1A&0&0001", "\\6&2B&0&0001"}) {
        DWORD value = 0;
        EXPECT_TRUE(area.ReadDword(device + instance + "\\Device Parameters\\WUDFUsbccidDriver",
                                   "EscapeCommandEnable", value))
            << instance;
        EXPECT_EQ(value, 1u);
    }
    // Here the call reports notFound yet still succeeds, so an absent device is not an error.
    EXPECT_TRUE(enabler.EnableForDevice(0x5720, 0, notFound));
    EXPECT_TRUE(notFound);
}

// Returns the current user's SID as a string, or "?" when it cannot be converted; "?" matches no
// ACE, so the membership check below then fails.
std::string CurrentUserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    std::vector<BYTE> buffer(512);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    CloseHandle(token);
    char* text = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return "?";
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// The folder's DACL may hold only access-allowed entries, each for S-1-5-18 or S-1-5-32-544 (the
// well-known Local System and Administrators SIDs) or for the current user, and the user must be
// among them.
TEST(WindowsDevices, PrivateFolderGrantsOnlySystemAdministratorsAndUser) {
    TTempDir dir;
    std::string folder;
    ASSERT_TRUE(platform::CreatePrivateFolder(dir.Path(), folder));
    ASSERT_EQ(folder.back(), '\\');
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);
    std::vector<std::string> sids;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        char* text = nullptr;
        // SidStart is the first part of the SID stored inline in the ACE, so its address is the
        // SID itself.
        ASSERT_TRUE(ConvertSidToStringSidA(&allowed->SidStart, &text));
        sids.push_back(text);
        LocalFree(text);
    }
    // dacl points into descriptor, so this one LocalFree releases both, and it comes only after
    // the loop has read every entry.
    LocalFree(descriptor);
    // Wine answers from the folder's Unix mode, Windows with the list the
    // folder was made with; either way nobody else may have an entry.
    const std::string user = CurrentUserSid();
    EXPECT_NE(std::find(sids.begin(), sids.end(), user), sids.end());
    for (const std::string& sid : sids)
        EXPECT_TRUE(sid == "S-1-5-18" || sid == "S-1-5-32-544" || sid == user) << sid;
    // The second folder gets a name of its own.
    std::string second;
    ASSERT_TRUE(platform::CreatePrivateFolder(dir.Path(), second));
    EXPECT_NE(second, folder);
}

// With TMP pointing at dir, the extracted program's private folder is created there. An empty dir
// afterwards shows that both the program and its folder were removed.
TEST(WindowsDevices, EmbeddedRestartProgramRunsFromAPrivateFolderAndIsRemoved) {
    TTempDir dir;
    TTempFolderOverride temp(dir.Path());
    TEnablerBackend backend = CreateEnablerBackend();
    std::vector<uint8_t> program;
    ASSERT_TRUE(backend.ReadRestartProgram(program));
    ASSERT_GT(program.size(), 2u);
    // The extracted bytes must start with the MZ signature that Windows executables begin with.
    EXPECT_EQ(program[0], 'M');
    EXPECT_EQ(program[1], 'Z');
    TCCIDEscapeEnabler enabler(NoVendor, std::move(backend));
    EXPECT_TRUE(enabler.RestartViaProgram(0x5720));
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(WindowsDevices, RestartProgramExitCodesReachRunAndWait) {
    TTempDir dir;
    std::vector<uint8_t> program;
    ASSERT_TRUE(CreateEnablerBackend().ReadRestartProgram(program));
    // Blanks in the path must not change which program runs.
    fs::create_directories(dir.File("with blank"));
    const std::string exe = dir.File("with blank\\RestartDevice.exe");
    ASSERT_TRUE(platform::WriteNewFile(exe, program));
    // WriteNewFile refuses an existing file, so writing the same name a second time fails.
    EXPECT_FALSE(platform::WriteNewFile(exe, program));
    EXPECT_FALSE(RunAndWait(exe, "", 20000, false));         // no product ID: exit code 1
    EXPECT_TRUE(RunAndWait(exe, "5720 FFFF", 20000, false)); // walked, nothing matched
}

// The enabler matches no device here, so Enable changes nothing, and RestartDevices succeeds with
// a count of 0.
TEST(WindowsDevices, EnableForAnAbsentDeviceChangesNothingAndSucceeds) {
    TCCIDEscapeEnabler enabler(NoVendor);
    EXPECT_TRUE(enabler.Ready());
    EXPECT_FALSE(enabler.IsWow64());
    EXPECT_TRUE(enabler.Enable(0x5720, 255));
    int count = -1;
    EXPECT_TRUE(enabler.RestartDevices(0x5720, count));
    EXPECT_EQ(count, 0);
}

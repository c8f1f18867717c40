/*
 * Tests the CCID escape enabler over fake device and settings sources. It covers which registry
 * device keys get the EscapeCommandEnable value for each product and mode, how the parameter key
 * depends on the Windows version, and whether devices are restarted in process, through a restart
 * program or through a service. TRig builds the backend, records every program run and keeps
 * pointers to the fakes after Make moves them into the enabler, so each rig yields one enabler and
 * every backend field must be set before Make. The RestartViaProgram fixture checks the restart
 * program's files in a temporary folder, and the RunAndWait tests start the TestChild program to
 * check exit codes, argument splitting and waiting.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "device/CCID_Enabler.h"
#include "platform/ProgramFile.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"
#include "tests/device/DeviceFakes.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// RunAndWait and the restart tests start TestChild by file name, which carries this suffix only on
// Windows.
const char* const TestChildSuffix = ".exe";
#else
const char* const TestChildSuffix = "";
#endif

// Registry prefix under which the fake settings hold device keys; every key a test expects is
// built on it.
const std::string Enum = "System\\CurrentControlSet\\Enum\\USB\\";

// One recorded call to backend.Run, kept so tests can check the program path, its arguments, the
// timeout and whether a window was shown.
struct TRun {
    std::string Exe, Args;
    uint32_t TimeoutMs;
    bool Show;
};

// An enabler over fakes; the fakes stay reachable after the enabler took them.
struct TRig {
    TFakeDeviceSource* devices = nullptr;
    TFakeSettings* settings = nullptr;
    std::vector<TRun> runs;
    // What the recorded Run answers; tests set it to false to make the restart program fail.
    bool runResult = true;
    TEnablerBackend backend;

    // The Run lambda captures this, so a copied rig would record into the old rig's runs; deleting
    // the copy also removes the implicit move.
    TRig(const TRig&) = delete; // the stand-in runner points back here

    TRig() {
        auto d = std::make_unique<TFakeDeviceSource>();
        auto s = std::make_unique<TFakeSettings>();
        devices = d.get();
        settings = s.get();
        backend.Devices = std::move(d);
        backend.Settings = std::move(s);
        // Windows 10 keeps the parameter key without the WUDF suffix, as the version test below
        // expects, so the other tests can use ParamKey directly.
        backend.WindowsMajor = 10;
        backend.Run = [this](const std::string& exe, const std::string& args, uint32_t timeout,
                             bool show) {
            runs.push_back({exe, args, timeout, show});
            return runResult;
        };
    }

    // Every device key of 0x5720-like products with one instance each.
    void AddKeys(uint16_t productID) {
        // Four upper-case hex digits and the terminator fit in eight bytes; 0x5720 becomes "5720".
        char pid[8];
        std::snprintf(pid, sizeof pid, "%04X", productID);
        // The plain key and both interface keys exist, each with the single instance "inst", so
        // the chosen mode alone decides which of them get written.
        for (const char* suffix : {"", "&MI_00", "&MI_01"})
            settings->Keys[Enum + "Vid_3A5C&Pid_" + pid + suffix] = {"inst"};
    }

    // Moves the backend out, so a rig makes one enabler; a zero vendor ID is replaced by 0x3A5C,
    // as a test below expects.
    TCCIDEscapeEnabler Make(uint16_t vendorID = 0x3A5C) {
        return TCCIDEscapeEnabler(vendorID, std::move(backend));
    }
};

// The key written for instance "inst": ParamKey("Vid_3A5C&Pid_5710") gives Enum +
// "Vid_3A5C&Pid_5710\inst\Device Parameters".
std::string ParamKey(const std::string& device) {
    return Enum + device + "\\inst\\Device Parameters";
}

} // namespace

TEST(CCIDEscapeEnabler, ModeChoosesTheDeviceKeys) {
    struct Case {
        uint16_t productID;
        uint8_t mode;
        std::vector<std::string> written;
    };
    // Mode 255 picks keys by product (both interfaces for 5720 and 5722, only MI_01 for 5750, the
    // plain key for 5710). Mode 1 picks both interfaces, mode 2 only MI_01, and modes 0 and 3 the
    // plain key.
    const std::vector<Case> cases = {
        {0x5720, 255, {"Vid_3A5C&Pid_5720&MI_00", "Vid_3A5C&Pid_5720&MI_01"}},
        {0x5722, 255, {"Vid_3A5C&Pid_5722&MI_00", "Vid_3A5C&Pid_5722&MI_01"}},
        {0x5750, 255, {"Vid_3A5C&Pid_5750&MI_01"}},
        {0x5710, 255, {"Vid_3A5C&Pid_5710"}},
        {0x5710, 1, {"Vid_3A5C&Pid_5710&MI_00", "Vid_3A5C&Pid_5710&MI_01"}},
        {0x5720, 2, {"Vid_3A5C&Pid_5720&MI_01"}},
        {0x5720, 0, {"Vid_3A5C&Pid_5720"}},
        {0x5720, 3, {"Vid_3A5C&Pid_5720"}},
    };
    for (const Case& c : cases) {
        TRig rig;
        rig.AddKeys(c.productID);
        TFakeSettings* settings = rig.settings;
        TCCIDEscapeEnabler enabler = rig.Make();
        EXPECT_TRUE(enabler.Enable(c.productID, c.mode)) << c.productID << "/" << int(c.mode);
        std::vector<std::string> expected;
        for (const std::string& device : c.written)
            expected.push_back(ParamKey(device));
        EXPECT_EQ(settings->WrittenKeys(), expected) << c.productID << "/" << int(c.mode);
        // Every write, whichever key it goes to, sets the DWORD EscapeCommandEnable to 1.
        for (const auto& write : settings->Writes) {
            EXPECT_EQ(write.Name, "EscapeCommandEnable");
            EXPECT_EQ(write.Value, 1u);
        }
    }
}

TEST(CCIDEscapeEnabler, UpdateModeProductsAreLeftAlone) {
    // For these products Enable answers true at once: a present device and the WOW64 route must
    // not lead to any settings call, snapshot or program run.
    for (const uint16_t productID : {0x5700, 0x5701}) {
        TRig rig;
        rig.AddKeys(productID);
        rig.devices->Devices = {{"USB\\VID_3A5C&PID_5701\\1", "USBCCID", std::nullopt}};
        rig.backend.IsWow64 = true;
        TFakeSettings* settings = rig.settings;
        TFakeDeviceSource* devices = rig.devices;
        TCCIDEscapeEnabler enabler = rig.Make();
        EXPECT_TRUE(enabler.Enable(productID, 255));
        EXPECT_EQ(settings->Calls, 0);
        EXPECT_EQ(devices->Snapshots, 0);
        EXPECT_TRUE(rig.runs.empty());
    }
}

TEST(CCIDEscapeEnabler, ParameterKeyDependsOnWindowsVersion) {
    struct Case {
        uint32_t major, minor;
        bool wudf;
    };
    // Only Windows 6.1 to 6.3 add the WUDFUsbccidDriver subkey; 5.1, 6.0 and 10.0 write straight
    // into Device Parameters.
    for (const Case& c : {Case{5, 1, false},
                          {6, 0, false},
                          {6, 1, true},
                          {6, 2, true},
                          {6, 3, true},
                          {10, 0, false}}) {
        TRig rig;
        rig.backend.WindowsMajor = c.major;
        rig.backend.WindowsMinor = c.minor;
        TFakeSettings* settings = rig.settings;
        TCCIDEscapeEnabler enabler = rig.Make();
        // The instance path already ends in a backslash, and the expected key shows "Device
        // Parameters" appended without a doubled delimiter.
        EXPECT_TRUE(enabler.WriteEscapeValue(Enum + "Vid_3A5C&Pid_5710\\inst\\"));
        ASSERT_EQ(settings->Writes.size(), 1u);
        EXPECT_EQ(settings->Writes[0].Key, Enum + "Vid_3A5C&Pid_5710\\inst\\Device Parameters" +
                                               (c.wudf ? "\\WUDFUsbccidDriver" : ""))
            << c.major << "." << c.minor;
    }
}

TEST(CCIDEscapeEnabler, EveryInstanceIsWrittenAndOneFailureStopsNoOtherButFails) {
    TRig rig;
    const std::string device = Enum + "Vid_3A5C&Pid_5710";
    // A name that already ends in the delimiter gets no second one.
    rig.settings->Keys[device] = {"5&AA", "6&BB\\", "7&CC"};
    // Only the first instance fails, yet the expected list shows the writes to the second and
    // third instances still happen.
    rig.settings->FailingWrites = {device + "\\5&AA\\Device Parameters"};
    TFakeSettings* settings = rig.settings;
    TCCIDEscapeEnabler enabler = rig.Make();
    bool notFound = true;
    // A key was found, so notFound comes back false even though the call fails.
    EXPECT_FALSE(enabler.EnableForDevice(0x5710, -1, notFound));
    EXPECT_FALSE(notFound);
    EXPECT_EQ(settings->WrittenKeys(),
              (std::vector<std::string>{device + "\\5&AA\\Device Parameters",
                                        device + "\\6&BB\\Device Parameters",
                                        device + "\\7&CC\\Device Parameters"}));
    // A setting that did not reach the driver restarts no device.
    TFakeDeviceSource* devices = rig.devices;
    // A present device matching the failed instance gives the restart step something to find, so
    // the empty Restarted list shows the restart was skipped.
    devices->Devices = {{"USB\\VID_3A5C&PID_5710\\5&AA", "USBCCID", std::nullopt}};
    EXPECT_FALSE(enabler.Enable(0x5710, 255));
    EXPECT_TRUE(devices->Restarted.empty());
}

TEST(CCIDEscapeEnabler, MissingKeyCountsAsDoneAndUnreadableKeyFails) {
    TRig missing;
    TFakeDeviceSource* devices = missing.devices;
    TCCIDEscapeEnabler enabler = missing.Make();
    bool notFound = false;
    EXPECT_TRUE(enabler.EnableForDevice(0x5710, -1, notFound));
    EXPECT_TRUE(notFound);
    // Nothing to write and nothing to restart still counts as done.
    EXPECT_TRUE(enabler.Enable(0x5710, 255));
    // One snapshot shows the restart step still looked for devices when no key was found.
    EXPECT_EQ(devices->Snapshots, 1);

    TRig unreadable;
    unreadable.AddKeys(0x5720);
    unreadable.settings->SubkeysReadable = false;
    TFakeDeviceSource* devices2 = unreadable.devices;
    TFakeSettings* settings2 = unreadable.settings;
    TCCIDEscapeEnabler enabler2 = unreadable.Make();
    EXPECT_FALSE(enabler2.Enable(0x5720, 255));
    // The first interface failed: the second is not tried, nothing restarts.
    EXPECT_EQ(settings2->Calls, 2);
    EXPECT_EQ(devices2->Snapshots, 0);
}

TEST(CCIDEscapeEnabler, RestartDevicesCountsAllAndStopsRestartingAfterAFailure) {
    TRig rig;
    // The fourth field set to false makes that device's restart fail. S2 (other product), the
    // entry without an ID and VID_1111 do not match, so three devices count, matched regardless of
    // case. Restarting stops after X fails, so Y is counted but never restarted.
    rig.devices->Devices = {
        {"USB\\VID_3A5C&PID_5720\\S1", "usbccgp", std::nullopt, true},
        {"USB\\VID_3A5C&PID_5721\\S2", "usbccgp", std::nullopt, true},
        {"usb\\vid_3a5c&pid_5720&mi_00\\X", "USBCCID", std::nullopt, false},
        {std::nullopt, "USBCCID", std::nullopt, true},
        {"USB\\VID_3A5C&PID_5720&MI_01\\Y", "HidUsb", std::nullopt, true},
        {"USB\\VID_1111&PID_5720\\Z", "USBCCID", std::nullopt, true},
    };
    TFakeDeviceSource* devices = rig.devices;
    TCCIDEscapeEnabler enabler = rig.Make();
    int count = -1;
    EXPECT_FALSE(enabler.RestartDevices(0x5720, count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(devices->Restarted, (std::vector<std::string>{"USB\\VID_3A5C&PID_5720\\S1",
                                                            "usb\\vid_3a5c&pid_5720&mi_00\\X"}));
    EXPECT_EQ(devices->OpenSnapshots, 0);

    // No matching device: nothing restarted, and that is success.
    EXPECT_TRUE(enabler.RestartDevices(0x5799, count));
    EXPECT_EQ(count, 0);
}

TEST(CCIDEscapeEnabler, RestartUsesTheVendorIDAndNeedsTheDeviceFunction) {
    TRig other;
    other.devices->Devices = {{"USB\\VID_3A5C&PID_5720\\A", "x", std::nullopt},
                              {"USB\\VID_1234&PID_5720\\B", "x", std::nullopt}};
    TFakeDeviceSource* devices = other.devices;
    // Only the device with the enabler's own vendor ID is restarted, even though both share the
    // product ID.
    TCCIDEscapeEnabler enabler = other.Make(0x1234);
    int count = 0;
    EXPECT_TRUE(enabler.RestartDevices(0x5720, count));
    EXPECT_EQ(devices->Restarted, std::vector<std::string>{"USB\\VID_1234&PID_5720\\B"});

    TRig zero;
    EXPECT_EQ(zero.Make(0).VendorID(), 0x3A5C);

    TRig notReady;
    // Without the device function the enabler is not ready and restarting fails with count 0; a
    // failing snapshot alone also fails the restart.
    notReady.devices->IsAvailable = false;
    TCCIDEscapeEnabler unready = notReady.Make();
    EXPECT_FALSE(unready.Ready());
    EXPECT_FALSE(unready.RestartDevices(0x5720, count));
    EXPECT_EQ(count, 0);

    TRig noSet;
    noSet.devices->SnapshotWorks = false;
    EXPECT_FALSE(noSet.Make().RestartDevices(0x5720, count));
}

TEST(CCIDEscapeEnabler, RestartGoesThroughTheProgramServiceOrDevices) {
    TTempDir dir;
    struct Case {
        const char* name;
        bool wow64;
        bool service;
    };
    // A service restart, when given, is preferred over everything else; otherwise WOW64 runs the
    // restart program and a native process restarts the device itself.
    for (const Case& c : {Case{"in process", false, false},
                          {"restart program", true, false},
                          {"service", false, true},
                          {"service wins", true, true}}) {
        TRig rig;
        rig.AddKeys(0x5710);
        rig.devices->Devices = {{"USB\\VID_3A5C&PID_5710\\A", "USBCCID", std::nullopt}};
        rig.backend.IsWow64 = c.wow64;
        int serviceRestarts = 0;
        if (c.service)
            rig.backend.RestartService = [&] {
                ++serviceRestarts;
                return true;
            };
        // These two callbacks give the program route its file and folder, so the WOW64 case can
        // run through the recording Run.
        rig.backend.ReadRestartProgram = [](std::vector<uint8_t>& program) {
            program = {'M', 'Z'};
            return true;
        };
        rig.backend.MakeProgramFolder = [&](std::string& folder) {
            folder = dir.Path() + "/";
            return true;
        };
        TFakeDeviceSource* devices = rig.devices;
        TCCIDEscapeEnabler enabler = rig.Make();
        EXPECT_TRUE(enabler.Enable(0x5710, 255)) << c.name;
        EXPECT_EQ(serviceRestarts, c.service ? 1 : 0) << c.name;
        EXPECT_EQ(rig.runs.size(), !c.service && c.wow64 ? 1u : 0u) << c.name;
        EXPECT_EQ(devices->Restarted.size(), !c.service && !c.wow64 ? 1u : 0u) << c.name;
    }
}

TEST(CCIDEscapeEnabler, WithoutRightsNothingIsChanged) {
    TRig rig;
    rig.AddKeys(0x5710);
    rig.devices->Devices = {{"USB\\VID_3A5C&PID_5710\\A", "USBCCID", std::nullopt}};
    // Without rights and without a privileged helper, Enable fails before any settings call or
    // snapshot.
    rig.backend.MayChangeDriver = [] { return false; };
    TFakeSettings* settings = rig.settings;
    TFakeDeviceSource* devices = rig.devices;
    TCCIDEscapeEnabler enabler = rig.Make();
    EXPECT_FALSE(enabler.Enable(0x5710, 255));
    EXPECT_EQ(settings->Calls, 0);
    EXPECT_EQ(devices->Snapshots, 0);
    // The update-mode short cut stays what it was.
    EXPECT_TRUE(enabler.Enable(0x5701, 255));
}

// A window without root rights asks the privileged helper: once per enabler,
// only for a present device, and its refusal is a failed enabling.
TEST(CCIDEscapeEnabler, WithoutRightsThePrivilegedHelperIsAskedOnceForAPresentDevice) {
    struct Case {
        const char* name;
        bool present;
        bool consent;
        bool result;
        int asked;
    };
    // With a device present the helper is asked once and its answer holds for both products; with
    // none present it is never asked and enabling succeeds.
    for (const Case& c : {Case{"consent", true, true, true, 1},
                          {"refusal", true, false, false, 1},
                          {"no device present", false, true, true, 0}}) {
        TRig rig;
        rig.AddKeys(0x5720);
        rig.AddKeys(0x5710);
        if (c.present)
            rig.devices->Devices = {{"USB\\VID_3A5C&PID_5720\\A", "USBCCID", std::nullopt},
                                    {"USB\\VID_3A5C&PID_5710\\B", "USBCCID", std::nullopt}};
        rig.backend.MayChangeDriver = [] { return false; };
        int serviceRestarts = 0;
        rig.backend.RestartService = [&] {
            ++serviceRestarts;
            return true;
        };
        int asked = 0;
        // Counts the requests; its answer is the consent the case gives.
        rig.backend.ChangeDriverPrivileged = [&] {
            ++asked;
            return c.consent;
        };
        TFakeSettings* settings = rig.settings;
        TFakeDeviceSource* devices = rig.devices;
        TCCIDEscapeEnabler enabler = rig.Make();
        EXPECT_EQ(enabler.Enable(0x5720, 255), c.result) << c.name;
        EXPECT_EQ(enabler.Enable(0x5710, 255), c.result) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        // The helper does the whole change: nothing is written or restarted here.
        EXPECT_EQ(settings->Calls, 0) << c.name;
        EXPECT_EQ(serviceRestarts, 0) << c.name;
        EXPECT_TRUE(devices->Restarted.empty()) << c.name;
    }
}

// The restart program's own file handling, with a stand-in for running it.
class RestartViaProgram : public ::testing::Test {
protected:
    TTempDir dir;
    // Shared by the fixture's tests; Prepare recreates it because a successful run removes it.
    std::string folder = dir.Path() + "/";
    std::vector<std::string> existedWhileRunning;

    void Prepare(TRig& rig) {
        rig.backend.ReadRestartProgram = [](std::vector<uint8_t>& program) {
            // Starts with "MZ" followed by a zero byte, so the test also checks that the file is
            // written in binary.
            program = {'M', 'Z', 0, 1, 2};
            return true;
        };
        rig.backend.MakeProgramFolder = [this](std::string& f) {
            // Made afresh each time, as the enabler removes it when done.
            fs::create_directories(folder);
            f = folder;
            return true;
        };
    }

    // A file that cannot be deleted: a folder that is not empty.
    void Lock(const std::string& name) {
        // A non-empty folder under the program's name cannot be deleted or overwritten, so the
        // enabler has to choose another name.
        fs::create_directories(folder + name);
        std::ofstream(folder + name + "/busy") << "x";
    }
};

TEST_F(RestartViaProgram, WritesRunsAndDeletesTheProgram) {
    TRig rig;
    Prepare(rig);
    // Reads the program while it is being run, to check that the bytes were on disk at that
    // moment.
    rig.backend.Run = [&](const std::string& exe, const std::string& args, uint32_t timeout,
                          bool show) {
        rig.runs.push_back({exe, args, timeout, show});
        std::ifstream in(exe, std::ios::binary);
        existedWhileRunning.emplace_back(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>());
        return true;
    };
    TCCIDEscapeEnabler enabler = rig.Make();
    EXPECT_TRUE(enabler.RestartViaProgram(0x5720));
    ASSERT_EQ(rig.runs.size(), 1u);
    EXPECT_EQ(rig.runs[0].Exe, folder + "restartdevice64.exe");
    // The arguments are the product ID and then the vendor ID, each in four upper-case hex digits.
    EXPECT_EQ(rig.runs[0].Args, "5720 3A5C");
    // Runs wait at most 20000 ms and show no window.
    EXPECT_EQ(rig.runs[0].TimeoutMs, 20000u);
    EXPECT_FALSE(rig.runs[0].Show);
    EXPECT_EQ(existedWhileRunning, std::vector<std::string>{std::string("MZ\0\1\2", 5)});
    // The private folder goes with it.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RestartViaProgram, LeftOverCopyIsReplacedAndLockedOnesAreSteppedOver) {
    std::ofstream(folder + "restartdevice64.exe") << "old";
    std::string file;
    // A leftover plain file is deleted and its name reused; the chosen path itself no longer
    // exists afterwards.
    ASSERT_TRUE(ChooseRestartProgramFile(folder, file));
    EXPECT_EQ(file, folder + "restartdevice64.exe");
    EXPECT_FALSE(fs::exists(folder + "restartdevice64.exe"));

    Lock("restartdevice64.exe");
    Lock("restartdevice64_0.exe");
    TRig rig;
    Prepare(rig);
    TCCIDEscapeEnabler enabler = rig.Make(0x1234);
    EXPECT_TRUE(enabler.RestartViaProgram(0x5750));
    ASSERT_EQ(rig.runs.size(), 1u);
    // The base name and _0 are locked, so the numbered name _1 is used; _1 is removed after the
    // run, while the locked _0 stays.
    EXPECT_EQ(rig.runs[0].Exe, folder + "restartdevice64_1.exe");
    EXPECT_EQ(rig.runs[0].Args, "5750 1234");
    EXPECT_FALSE(fs::exists(folder + "restartdevice64_1.exe"));
    EXPECT_TRUE(fs::exists(folder + "restartdevice64_0.exe"));
}

TEST_F(RestartViaProgram, FailuresOfEveryStepAnswerFalseAndLeaveNoFile) {
    struct Case {
        const char* name;
        bool folder, read, run;
    };
    for (const Case& c : {Case{"no folder", false, true, true},
                          {"no program", true, false, true},
                          {"program fails", true, true, false}}) {
        TRig rig;
        Prepare(rig);
        if (!c.folder)
            rig.backend.MakeProgramFolder = [](std::string&) { return false; };
        if (!c.read)
            rig.backend.ReadRestartProgram = [](std::vector<uint8_t>&) { return false; };
        rig.runResult = c.run;
        TCCIDEscapeEnabler enabler = rig.Make();
        EXPECT_FALSE(enabler.RestartViaProgram(0x5720)) << c.name;
        // Run is called only when the folder and the program were both obtained; in every case no
        // program file remains.
        EXPECT_EQ(rig.runs.size(), c.folder && c.read ? 1u : 0u) << c.name;
        EXPECT_FALSE(fs::exists(folder + "restartdevice64.exe")) << c.name;
    }
}

namespace {

// The test program beside this test, copied to Path when one is given.
std::string TestChild(const std::string& path = "") {
    // Found in the folder of the running test program; with a path given, a copy is placed there,
    // making any missing parent folders first.
    const std::string child = platform::ProgramFolder() + "TestChild" + TestChildSuffix;
    if (path.empty())
        return child;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(child, path, fs::copy_options::overwrite_existing);
    return path;
}

// Processor time this process has used, in milliseconds.
double ProcessCpuMs() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ms = [](const FILETIME& t) {
        // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds: 10,000,000 units
        // become 1000 ms.
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
#else
    // On other platforms std::clock gives the processor time of the whole process, which is then
    // scaled to milliseconds.
    return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC;
#endif
}

} // namespace

TEST(RunAndWait, TrueExactlyForExitCodeZero) {
    TTempDir dir;
    // TestChild ends with its first argument as exit code, so only code 0 may answer true; 259 is
    // among the nonzero codes that must answer false.
    for (const int code : {0, 1, 2, 259}) {
        EXPECT_EQ(RunAndWait(TestChild(), std::to_string(code) + " 0", 10000, false), code == 0)
            << code;
    }
    EXPECT_FALSE(RunAndWait(dir.File("missing"), "0 0", 10000, false));
    // Started without waiting counts as success.
    EXPECT_TRUE(RunAndWait(TestChild(), "3 0", 0, false));
}

TEST(RunAndWait, ArgumentsArriveSplitAtBlanksAndPathBlanksStayPartOfThePath) {
    TTempDir dir;
    const std::string out = dir.File("args.txt");
    // A program named by the path's first word must never run.
    TestChild(dir.File("my") + TestChildSuffix);
    const std::string exe = TestChild(dir.File("my dir") + "/" + "child" + TestChildSuffix);
    // The double blank between the last two words must give no empty argument, or the file would
    // hold an extra "[]" line.
    EXPECT_TRUE(RunAndWait(exe, "0 0 " + out + " 5720  3A5C", 10000, false));
    EXPECT_EQ(ReadTextFile(out), "[5720]\n[3A5C]\n");
}

TEST(RunAndWait, TimeOutWaitsWithoutBusyWaiting) {
    const double cpuBefore = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    // The child sleeps 5000 ms, so the 400 ms timeout must expire and answer false.
    EXPECT_FALSE(RunAndWait(TestChild(), "0 5000", 400, false));
    const auto wall = std::chrono::steady_clock::now() - start;
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    EXPECT_GE(wall, std::chrono::milliseconds(400));
    // Ending well before 3000 ms shows the wait stops at the timeout instead of waiting for the
    // child.
    EXPECT_LT(wall, std::chrono::milliseconds(3000));
    // Waited in slices, not in a spin.
    EXPECT_LT(cpuMs, 150.0);
}

#ifndef _WIN32

TEST_F(RestartViaProgram, RealProgramExitCodeDecides) {
    struct Case {
        const char* body;
        bool expected;
    };
    for (const Case& c :
         {Case{"[ \"$1 $2\" = \"5720 3A5C\" ] && exit 0; exit 1", true}, {"exit 2", false}}) {
        TRig rig;
        Prepare(rig);
        const std::string body = std::string("#!/bin/sh\n") + c.body + "\n";
        rig.backend.ReadRestartProgram = [&](std::vector<uint8_t>& program) {
            program.assign(body.begin(), body.end());
            return true;
        };
        // Here the real RunAndWait starts the script, so its exit code decides the result; the
        // file must still be gone afterwards.
        rig.backend.Run = RunAndWait;
        TCCIDEscapeEnabler enabler = rig.Make();
        EXPECT_EQ(enabler.RestartViaProgram(0x5720), c.expected) << c.body;
        EXPECT_FALSE(fs::exists(folder + "restartdevice64.exe"));
    }
}

#endif

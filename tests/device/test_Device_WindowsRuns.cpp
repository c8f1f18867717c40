// The whole program's silent and list runs, and the restart program, on
// readers that the simulated winscard.dll and setupapi.dll show as one
// device each: the device layer's SetupAPI calls, registry writes and
// restarts as Windows would see them.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "device/CCID_Enabler.h"
#include "device/Device_Backend.h"
#include "firmware/FW_Container.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace fs = std::filesystem;

namespace {

const char* const ReaderName = "KVX Veyra 5100 F 00 00";
const char* const DeviceKeys = "SYSTEM\\CurrentControlSet\\Enum\\USB";

// The programs and the simulator's libraries, built side by side.
std::string BinFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return (fs::path(path).parent_path().parent_path() / "bin").string() + "\\";
}

struct TResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output; // standard output and error
};

// Runs Exe with Args to its end; the environment is this process's.
TResult RunProgram(const std::string& Exe, const std::string& Args, const std::string& OutFile) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = CreateFileA(OutFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out;
    PROCESS_INFORMATION process{};
    std::string line = "\"" + Exe + "\" " + Args;
    TResult result;
    if (CreateProcessA(Exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(out);
    result.output = ReadTextFile(OutFile);
    return result;
}

bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

// The keys below DeviceKeys\Key that hold "EscapeCommandEnable" as a
// DWORD 1, relative to DeviceKeys.
void CollectEscapeKeys(const std::string& Key, std::set<std::string>& Found) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(DeviceKeys) + "\\" + Key).c_str(), 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, "EscapeCommandEnable", nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value == 1)
        Found.insert(Key);
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const std::string& child : names)
        CollectEscapeKeys(Key + "\\" + child, Found);
}

// Every device key of the product, its interfaces' included.
std::set<std::string> EscapeKeys(const std::string& ProductID) {
    std::set<std::string> found;
    for (const char* part : {"", "&MI_00", "&MI_01"})
        CollectEscapeKeys("VID_3A5C&PID_" + ProductID + part, found);
    return found;
}

// The key below an instance where the generic driver reads its settings:
// one deeper on Windows 7 to 8.1, as Windows itself (not the program's
// manifest) reports the version.
std::string ParameterKey() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const bool deeper = get && get(&version) == 0 && version.dwMajorVersion == 6 &&
                        version.dwMinorVersion >= 1 && version.dwMinorVersion <= 3;
    return deeper ? "\\Device Parameters\\WUDFUsbccidDriver" : "\\Device Parameters";
}

// One reader (Fields: JSON members after the name) in a folder of its own,
// and the program's runs against it.
struct TSimulated {
    TSimulated() {
        for (const char* name : {"TEMP", "TMP"}) {
            char value[MAX_PATH + 1] = {};
            GetEnvironmentVariableA(name, value, sizeof value);
            saved.emplace_back(name, value);
        }
        program = temp.File("program");
        fs::create_directories(program);
        for (const char* file : {"FWUpdateSilent.exe", "winscard.dll", "setupapi.dll"})
            fs::copy_file(BinFolder() + file, program + "\\" + file);
        program += "\\FWUpdateSilent.exe";
    }
    void Reader(const std::string& Fields) const {
        std::ofstream(temp.File("scenario.json"))
            << R"({"readers": [{"name": ")" << ReaderName << "\", " << Fields << "}]}";
    }

    // Sets the environment the program and its children run in. Wine takes
    // the simulator's libraries in place of its own from the override the
    // test is started with (tests/device/CMakeLists.txt): a program reads
    // it from the environment Wine itself was started with.
    void Environment() const {
        SetEnv("READERSIM_SCENARIO", temp.File("scenario.json"));
        SetEnv("READERSIM_TRACE", temp.File("trace.txt"));
        SetEnv("TEMP", temp.Path());
        SetEnv("TMP", temp.Path());
        // An update's page pauses and waits take a tenth of their time;
        // the engine's timing is the engine's tests' business.
        SetEnv("FWUPDATESILENT_SPEED", "10");
    }

    TResult Run(const std::string& Args) const {
        Environment();
        return RunProgram(program, Args, temp.File("output.txt"));
    }
    std::string Log() const { return ReadTextFile(temp.File("QXNFWULG.txt")); }
    std::string Trace() const { return ReadTextFile(temp.File("trace.txt")); }
    // The trace's device restarts: the instance ID and the outcome.
    std::vector<std::string> Restarts() const {
        std::vector<std::string> restarts;
        std::istringstream in(Trace());
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("\tRESTART\t");
            if (at == std::string::npos)
                continue;
            std::istringstream fields(line.substr(at + 9));
            std::string id, request, status, outcome;
            std::getline(fields, id, '\t');
            std::getline(fields, request, '\t');
            std::getline(fields, status, '\t');
            std::getline(fields, outcome, '\t');
            restarts.push_back(id + " " + outcome);
        }
        return restarts;
    }
    // An image of version 1.10 for one product.
    std::string Image(uint16_t ProductID) const {
        TSecureImageSpec spec;
        spec.VersionMajor = 1;
        spec.VersionMinor = 0x10;
        spec.ProductIDs = {ProductID};
        const std::string file = temp.File("image.bin");
        WriteBytesToFile(file, BuildSecureImage(spec));
        return file;
    }

    ~TSimulated() {
        for (const auto& [name, value] : saved)
            SetEnv(name.c_str(), value);
    }
    TSimulated(const TSimulated&) = delete;
    TSimulated& operator=(const TSimulated&) = delete;

    TTempDir temp;
    std::string program;
    // The test's own temporary folder, back once the reader is gone.
    std::vector<std::pair<std::string, std::string>> saved;
};

// Firmware 1.2 on the generic driver, whose escapes pass once the driver
// started with the registry value set.
const std::string GenericReader = R"("product_id": "5710", "serial": "SN1", "firmware": "1.2",
    "generic_driver": true, "escape_refused": {"until_registry": true})";

} // namespace

TEST(WindowsRuns, SilentRunEnablesEscapesRestartsAndUpdatesAGenericDriverReader) {
    TSimulated sim;
    const std::string image = sim.Image(0x5710);
    // Away from the smart card service for a while after its restart, as
    // on Windows.
    sim.Reader(GenericReader + R"(, "usb": {"restart_ms": 1500},
        "update": {"name": "KVX QDA7 DFU 00 00", "appear_ms": 100, "return_ms": 100, "image": ")" +
               JsonText(image) + "\"}");
    const TResult run = sim.Run("/s \"" + image + "\"");
    const std::string log = sim.Log();
    EXPECT_EQ(run.exitCode, 0u) << run.output << log;
    EXPECT_TRUE(Contains(log, "Firmware successfully updated.")) << log;
    EXPECT_EQ(EscapeKeys("5710"),
              (std::set<std::string>{"VID_3A5C&PID_5710\\SN1" + ParameterKey()}));
    EXPECT_EQ(sim.Restarts(), (std::vector<std::string>{"USB\\VID_3A5C&PID_5710\\SN1 restarted"}));
}

TEST(WindowsRuns, GenericDriverReadersAreLeftOutOrWarnedAbout) {
    struct Case {
        const char* args;
        DWORD exitCode;
        const char* logLine; // "" for none
        bool enabled;        // the driver setting written and the device restarted
    };
    // Left out, the reader's driver is not touched; to be warned about, it
    // is identified, which takes its escapes.
    for (const Case& c :
         {Case{"/s /ic", 2, "", false},
          Case{"/s /wc", 0, "Skipping and Warning for MS CCID reader VIDPID 3A5C5710", true}}) {
        TSimulated sim;
        const std::string image = sim.Image(0x5710);
        sim.Reader(GenericReader);
        const TResult run = sim.Run(std::string(c.args) + " \"" + image + "\"");
        const std::string log = sim.Log();
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output << log;
        EXPECT_TRUE(Contains(log, c.logLine)) << c.args << "\n" << log;
        EXPECT_FALSE(Contains(log, "Starting FW download")) << c.args;
        EXPECT_EQ(EscapeKeys("5710").size(), c.enabled ? 1u : 0u) << c.args;
        EXPECT_EQ(sim.Restarts().size(), c.enabled ? 1u : 0u) << c.args;
    }
}

TEST(WindowsRuns, RestartThatNeedsARebootOrIsRefusedUpdatesNothing) {
    for (const char* restart : {"reboot", "refused"}) {
        TSimulated sim;
        const std::string image = sim.Image(0x5710);
        sim.Reader(GenericReader + R"(, "usb": {"restart": ")" + restart + "\"}");
        const TResult run = sim.Run("/s \"" + image + "\"");
        const std::string log = sim.Log();
        EXPECT_EQ(run.exitCode, 2u) << restart << "\n" << run.output << log;
        EXPECT_FALSE(Contains(log, "Starting FW download")) << restart;
        // The value is written before the restart and stays.
        EXPECT_EQ(EscapeKeys("5710"),
                  (std::set<std::string>{"VID_3A5C&PID_5710\\SN1" + ParameterKey()}));
        EXPECT_EQ(sim.Restarts(), (std::vector<std::string>{
                                      "USB\\VID_3A5C&PID_5710\\SN1 " +
                                      std::string(restart == std::string("reboot") ? "reboot needed"
                                                                                   : "refused")}));
    }
}

TEST(WindowsRuns, ADriverKeyThatCannotBeWrittenIsSaidAndRestartsNothing) {
    if (ParameterKey() == "\\Device Parameters")
        GTEST_SKIP() << "the simulator keeps the key from being written only where the driver "
                        "reads it one key deeper (Windows 7 to 8.1, as Wine reports)";
    TSimulated sim;
    const std::string image = sim.Image(0x5710);
    sim.Reader(GenericReader + R"(, "usb": {"read_only_keys": true})");
    const TResult run = sim.Run("/s \"" + image + "\"");
    const std::string line = "Unable to write EscapeCommandEnable: "
                             "HKLM\\System\\CurrentControlSet\\Enum\\USB\\Vid_3A5C&Pid_5710\\SN1\\"
                             "Device Parameters";
    EXPECT_TRUE(Contains(sim.Log(), line)) << sim.Log();
    EXPECT_TRUE(Contains(run.output, "FWUpdate: " + line)) << run.output;
    // The reader stays unidentified: no matching reader.
    EXPECT_EQ(run.exitCode, 2u) << run.output;
    EXPECT_TRUE(EscapeKeys("5710").empty());
    EXPECT_TRUE(sim.Restarts().empty());
}

TEST(WindowsRuns, EscapeModesWriteExactlyTheirKeys) {
    struct Case {
        uint8_t mode;
        std::vector<std::string> keys; // the device key, then its instance's start
    };
    const std::vector<Case> cases = {{255, {"VID_3A5C&PID_5720&MI_00", "VID_3A5C&PID_5720&MI_01"}},
                                     {1, {"VID_3A5C&PID_5720&MI_00", "VID_3A5C&PID_5720&MI_01"}},
                                     {2, {"VID_3A5C&PID_5720&MI_01"}},
                                     {7, {"VID_3A5C&PID_5720"}}};
    for (const Case& c : cases) {
        TSimulated sim;
        // Not outdated: only the enabling runs.
        sim.Reader(R"("product_id": "5720", "serial": "SN2", "firmware": "1.16",
            "generic_driver": true, "escape_refused": {"until_registry": true},
            "usb": {"composite": true, "ccid_interface": 1})");
        TSecureImageSpec spec;
        spec.VersionMajor = 1;
        spec.VersionMinor = 0x10;
        spec.ProductIDs = {0x5720};
        ASSERT_TRUE(AppendContainer(sim.program, BuildSecureImage(spec), 1, c.mode, "Veyra"));
        const TResult run = sim.Run("/s");
        std::vector<std::string> written;
        for (const std::string& key : EscapeKeys("5720"))
            written.push_back(key.substr(0, key.find('\\')));
        EXPECT_EQ(written, c.keys) << int(c.mode) << "\n" << run.output << sim.Log();
        const std::string parameters = ParameterKey();
        for (const std::string& key : EscapeKeys("5720"))
            EXPECT_TRUE(
                key.size() > parameters.size() &&
                key.compare(key.size() - parameters.size(), parameters.size(), parameters) == 0)
                << key;
        // The device and both interfaces are restarted, the parent first.
        const std::vector<std::string> restarts = sim.Restarts();
        ASSERT_EQ(restarts.size(), 3u) << int(c.mode) << "\n" << sim.Trace();
        EXPECT_EQ(restarts[0], "USB\\VID_3A5C&PID_5720\\SN2 restarted");
    }
}

TEST(WindowsRuns, ListOfAGenericDriverReaderChangesNothing) {
    TSimulated sim;
    const std::string image = sim.Image(0x5710);
    sim.Reader(GenericReader);
    const TResult run = sim.Run("/list /report=- \"" + image + "\"");
    EXPECT_TRUE(Contains(run.output, "needs driver setting")) << run.output << sim.Log();
    EXPECT_TRUE(EscapeKeys("5710").empty());
    EXPECT_TRUE(sim.Restarts().empty());
}

TEST(WindowsRuns, ReaderWithoutSerialIsReportedByItsUsbLocation) {
    TSimulated sim;
    const std::string image = sim.Image(0x5710);
    sim.Reader(R"x("product_id": "5710", "firmware": "1.2",
        "usb": {"location": "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"})x");
    const TResult run =
        sim.Run("/list \"/report=" + sim.temp.File("report.json") + "\" \"" + image + "\"");
    const auto report =
        nlohmann::json::parse(ReadTextFile(sim.temp.File("report.json")), nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.output << sim.Log();
    ASSERT_EQ(report["readers"].size(), 1u) << report.dump();
    const auto& reader = report["readers"][0];
    EXPECT_EQ(reader["id_kind"], "usb") << reader.dump();
    EXPECT_EQ(reader["id"], "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)/3A5C:5710")
        << reader.dump();
}

TEST(WindowsRuns, RestartProgramAloneAnswersWithItsExitCodes) {
    TSimulated sim;
    sim.Reader(R"("product_id": "5720", "serial": "SN2", "usb": {"composite": true})");
    sim.Environment();
    const std::string exe = BinFolder() + "RestartDevice.exe";
    const std::string out = sim.temp.File("restart.txt");
    TResult run = RunProgram(exe, "", out);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.output, "");
    run = RunProgram(exe, "5a20", out); // the IDs carry upper-case digits
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "");
    run = RunProgram(exe, "5720 3A5C", out);
    EXPECT_EQ(run.exitCode, 0u);
    std::string expected;
    for (const std::string id : {"USB\\VID_3A5C&PID_5720\\SN2", "USB\\VID_3A5C&PID_5720&MI_00\\6&",
                                 "USB\\VID_3A5C&PID_5720&MI_01\\6&"})
        expected += "Restarting " + id;
    std::string got;
    std::istringstream lines(run.output);
    int successes = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "Success")
            ++successes;
        else
            got += line.substr(0, line.find("\\6&") == std::string::npos ? line.size() - 4
                                                                         : line.find("\\6&") + 3);
    }
    EXPECT_EQ(got, expected) << run.output;
    EXPECT_EQ(successes, 3) << run.output;
    EXPECT_EQ(sim.Restarts().size(), 3u);
    // A device set whose details cannot be read.
    SetEnv("READERSIM_SCENARIO", sim.temp.File("missing.json"));
    run = RunProgram(exe, "5720", out);
    EXPECT_EQ(run.exitCode, 2u) << run.output;
}

TEST(WindowsRuns, EnablerExtractsAndRunsTheRestartProgram) {
    TSimulated sim;
    sim.Reader(
        R"("product_id": "5720", "serial": "SN2", "usb": {"composite": true, "restart": "refused"})");
    sim.Environment();
    // The copy runs from the folder it is written to, where it finds the
    // simulator's setupapi.dll beside it (Wine would load its own from the
    // system folder before any on the path).
    const std::string folder = sim.temp.File("restart") + "\\";
    fs::create_directories(folder);
    fs::copy_file(BinFolder() + "setupapi.dll", folder + "setupapi.dll");
    TEnablerBackend backend = CreateEnablerBackend();
    backend.MakeProgramFolder = [&](std::string& Folder) {
        Folder = folder;
        return true;
    };
    TCCIDEscapeEnabler enabler(0x3A5C, std::move(backend));
    // The program walks every device and says each one failed; its exit
    // code stays 0, and so the enabler counts the run a success.
    EXPECT_TRUE(enabler.RestartViaProgram(0x5720));
    EXPECT_FALSE(fs::exists(folder + "restartdevice64.exe"));
    EXPECT_EQ(sim.Restarts().size(), 3u) << sim.Trace();
    for (const std::string& restart : sim.Restarts())
        EXPECT_TRUE(Contains(restart, " refused")) << restart;
}

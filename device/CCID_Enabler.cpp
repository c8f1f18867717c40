/*
 * Turns on the smart-card driver's escape commands for a reader and makes the change take effect.
 * Enable picks the interfaces from the mode or the product id and writes EscapeCommandEnable = 1
 * under each device instance through the Settings backend. It then applies the change by
 * restarting a service, running a helper program, or restarting matching devices through the
 * Devices backend. Where the driver may not be changed, a privileged helper does the work instead.
 * Service restart and privileged helper share one flag, so at most one of them runs, once per
 * object, and its result is reused.
 */
#include "device/CCID_Enabler.h"

#include <chrono>
#include <filesystem>
#include <sstream>

#include "device/Device_Check.h"
#include "device/Device_Walk.h"
#include "platform/PrivateFiles.h"
#include "platform/Process.h"
#include "platform/Utf8Path.h"
#include "support/FW_Log.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t MakerVendorID = 0x3A5C;
constexpr int MaxRestartProgramNumber = 1000000;

// symlink_status counts a link as present even when its target is gone; an error reading the
// status counts as absent.
bool PathExists(const std::string& Path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(platform::PathFromUtf8(Path), error));
}

void RemovePath(const std::string& Path) {
    std::error_code error;
    fs::remove(platform::PathFromUtf8(Path), error);
}

} // namespace

TCCIDEscapeEnabler::TCCIDEscapeEnabler(uint16_t VendorID)
    : TCCIDEscapeEnabler(VendorID, CreateEnablerBackend()) {}

// Vendor id 0 selects MakerVendorID; devices can be walked only when the backend has a device list
// that reports itself available, and Run falls back to RunAndWait.
TCCIDEscapeEnabler::TCCIDEscapeEnabler(uint16_t VendorID, TEnablerBackend Backend)
    : Backend_(std::move(Backend)), VendorID_(VendorID == 0 ? MakerVendorID : VendorID),
      Ready_(Backend_.Devices && Backend_.Devices->Available()) {
    if (!Backend_.Run)
        Backend_.Run = RunAndWait;
}

std::string TCCIDEscapeEnabler::DeviceKey(uint16_t ProductID, int Interface) const {
    std::string key =
        "System\\CurrentControlSet\\Enum\\USB\\Vid_" + Hex4(VendorID_) + "&Pid_" + Hex4(ProductID);
    // Interface -1 leaves the interface out; 0 or 1 append &MI_00 or &MI_01.
    if (Interface >= 0)
        key += "&MI_0" + std::to_string(Interface);
    return key;
}

bool TCCIDEscapeEnabler::Enable(uint16_t ProductID, uint8_t Mode) {
    // The update-mode adapters never run on the generic driver's escape.
    if (ProductID == 0x5700 || ProductID == 0x5701)
        return true;
    // A process that may not change the driver hands the whole job, writing and restarting, to the
    // privileged helper, and fails without one.
    if (Backend_.MayChangeDriver && !Backend_.MayChangeDriver())
        return Backend_.ChangeDriverPrivileged &&
               OncePerPresentDevice(ProductID, "Asking for the rights to enable escapes",
                                    "Escape enabling through the helper refused or failed",
                                    Backend_.ChangeDriverPrivileged);
    std::vector<int> interfaces;
    // For EscapeModeByProduct, ProductID & 0xF0 decides: 0x0523 gives 0x20 and interfaces 0 and 1,
    // 0x0551 gives 0x50 and interface 1 only; any other family or mode writes the key without an
    // interface.
    const int family = ProductID & 0xF0;
    if (Mode == 1 || (Mode == EscapeModeByProduct && family == 0x20))
        interfaces = {0, 1};
    else if (Mode == 2 || (Mode == EscapeModeByProduct && family == 0x50))
        interfaces = {1};
    else
        interfaces = {-1};
    for (int interface : interfaces) {
        bool notFound = false;
        // A device key that does not exist counts as success, so an interface never seen does not
        // stop the others.
        if (!EnableForDevice(ProductID, interface, notFound))
            return false;
    }
    // Only one way applies the setting, tried in this order: a service restart, the helper program
    // under WOW64, or restarting the matching devices directly.
    if (Backend_.RestartService)
        return RestartServiceFor(ProductID);
    if (Backend_.IsWow64)
        return RestartViaProgram(ProductID);
    int count = 0;
    return RestartDevices(ProductID, count);
}

bool TCCIDEscapeEnabler::RestartServiceFor(uint16_t ProductID) {
    return OncePerPresentDevice(ProductID, "Restarting pcscd", "pcscd restart failed",
                                Backend_.RestartService);
}

bool TCCIDEscapeEnabler::OncePerPresentDevice(uint16_t ProductID, const std::string& What,
                                              const std::string& Failed,
                                              const std::function<bool()>& Action) {
    if (serviceRestarted_)
        return serviceRestartResult_;
    const std::string pattern = DevicePattern(VendorID_, ProductID);
    bool present = false;
    if (Ready_)
        WalkMatchingDevices(*Backend_.Devices, pattern, [&](TDeviceList&, int, const std::string&) {
            present = true;
            return false;
        });
    // As on Windows, no present device means nothing to restart.
    if (!present)
        return true;
    WriteLog(What + " for " + pattern);
    // Set before the action runs; any later call returns the stored result without looking at
    // devices, even for another product.
    serviceRestarted_ = true;
    serviceRestartResult_ = Action();
    if (!serviceRestartResult_)
        WriteLog(Failed);
    return serviceRestartResult_;
}

bool TCCIDEscapeEnabler::EnableForDevice(uint16_t ProductID, int Interface, bool& NotFound) {
    NotFound = false;
    if (!Backend_.Settings)
        return false;
    try {
        const std::string key = DeviceKey(ProductID, Interface);
        if (!Backend_.Settings->KeyExists(key)) {
            NotFound = true;
            return true;
        }
        std::vector<std::string> names;
        if (!Backend_.Settings->SubkeyNames(key, names))
            return false;
        bool written = true;
        for (const std::string& name : names) {
            std::string instanceKey = key + "\\" + name;
            if (instanceKey.back() != '\\')
                instanceKey += '\\';
            // One instance that cannot be written must not keep the others
            // from being written; but a setting that did not reach the
            // driver is no success, and a restart would not help it.
            if (!WriteEscapeValue(instanceKey)) {
                WriteFailure("Unable to write EscapeCommandEnable: HKLM\\" + instanceKey +
                             "Device Parameters");
                written = false;
            }
        }
        return written;
    } catch (const std::exception&) {
        return false;
    }
}

bool TCCIDEscapeEnabler::WriteEscapeValue(const std::string& InstanceKey) {
    if (!Backend_.Settings)
        return false;
    std::string key = InstanceKey + "Device Parameters";
    // On Windows 6.1 and later 6.x versions the value goes one level deeper, under
    // WUDFUsbccidDriver.
    if (Backend_.WindowsMajor == 6 && Backend_.WindowsMinor >= 1)
        key += "\\WUDFUsbccidDriver";
    return Backend_.Settings->WriteDword(key, "EscapeCommandEnable", 1);
}

bool TCCIDEscapeEnabler::RestartDevices(uint16_t ProductID, int& Count) {
    Count = 0;
    if (!Ready_)
        return false;
    bool result = true;
    const bool walked = WalkMatchingDevices(*Backend_.Devices, DevicePattern(VendorID_, ProductID),
                                            [&](TDeviceList& list, int index, const std::string&) {
                                                ++Count;
                                                // After one failure the rest are only counted.
                                                if (result)
                                                    result = list.Restart(index);
                                                return true;
                                            });
    return walked && result;
}

bool TCCIDEscapeEnabler::RestartViaProgram(uint16_t ProductID) {
    // Both the folder and the program's bytes are needed; without either the helper cannot run.
    if (!Backend_.MakeProgramFolder || !Backend_.ReadRestartProgram)
        return false;
    std::string folder;
    if (!Backend_.MakeProgramFolder(folder))
        return false;
    std::string file;
    bool result = false;
    if (ChooseRestartProgramFile(folder, file)) {
        std::vector<uint8_t> program;
        // The helper gets the product id then the vendor id, each as Hex4, as two words; its
        // window stays hidden.
        if (Backend_.ReadRestartProgram(program) && platform::WriteNewFile(file, program))
            result = Backend_.Run(file, Hex4(ProductID) + " " + Hex4(VendorID_),
                                  RestartProgramTimeoutMs, false);
        // A copy that still runs cannot be deleted and stays behind.
        RemovePath(file);
    }
    // Only an empty folder goes; one that still holds a running copy stays.
    RemovePath(folder);
    return result;
}

bool ChooseRestartProgramFile(const std::string& Folder, std::string& File) {
    // The plain name is reused when it can be deleted; otherwise the first free numbered name is
    // taken, restartdevice64_0.exe, _1 and so on, and false comes back only when all of them
    // exist.
    File = Folder + "restartdevice64.exe";
    if (PathExists(File))
        RemovePath(File);
    if (!PathExists(File))
        return true;
    // An earlier copy that still runs cannot be deleted.
    for (int n = 0; n <= MaxRestartProgramNumber; ++n) {
        File = Folder + "restartdevice64_" + std::to_string(n) + ".exe";
        if (!PathExists(File))
            return true;
    }
    return false;
}

bool RunAndWait(const std::string& Exe, const std::string& Args, uint32_t TimeoutMs, bool Show) {
    std::vector<std::string> args;
    std::istringstream words(Args);
    // Split at whitespace with no quoting, so no argument can hold a space.
    for (std::string word; words >> word;)
        args.push_back(word);
    platform::TChildProcess child;
    if (!child.Start(Exe, args, Show))
        return false;
    // A timeout of 0 returns true as soon as the child starts, without its exit code.
    if (TimeoutMs == 0)
        return true;
    // Waits for the end or the next window message, never spinning: the
    // window stays served and the processor idle.
    constexpr uint32_t SliceMs = 50;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (child.Ended())
            break;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        // On timeout the loop ends and the result is whatever ExitCode reports for the child at
        // that moment.
        if (elapsed >= TimeoutMs)
            break;
        platform::PumpNativeMessages();
        // With a 120 ms timeout and 100 ms gone, the wait is 20 ms rather than the 50 ms slice.
        const uint32_t remaining = TimeoutMs - static_cast<uint32_t>(elapsed);
        child.WaitForEndOrMessage(remaining < SliceMs ? remaining : SliceMs);
    }
    return child.ExitCode() == 0;
}

std::string TempFolder() {
    return platform::SystemTempFolder();
}

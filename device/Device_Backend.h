#pragma once
// The device layer's backend of each operating system: where the present
// devices, the drivers' settings and the device restarts come from. The
// portable callers reach it through CreatePresentDeviceSource and
// CreateEnablerBackend; the rest is here for tests that aim a backend at
// copies and fakes.
#include <memory>
#include <string>
#include <vector>

#include "device/CCID_Enabler.h"
#include "device/Device_Settings.h"
#include "device/Device_Source.h"

#ifdef _WIN32
#include <windows.h>

// The registry as the driver-settings store: every key is taken below Root,
// after Prefix (the program itself uses HKEY_LOCAL_MACHINE and no prefix).
std::unique_ptr<TDriverSettings> CreateRegistrySettings(HKEY Root, const std::string& Prefix = "");

#else

// Where the Linux backend finds the machine's USB devices, pcsc-lite's
// drivers and the way to restart pcscd. Each is a setting, so that tests
// work on copies and fakes and never on the machine's own.
struct TLinuxDeviceConfig {
    std::string SysfsRoot = "/sys/bus/usb/devices";
    std::string DriversFolder = "/usr/lib/pcsc/drivers";
    // libccid's bundle inside DriversFolder.
    std::string CcidBundle = "ifd-ccid.bundle";
    // The program (full path) and its blank-separated arguments.
    std::string ServiceRestart = "/usr/bin/systemctl restart pcscd.service";
};

// The defaults, each replaced by its environment variable when that is set
// in a build with test seams (support/FW_TestSeams.h): FWUPDATE_USB_SYSFS,
// FWUPDATE_PCSC_DRIVERS, FWUPDATE_PCSCD_RESTART.
TLinuxDeviceConfig LinuxDeviceConfigFromEnvironment();

std::string CcidInfoPlistPath(const TLinuxDeviceConfig& Config);

// The USB devices in sysfs, named as Windows would name them:
// "USB\VID_xxxx&PID_xxxx\" + serial number (or the sysfs name without one)
// for a device, "USB\VID_xxxx&PID_xxxx&MI_nn\" + sysfs name for each
// interface of a composite device; the hardware ID carries "&REV_" and
// bcdDevice. The service is "USBCCID" for a smart card interface that
// libccid serves, else the pcsc-lite bundle that lists the device, else the
// kernel driver bound to it. A restart re-authorises the device in sysfs.
std::unique_ptr<TDeviceSource> CreateSysfsDeviceSource(const TLinuxDeviceConfig& Config);

// The registry's device keys as the sysfs devices give them; writing
// "EscapeCommandEnable" under an instance's "Device Parameters" sets the
// exchange bit in libccid's Info.plist, which serves every reader at once.
std::unique_ptr<TDriverSettings> CreateCcidDriverSettings(const TLinuxDeviceConfig& Config);

// Replaces the file that Path names (following links to the real file)
// atomically with Text, keeping its permissions and owner.
bool ReplaceConfigFile(const std::string& Path, const std::string& Text);

// Sets (or, with Set false, clears) libccid's exchange bit in the Info.plist
// at Path, every other byte kept; the file is replaced in one step, and only
// when the bit changes.
bool SetCcidExchangeBit(const std::string& Path, bool Set = true);

// Runs Config.ServiceRestart and waits for its end; true for exit code 0.
bool RestartPcscd(const TLinuxDeviceConfig& Config);

// The privileged helper: run by root through pkexec, it sets the exchange bit
// and restarts pcscd, and nothing else. Its one argument and exit codes:
extern const char* const CcidEscapeHelperCommand; // "enable"
enum TCcidEscapeHelperExit {
    ceDone = 0,
    ceSettingFailed = 1, // Info.plist not readable, understood or replaceable
    ceRestartFailed = 2, // the bit is set, but pcscd did not restart
    ceUsage = 64,        // any other argument list
    ceNotRoot = 77,      // started without root rights
};
// The helper's work for its arguments (without the program name); messages
// go to standard error. The program passes the fixed default Config.
int CcidEscapeHelper(const std::vector<std::string>& Args, const TLinuxDeviceConfig& Config,
                     bool IsRoot);

// The whole enabler backend for Linux: sysfs, libccid's Info.plist, the
// pcscd restart, and root rights required for changes; without them the
// installed helper is asked through pkexec.
TEnablerBackend CreateLinuxEnablerBackend(const TLinuxDeviceConfig& Config);

#endif

#pragma once
// The device layer's backend of each operating system: where the present
// devices, the drivers' settings and the device restarts come from. The
// portable callers reach it through CreatePresentDeviceSource and
// CreateEnablerBackend; the rest is here for tests that aim a backend at
// copies and fakes.
#include <functional>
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
    // Where a change of libccid's Info.plist is recorded, so that it can be
    // undone later (and only when it was ours); "" records nothing.
    std::string StateFolder;
    // Writes one line to the system journal; unset, nothing is written.
    std::function<void(const std::string&)> Journal;
    // dpkg-divert (full path): with it and a StateFolder, the bundle's link
    // to libccid's Info.plist is set aside, under the package DivertPackage,
    // for a link to a copy of ours with the bit set, and libccid's own file
    // (a conffile) stays as its package shipped it, so that its upgrades
    // never stop at a question. "" edits libccid's file in place (a
    // development build, a system without dpkg).
    std::string Divert;
    std::string DivertPackage;
};

// The installed program's and the helper's settings: the fixed defaults, the
// record in the package's folder below /var/lib, lines to the journal.
TLinuxDeviceConfig InstalledDeviceConfig();

// The defaults, each replaced by its environment variable when that is set
// in a build with test seams (support/FW_TestSeams.h): FWUPDATE_USB_SYSFS,
// FWUPDATE_PCSC_DRIVERS, FWUPDATE_PCSCD_RESTART. A build without them (a
// package) gets InstalledDeviceConfig; one with them keeps no record and
// writes nothing to the journal, so that tests leave nothing on the machine.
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

// With Config.Divert: our copy of libccid's Info.plist, the name the bundle's
// own link is set aside under, and whether the bundle's link is ours.
std::string CcidInfoPlistCopyPath(const TLinuxDeviceConfig& Config);
std::string CcidInfoPlistDivertedPath(const TLinuxDeviceConfig& Config);
bool CcidInfoPlistDiverted(const TLinuxDeviceConfig& Config);

// Sets (or, with Set false, clears) libccid's exchange bit in the Info.plist
// at Path, every other byte kept; the file is replaced in one step, and only
// when the bit changes.
bool SetCcidExchangeBit(const std::string& Path, bool Set = true);

// The file in Config.StateFolder whose presence says that we set the bit.
std::string CcidExchangeRecordPath(const TLinuxDeviceConfig& Config);

// Sets the exchange bit in Config's Info.plist. When it was clear, the record
// is written first (and taken back when the file cannot be replaced) and the
// change goes to the journal; a bit set before, by anyone, is left as it is
// and not recorded. With Config.Divert the bit is set in our copy, to which
// the bundle's diverted link then leads; any failure undoes every step.
bool EnableCcidExchange(const TLinuxDeviceConfig& Config);

// Undoes EnableCcidExchange: clears the bit only when the record says we set
// it (or, with Config.Divert, takes our link and the diversion back, which
// gives back libccid's own link), then removes the record. Changed tells
// whether anything changed. A failure keeps the record.
bool DisableCcidExchange(const TLinuxDeviceConfig& Config, bool& Changed);

// With Config.Divert and the bundle's link ours: makes our copy again from
// libccid's file (after an upgrade of libccid), with the bit set. Changed
// tells whether the copy changed; nothing to do is success.
bool RefreshCcidExchange(const TLinuxDeviceConfig& Config, bool& Changed);

// Runs Config.ServiceRestart and waits for its end; true for exit code 0.
bool RestartPcscd(const TLinuxDeviceConfig& Config);

// The privileged helper: run by root through pkexec, it sets the exchange bit
// (or, with "disable", clears it when it was ours) and restarts pcscd, and
// nothing else. Its arguments and exit codes:
extern const char* const CcidEscapeHelperCommand; // "enable"
extern const char* const CcidEscapeHelperUndo;    // "disable"
extern const char* const CcidEscapeHelperRefresh; // "refresh", after libccid's upgrades
enum TCcidEscapeHelperExit {
    ceDone = 0,
    ceSettingFailed = 1, // Info.plist (or the record) not readable, understood or replaceable
    ceRestartFailed = 2, // the bit is changed, but pcscd did not restart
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

#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Device_Settings.h"
#include "device/Device_Source.h"

// What the enabler needs from the system it runs on. The platform's backend
// fills every field; tests replace single ones.
struct TEnablerBackend {
    std::unique_ptr<TDeviceSource> Devices;
    std::unique_ptr<TDriverSettings> Settings;
    // A 32-bit process on 64-bit Windows cannot restart devices itself and
    // runs the 64-bit restart program instead.
    bool IsWow64 = false;
    // The Windows version as the system reports it; 6.1 to 6.3 keep the
    // driver's parameters one key deeper.
    uint32_t WindowsMajor = 0;
    uint32_t WindowsMinor = 0;
    // Set where the driver reads its settings only when its service loads it
    // (libccid inside pcscd): the restart of that service then replaces the
    // restart of the devices. It cuts off every smart card client of the
    // machine, so the enabler calls it only for a present device of the
    // product, and once per enabler.
    std::function<bool()> RestartService;
    // Set where changing the driver's settings needs rights the process may
    // lack; without them nothing is changed here.
    std::function<bool()> MayChangeDriver;
    // Set where a process without those rights may ask a privileged helper
    // for the whole change (the setting and the service restart), with the
    // user's consent. Asked only for a present device of the product, and
    // once per enabler; a refusal ends the enabling with false, as a failed
    // write does.
    std::function<bool()> ChangeDriverPrivileged;
    // The bytes of the 64-bit restart program.
    std::function<bool(std::vector<uint8_t>& Program)> ReadRestartProgram;
    // Makes a fresh folder that only the current user and administrators can
    // write, for the restart program to be written to and run from.
    std::function<bool(std::string& Folder)> MakeProgramFolder;
    // Starts a program and waits for its end; RunAndWait unless replaced.
    std::function<bool(const std::string& Exe, const std::string& Args, uint32_t TimeoutMs,
                       bool Show)>
        Run;
};

// The backend of the running system.
TEnablerBackend CreateEnablerBackend();

// The escape mode that chooses a device's interfaces by its product ID; the
// mode an image brings when its container names none.
constexpr uint8_t EscapeModeByProduct = 255;

// Makes the maker's readers on the generic CCID driver accept the vendor
// escape: the driver's "EscapeCommandEnable" setting is written for every
// instance of the device (or of the chosen interfaces), and the device is
// restarted so that the driver reads it. Made for one request and dropped.
class TCCIDEscapeEnabler {
public:
    // VendorID 0 stands for the maker's 0x3A5C.
    explicit TCCIDEscapeEnabler(uint16_t VendorID);
    TCCIDEscapeEnabler(uint16_t VendorID, TEnablerBackend Backend);

    // Mode EscapeModeByProduct chooses the interfaces by product ID, 1 takes interfaces 0 and
    // 1, 2 interface 1, anything else the device without interface part.
    bool Enable(uint16_t ProductID, uint8_t Mode);
    // Interface -1 is the device key without interface part. A device key
    // that does not exist counts as done, with NotFound set.
    bool EnableForDevice(uint16_t ProductID, int Interface, bool& NotFound);
    bool WriteEscapeValue(const std::string& InstanceKey);
    bool RestartDevices(uint16_t ProductID, int& Count);
    bool RestartViaProgram(uint16_t ProductID);

    bool Ready() const { return Ready_; }
    bool IsWow64() const { return Backend_.IsWow64; }
    uint16_t VendorID() const { return VendorID_; }
    // The device key of one product ID and interface, below HKEY_LOCAL_MACHINE.
    std::string DeviceKey(uint16_t ProductID, int Interface) const;

private:
    // The service restart for one product ID: only when a device of it is
    // present, and not again after an earlier product ID's.
    bool RestartServiceFor(uint16_t ProductID);
    // Action (logged as What, and Failed when it fails) for one product ID,
    // only when a device of it is present, and not again after an earlier
    // product ID's.
    bool OncePerPresentDevice(uint16_t ProductID, const std::string& What,
                              const std::string& Failed, const std::function<bool()>& Action);

    TEnablerBackend Backend_;
    uint16_t VendorID_;
    bool Ready_ = false;
    bool serviceRestarted_ = false;
    bool serviceRestartResult_ = false;
};

// How long the restart program may take.
constexpr uint32_t RestartProgramTimeoutMs = 20000;

// Picks the restart program's file in Folder: "restartdevice64.exe", deleted
// first when a copy is left over, else the first free "restartdevice64_<n>.exe".
// False when no name is free.
bool ChooseRestartProgramFile(const std::string& Folder, std::string& File);

// Starts Exe with the blank-separated Args (a hidden window unless Show) and
// waits up to TimeoutMs for its end, serving the calling thread's own system
// message queue meanwhile (the window runs an update's waits on a thread of
// their own and serves its messages itself). True
// exactly when it started and ended with exit code 0. TimeoutMs 0 starts it
// without waiting; that counts as success once it started.
bool RunAndWait(const std::string& Exe, const std::string& Args, uint32_t TimeoutMs, bool Show);

// The system's temporary folder, ending in a path delimiter.
std::string TempFolder();

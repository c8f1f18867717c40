/*
 * Derives the Windows device nodes of a scenario's readers and, on Windows, keeps their registry
 * keys and a per-session restart record under HKLM, so that separate processes agree on device
 * names and restarts. UsbNodes gives the names, hardware IDs, locations and services, and
 * UsbSession names a session after the scenario file. PrepareUsbRegistry writes the Enum keys once
 * per session, and RecordUsbRestart writes the values that UsbRestarts, UsbRestartAge and
 * UsbEscapeLoaded read back. Off Windows the session is empty and every query answers 0 or false.
 */
#include "SimUsb.h"

#include <cstdio>
#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

namespace readersim {

const char* const kGenericCcidService = "usbccid";
const char* const kMakerService = "vxccid";
const char* const kCompositeParentService = "usbccgp";
const char* const kHidService = "HidUsb";

namespace {

// Four uppercase hex digits, e.g. 0x1A2B gives "1A2B"; a uint16_t never needs more than the buffer
// holds.
std::string Hex4(uint16_t Value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", Value);
    return text;
}

// A short hexadecimal digest, for names that must be the same in every
// process and differ between scenarios.
std::string Digest(const std::string& Text) {
    // Each byte is XORed into the 64-bit hash, which is then multiplied with wraparound. The
    // result is printed as 16 uppercase hex digits, so the same text gives the same digest in
    // every process.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : Text)
        hash = (hash ^ c) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

std::vector<TUsbNode> UsbNodes(const TScenario& Scenario) {
    std::vector<TUsbNode> nodes;
    std::set<std::string> seen;
    for (size_t i = 0; i < Scenario.Devices.size(); ++i) {
        const TDeviceConfig& d = Scenario.Devices[i];
        // A reader with product ID 0 gets no USB node at all.
        if (d.ProductID == 0)
            continue;
        const std::string ids = "USB\\VID_" + Hex4(d.VendorID) + "&PID_" + Hex4(d.ProductID);
        char rev[16];
        // Each part is taken modulo 100 to fit two digits: firmware 1.23 gives "&REV_0123", and
        // 112.5 gives "&REV_1205".
        std::snprintf(rev, sizeof rev, "&REV_%02d%02d", d.Firmware.Major % 100,
                      d.Firmware.Minor % 100);
        // Windows names a device without a serial number by its port.
        const std::string port = std::to_string(i + 1);
        // The tag depends only on the IDs and the port, so it is the same for a device and its
        // functions and in every process.
        const std::string tag = Digest(ids + "#" + port).substr(0, 8);
        TUsbNode device;
        device.Device = i;
        // Without a serial, reader 0 with VID 1A2B and PID 3C4D is named
        // USB\VID_1A2B&PID_3C4D\5&tag&0&1; with serial S it ends in \S instead.
        device.InstanceID = ids + "\\" + (d.Serial.empty() ? "5&" + tag + "&0&" + port : d.Serial);
        // Only readers with the same IDs and the same serial can collide, because the port differs
        // otherwise; the later one is dropped together with its functions.
        if (!seen.insert(device.InstanceID).second)
            continue;
        device.HardwareIDs = {ids + rev, ids};
        device.Location = d.Usb.Location.empty()
                              ? "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + port + ")"
                              : d.Usb.Location;
        const std::string driver = d.GenericDriver ? kGenericCcidService : kMakerService;
        if (!d.Usb.Composite) {
            device.Service = driver;
            device.Ccid = true;
            nodes.push_back(device);
            continue;
        }
        // A composite device's own node runs the parent service and is never the CCID node; its
        // two functions are pushed right after it.
        device.Service = kCompositeParentService;
        nodes.push_back(device);
        for (int n = 0; n < 2; ++n) {
            TUsbNode function;
            function.Device = i;
            function.Interface = n;
            const std::string mi = "&MI_0" + std::to_string(n);
            // Function n adds "&MI_0n" to its IDs and gets an instance name ending in "&000n",
            // sharing the parent's tag.
            function.InstanceID = ids + mi + "\\6&" + tag + "&0&000" + std::to_string(n);
            function.HardwareIDs = {ids + rev + mi, ids + mi};
            function.Location = device.Location + "#USBMI(" + std::to_string(n) + ")";
            // When CcidInterface is neither 0 nor 1, no function becomes the CCID node.
            function.Ccid = n == d.Usb.CcidInterface;
            // The other function is the keyboard of a keyboard with a reader.
            function.Service = function.Ccid ? driver : kHidService;
            nodes.push_back(function);
        }
    }
    return nodes;
}

#ifdef _WIN32

namespace {

const char* const kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
const char* const kState = "Software\\ReaderSim\\";

// Owns one HKEY below HKLM and closes it on destruction. Create opens the key or makes it, as
// volatile when asked, so that it is not kept across a reboot.
class TKey {
public:
    TKey() = default;
    ~TKey() {
        if (key_)
            RegCloseKey(key_);
    }
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    bool Create(const std::string& Path, bool Volatile = false) {
        return RegCreateKeyExA(HKEY_LOCAL_MACHINE, Path.c_str(), 0, nullptr,
                               Volatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    bool Open(const std::string& Path) {
        return RegOpenKeyExA(HKEY_LOCAL_MACHINE, Path.c_str(), 0, KEY_READ, &key_) == ERROR_SUCCESS;
    }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A DWORD or QWORD value of a key below HKLM.
template <typename T> constexpr DWORD kNumberType = sizeof(T) == 8 ? REG_QWORD : REG_DWORD;

// Succeeds only when the key opens, the value exists, and its registry type and byte size both
// match T, so a DWORD is never read as a QWORD.
template <typename T> bool ReadNumber(const std::string& Path, const char* Name, T& Value) {
    DWORD size = sizeof Value;
    DWORD type = 0;
    TKey key;
    return key.Open(Path) &&
           RegQueryValueExA(key.Get(), Name, nullptr, &type, reinterpret_cast<BYTE*>(&Value),
                            &size) == ERROR_SUCCESS &&
           type == kNumberType<T> && size == sizeof Value;
}

// Creates the key path when it is missing before setting the value.
template <typename T> bool WriteNumber(const std::string& Path, const char* Name, T Value) {
    TKey key;
    return key.Create(Path) &&
           RegSetValueExA(key.Get(), Name, 0, kNumberType<T>, reinterpret_cast<const BYTE*>(&Value),
                          sizeof Value) == ERROR_SUCCESS;
}

void WriteText(HKEY Key, const char* Name, DWORD Type, const std::string& Text) {
    // The size counts the terminating NUL along with the text.
    RegSetValueExA(Key, Name, 0, Type, reinterpret_cast<const BYTE*>(Text.c_str()),
                   static_cast<DWORD>(Text.size() + 1));
}

// Gives HKLM\Software\ReaderSim\<session>\<device index>.
std::string DeviceState(const std::string& Session, size_t Device) {
    return kState + Session + "\\" + std::to_string(Device);
}

// The version of Windows itself, whatever the calling program's manifest
// makes GetVersionEx say: the driver's, not the program's.
bool DriverKeyIsDeeper() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // If RtlGetVersion cannot be found or fails, the shallower key is assumed.
    if (!get || get(&version) != 0)
        return false;
    // True for major version 6 with minor version 1, 2 or 3.
    return version.dwMajorVersion == 6 && version.dwMinorVersion >= 1 &&
           version.dwMinorVersion <= 3;
}

} // namespace

// The file's low size word and last write time go into the digest, so saving the file changes the
// session and its registry state starts afresh. An empty or unreadable path gives "", which every
// function here treats as no session.
std::string UsbSession(const std::string& ScenarioPath) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (ScenarioPath.empty() ||
        !GetFileAttributesExA(ScenarioPath.c_str(), GetFileExInfoStandard, &data))
        return "";
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "#%lu#%lu#%lu", data.nFileSizeLow,
                  data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return Digest(ScenarioPath + stamp);
}

bool PrepareUsbRegistry(const TScenario& Scenario, const std::string& Session) {
    DWORD prepared = 0;
    // A session already marked "Prepared" is left as it is, so a later process does not wipe the
    // keys an earlier process of the session made.
    if (Session.empty() || (ReadNumber(kState + Session, "Prepared", prepared) && prepared == 1))
        return true;
    const std::vector<TUsbNode> nodes = UsbNodes(Scenario);
    // Devices of the same IDs from earlier scenarios are gone.
    for (const TUsbNode& node : nodes) {
        // The instance name is cut at its last backslash, leaving the IDs key such as
        // USB\VID_1A2B&PID_3C4D, so every instance under those IDs is removed.
        const std::string id = node.InstanceID.substr(0, node.InstanceID.rfind('\\'));
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kEnum + id).c_str());
    }
    bool ok = true;
    // All deletions run before any creation, so two readers sharing IDs do not delete each other's
    // freshly made keys.
    for (const TUsbNode& node : nodes) {
        TKey key;
        if (!key.Create(kEnum + node.InstanceID)) {
            ok = false;
            continue;
        }
        std::string hardware;
        // Each ID ends in a NUL, and the size adds the string's own terminator, giving the list
        // its closing double NUL: {"A","B"} is written as A\0B\0\0, which is 5 bytes.
        for (const std::string& id : node.HardwareIDs)
            hardware += id + '\0';
        RegSetValueExA(key.Get(), "HardwareID", 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(hardware.c_str()),
                       static_cast<DWORD>(hardware.size() + 1));
        WriteText(key.Get(), "Service", REG_SZ, node.Service);
        // Wine lets every program write every key, whatever its DACL says;
        // below a volatile key, though, no lasting key can be made.
        TKey parameters;
        // Create is evaluated before ok, so a failure on an earlier node does not skip the later
        // nodes' keys.
        ok = parameters.Create(kEnum + node.InstanceID + "\\Device Parameters",
                               Scenario.Devices[node.Device].Usb.ReadOnlyKeys) &&
             ok;
    }
    // False when any key or the "Prepared" mark could not be written.
    return WriteNumber<DWORD>(kState + Session, "Prepared", 1) && ok;
}

uint32_t UsbRestarts(const std::string& Session, size_t Device) {
    DWORD count = 0;
    // 0 without a session or while no restart has been recorded.
    return !Session.empty() && ReadNumber(DeviceState(Session, Device), "Restarts", count) ? count
                                                                                           : 0;
}

uint64_t UsbRestartAge(const std::string& Session, size_t Device) {
    ULONGLONG at = 0;
    if (Session.empty() || !ReadNumber(DeviceState(Session, Device), "RestartedAt", at))
        return 0;
    const ULONGLONG now = GetTickCount64();
    // The tick count is system-wide, so a value written by another process is comparable; a stored
    // time not before now gives 0.
    return now > at ? now - at : 0;
}

bool UsbEscapeLoaded(const std::string& Session, size_t Device) {
    DWORD loaded = 0;
    return !Session.empty() && ReadNumber(DeviceState(Session, Device), "EscapeLoaded", loaded) &&
           loaded == 1;
}

void RecordUsbRestart(const std::string& Session, const std::vector<TUsbNode>& Nodes,
                      const TUsbNode& Node) {
    // Only a restart of the whole device or of its smart card function
    // starts the smart card driver again.
    if (Session.empty() || (Node.Interface >= 0 && !Node.Ccid))
        return;
    bool loaded = false;
    // Only the CCID node of Node's device is checked, in the place its driver reads: "Device
    // Parameters", or its WUDFUsbccidDriver subkey on the versions DriverKeyIsDeeper picks.
    for (const TUsbNode& node : Nodes) {
        if (node.Device != Node.Device || !node.Ccid)
            continue;
        std::string key = kEnum + node.InstanceID + "\\Device Parameters";
        if (DriverKeyIsDeeper())
            key += "\\WUDFUsbccidDriver";
        DWORD value = 0;
        loaded = ReadNumber(key, "EscapeCommandEnable", value) && value == 1;
    }
    const std::string state = DeviceState(Session, Node.Device);
    WriteNumber<DWORD>(state, "EscapeLoaded", loaded ? 1 : 0);
    // The count last: a reader that sees it change finds the rest written.
    WriteNumber<ULONGLONG>(state, "RestartedAt", GetTickCount64());
    // The count is read and then written back one higher.
    WriteNumber<DWORD>(state, "Restarts", UsbRestarts(Session, Node.Device) + 1);
}

#else

std::string UsbSession(const std::string&) {
    return "";
}
bool PrepareUsbRegistry(const TScenario&, const std::string&) {
    return true;
}
uint32_t UsbRestarts(const std::string&, size_t) {
    return 0;
}
uint64_t UsbRestartAge(const std::string&, size_t) {
    return 0;
}
bool UsbEscapeLoaded(const std::string&, size_t) {
    return false;
}
void RecordUsbRestart(const std::string&, const std::vector<TUsbNode>&, const TUsbNode&) {}

#endif

} // namespace readersim

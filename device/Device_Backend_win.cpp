/*
 * Implements the Windows side of device listing, driver settings and enabler setup on top of
 * SetupAPI, the Configuration Manager and the registry. TAnsiCalls and TWideCalls expose the same
 * SetupAPI calls in 8-bit and UTF-16 forms, each with a Text converter to a narrow std::string,
 * and the TSetupApiDeviceSource and TSetupApiDeviceList templates are built over either one. A
 * source loads the device ID function from a dynamic library when it is constructed.
 * PresentDevices then takes one set of all present devices and hands it to a list, which owns the
 * set and looks devices up in it by index. CreateEnablerBackend gathers a device source, registry
 * settings under HKEY_LOCAL_MACHINE, WOW64 and version facts, and callbacks that read the embedded
 * restart program and make a private folder for it.
 */
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <vector>

#include "device/CCID_Enabler.h"
#include "device/Device_Backend.h"
#include "device/Device_Settings.h"
#include "device/Device_Source.h"
#include "platform/DynamicLibrary.h"
#include "platform/PrivateFiles.h"
#include "platform/WideText.h"

namespace {

// Device instance and hardware IDs fit a buffer of 200 characters.
constexpr DWORD IdBufferLength = 200;
// Location paths of USB devices behind several hubs stay well below this.
constexpr DWORD LocationBufferLength = 400;

// Takes the low byte of the low word of GetVersion, which holds the major version; 5 and above
// means Windows 2000 or later.
DWORD WindowsMajorVersion() {
    return LOBYTE(LOWORD(GetVersion()));
}

// The 8-bit entry points, used by the program itself.
struct TAnsiCalls {
    using Char = char;
    using ListDetail = SP_DEVINFO_LIST_DETAIL_DATA_A;
    using InstallParams = SP_DEVINSTALL_PARAMS_A;
    using GetDeviceIdFn = CONFIGRET(WINAPI*)(DEVINST, PSTR, ULONG, ULONG, HMACHINE);
    // Resolved by name at run time rather than linked, so a source can report itself unavailable
    // when the library lacks it.
    static constexpr const char* GetDeviceIdName = "CM_Get_Device_ID_ExA";

    static HDEVINFO AllPresent() {
        return SetupDiGetClassDevsExA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES,
                                      nullptr, nullptr, nullptr);
    }
    static BOOL Detail(HDEVINFO set, ListDetail* detail) {
        return SetupDiGetDeviceInfoListDetailA(set, detail);
    }
    static BOOL Property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, Char* buffer,
                         DWORD length) {
        // Length counts characters and is scaled to bytes here; neither the property type nor the
        // needed size is asked for, so a value longer than the buffer makes the call fail.
        return SetupDiGetDeviceRegistryPropertyA(set, device, property, nullptr,
                                                 reinterpret_cast<BYTE*>(buffer),
                                                 length * sizeof(Char), nullptr);
    }
    static BOOL SetClassInstallParams(HDEVINFO set, SP_DEVINFO_DATA* device,
                                      SP_CLASSINSTALL_HEADER* header, DWORD size) {
        return SetupDiSetClassInstallParamsA(set, device, header, size);
    }
    static BOOL GetInstallParams(HDEVINFO set, SP_DEVINFO_DATA* device, InstallParams* params) {
        return SetupDiGetDeviceInstallParamsA(set, device, params);
    }
    static std::string Text(const Char* text) { return text; }
};

// The UTF-16 entry points, used by the restart program.
struct TWideCalls {
    using Char = wchar_t;
    using ListDetail = SP_DEVINFO_LIST_DETAIL_DATA_W;
    using InstallParams = SP_DEVINSTALL_PARAMS_W;
    using GetDeviceIdFn = CONFIGRET(WINAPI*)(DEVINST, PWSTR, ULONG, ULONG, HMACHINE);
    static constexpr const char* GetDeviceIdName = "CM_Get_Device_ID_ExW";

    static HDEVINFO AllPresent() {
        return SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES,
                                      nullptr, nullptr, nullptr);
    }
    static BOOL Detail(HDEVINFO set, ListDetail* detail) {
        return SetupDiGetDeviceInfoListDetailW(set, detail);
    }
    static BOOL Property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, Char* buffer,
                         DWORD length) {
        return SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr,
                                                 reinterpret_cast<BYTE*>(buffer),
                                                 length * sizeof(Char), nullptr);
    }
    static BOOL SetClassInstallParams(HDEVINFO set, SP_DEVINFO_DATA* device,
                                      SP_CLASSINSTALL_HEADER* header, DWORD size) {
        return SetupDiSetClassInstallParamsW(set, device, header, size);
    }
    static BOOL GetInstallParams(HDEVINFO set, SP_DEVINFO_DATA* device, InstallParams* params) {
        return SetupDiGetDeviceInstallParamsW(set, device, params);
    }
    // Converts UTF-16 to UTF-8, so both call tables hand callers the same kind of string.
    static std::string Text(const Char* text) { return platform::Utf8FromWide(std::wstring(text)); }
};

// Each method finds the device again by its index in the set; an index past the end or below zero
// makes that method return false.
template <typename Calls> class TSetupApiDeviceList : public TDeviceList {
public:
    TSetupApiDeviceList(HDEVINFO set, typename Calls::GetDeviceIdFn getDeviceId)
        : set_(set), getDeviceId_(getDeviceId) {}
    // The list owns the set and frees it exactly once, here, which is why copying is deleted.
    ~TSetupApiDeviceList() override { SetupDiDestroyDeviceInfoList(set_); }
    TSetupApiDeviceList(const TSetupApiDeviceList&) = delete;
    TSetupApiDeviceList& operator=(const TSetupApiDeviceList&) = delete;

    bool Exists(int Index) override {
        SP_DEVINFO_DATA device;
        return Device(Index, device);
    }

    bool InstanceID(int Index, std::string& ID) override {
        SP_DEVINFO_DATA device;
        typename Calls::Char buffer[IdBufferLength] = {};
        // Fails when the index names no device or when the Configuration Manager call does not
        // report success.
        if (!Device(Index, device) ||
            getDeviceId_(device.DevInst, buffer, IdBufferLength, 0, nullptr) != CR_SUCCESS)
            return false;
        // Forces a terminator into the last slot in case the ID filled the whole buffer.
        buffer[IdBufferLength - 1] = 0;
        ID = Calls::Text(buffer);
        // Some systems answer success with an empty ID; it names no device.
        return !ID.empty();
    }

    bool ServiceName(int Index, std::string& Name) override {
        return Property(Index, SPDRP_SERVICE, IdBufferLength + 1, Name);
    }

    bool HardwareID(int Index, std::string& ID) override {
        // A list of IDs, each ending in 0; the first is the most specific.
        return Property(Index, SPDRP_HARDWAREID, IdBufferLength, ID);
    }

    bool LocationPath(int Index, std::string& Path) override {
        // A list of paths, each ending in 0; the first is the device's own.
        return Property(Index, SPDRP_LOCATION_PATHS, LocationBufferLength, Path) && !Path.empty();
    }

    // Asks the class installer to apply a property change to the device, which stops and restarts
    // it; the result is true only if that worked and Windows does not ask for a restart or reboot.
    bool Restart(int Index) override {
        SP_DEVINFO_DATA device;
        if (!Device(Index, device))
            return false;
        SP_PROPCHANGE_PARAMS change{};
        change.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        change.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        change.StateChange = DICS_PROPCHANGE;
        change.Scope = DICS_FLAG_CONFIGSPECIFIC;
        // With the config-specific scope, profile 0 means the current hardware profile.
        change.HwProfile = 0;
        if (!Calls::SetClassInstallParams(set_, &device, &change.ClassInstallHeader,
                                          sizeof change) ||
            !SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set_, &device))
            return false;
        // The installer reports a pending restart through these flags, which are read back after
        // the change.
        typename Calls::InstallParams params{};
        params.cbSize = sizeof params;
        if (!Calls::GetInstallParams(set_, &device, &params))
            return false;
        return (params.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) == 0;
    }

private:
    // The record is reset and sized before each lookup, because SetupDiEnumDeviceInfo needs
    // cbSize; negative indices fail before the cast, which would turn them into huge DWORD values.
    bool Device(int Index, SP_DEVINFO_DATA& device) const {
        device = {};
        device.cbSize = sizeof device;
        return Index >= 0 && SetupDiEnumDeviceInfo(set_, static_cast<DWORD>(Index), &device);
    }

    // Text stops at the first 0, so for a list value Value gets only the first entry: hardware IDs
    // "A\0B\0\0" give "A".
    bool Property(int Index, DWORD property, DWORD length, std::string& Value) const {
        SP_DEVINFO_DATA device;
        // One character more than asked for, so the text always ends in 0.
        std::vector<typename Calls::Char> buffer(length + 1, 0);
        if (!Device(Index, device) ||
            !Calls::Property(set_, &device, property, buffer.data(), length))
            return false;
        Value = Calls::Text(buffer.data());
        return true;
    }

    HDEVINFO set_;
    typename Calls::GetDeviceIdFn getDeviceId_;
};

template <typename Calls> class TSetupApiDeviceSource : public TDeviceSource {
public:
    TSetupApiDeviceSource() {
        // Before Windows 2000 the function lived only in the Configuration
        // Manager's own library.
        library_.Open(WindowsMajorVersion() < 5 ? "CfgMgr32.dll" : "setupapi.dll");
        // Stays null if the library did not open or lacks the function, and the source then
        // reports itself unavailable.
        getDeviceId_ = library_.Function<typename Calls::GetDeviceIdFn>(Calls::GetDeviceIdName);
    }

    bool Available() const override { return getDeviceId_ != nullptr; }

    std::unique_ptr<TDeviceList> PresentDevices() override {
        if (!getDeviceId_)
            return nullptr;
        const HDEVINFO set = Calls::AllPresent();
        if (set == INVALID_HANDLE_VALUE)
            return nullptr;
        // The list is made before the detail check so it already owns the set, and each failed
        // return below frees the set through the list's destructor.
        auto list = std::make_unique<TSetupApiDeviceList<Calls>>(set, getDeviceId_);
        typename Calls::ListDetail detail{};
        detail.cbSize = sizeof detail;
        // A set whose details cannot be read is treated as unusable, and no list is returned.
        if (!Calls::Detail(set, &detail))
            return nullptr;
        return list;
    }

private:
    platform::TDynamicLibrary library_;
    typename Calls::GetDeviceIdFn getDeviceId_ = nullptr;
};

// Holds one open registry key and closes it when destroyed; Out lets the Reg*Ex calls fill the
// handle in place.
class TRegistryKey {
public:
    TRegistryKey() = default;
    ~TRegistryKey() {
        if (key_)
            RegCloseKey(key_);
    }
    TRegistryKey(const TRegistryKey&) = delete;
    TRegistryKey& operator=(const TRegistryKey&) = delete;
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Each key path is prefix_ followed directly by Key with nothing inserted between them, so a
// prefix that needs a separator must end with the backslash itself.
class TRegistrySettings : public TDriverSettings {
public:
    TRegistrySettings(HKEY root, std::string prefix) : root_(root), prefix_(std::move(prefix)) {}

    bool KeyExists(const std::string& Key) override {
        TRegistryKey key;
        return RegOpenKeyExA(root_, (prefix_ + Key).c_str(), 0, KEY_READ, key.Out()) ==
               ERROR_SUCCESS;
    }

    bool SubkeyNames(const std::string& Key, std::vector<std::string>& Names) override {
        // Cleared first; an enumeration error after some names returns false and keeps the names
        // already added.
        Names.clear();
        TRegistryKey key;
        if (RegOpenKeyExA(root_, (prefix_ + Key).c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
            return false;
        for (DWORD index = 0;; ++index) {
            char name[256]; // the longest key name is 255 characters
            // Reset on each pass, because the call takes the buffer size in characters and
            // overwrites it with the name's length; that length then sizes the string without its
            // terminator.
            DWORD length = sizeof name;
            const LONG r =
                RegEnumKeyExA(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS)
                return true;
            if (r != ERROR_SUCCESS)
                return false;
            Names.emplace_back(name, length);
        }
    }

    bool WriteDword(const std::string& Key, const std::string& Name, uint32_t Value) override {
        TRegistryKey key;
        // Creates the key, with any missing parent keys, if it does not exist, and opens it with
        // full access.
        if (RegCreateKeyExA(root_, (prefix_ + Key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, key.Out(), nullptr) != ERROR_SUCCESS)
            return false;
        // Copied into a DWORD so the bytes written are exactly the four that REG_DWORD expects.
        const DWORD data = Value;
        return RegSetValueExA(key.Get(), Name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
    }

private:
    HKEY root_;
    std::string prefix_;
};

// True only for a 32-bit process on 64-bit Windows; false before Windows 2000, when the function
// is absent, when the call fails, or when the flag is clear.
bool ProcessIsWow64() {
    if (WindowsMajorVersion() < 5)
        return false;
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    // Looked up at run time because IsWow64Process may not exist in kernel32; the cast through
    // void* changes the function pointer type.
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Copies a named raw-data resource of the running module into bytes, replacing its contents; on
// any failure bytes is left as it was.
bool ReadResource(const char* name, std::vector<uint8_t>& bytes) {
    const HRSRC info = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10)); // RT_RCDATA
    if (!info)
        return false;
    const HGLOBAL loaded = LoadResource(nullptr, info);
    const DWORD size = SizeofResource(nullptr, info);
    // A resource that does not load yields null here, and that is reported as failure.
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return false;
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.assign(first, first + size);
    return true;
}

} // namespace

std::unique_ptr<TDriverSettings> CreateRegistrySettings(HKEY Root, const std::string& Prefix) {
    return std::make_unique<TRegistrySettings>(Root, Prefix);
}

std::unique_ptr<TDeviceSource> CreatePresentDeviceSource() {
    // The 8-bit calls serve the program itself.
    return std::make_unique<TSetupApiDeviceSource<TAnsiCalls>>();
}

std::unique_ptr<TDeviceSource> CreateRestartProgramDeviceSource() {
    // The UTF-16 calls serve the restart program.
    return std::make_unique<TSetupApiDeviceSource<TWideCalls>>();
}

TEnablerBackend CreateEnablerBackend() {
    TEnablerBackend backend;
    backend.Devices = CreatePresentDeviceSource();
    backend.Settings = CreateRegistrySettings(HKEY_LOCAL_MACHINE);
    backend.IsWow64 = ProcessIsWow64();
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // If GetVersionExA fails, the version fields keep whatever values the backend starts with.
    if (GetVersionExA(&version)) {
        backend.WindowsMajor = version.dwMajorVersion;
        backend.WindowsMinor = version.dwMinorVersion;
    }
    // The lambdas capture nothing, so the backend can still call them after this function has
    // returned.
    backend.ReadRestartProgram = [](std::vector<uint8_t>& Program) {
        return ReadResource("RESTART64", Program);
    };
    // The program runs elevated and starts what it writes here: never from
    // a folder others could write to.
    backend.MakeProgramFolder = [](std::string& Folder) {
        return platform::CreatePrivateFolder(TempFolder(), Folder);
    };
    return backend;
}

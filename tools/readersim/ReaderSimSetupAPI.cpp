// The simulated SetupAPI: the readers of READERSIM_SCENARIO as USB devices,
// with exactly the calls the device layer and the restart program make.
// docs/readersim.md describes what it answers.
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimScenario.h"
#include "SimTrace.h"
#include "SimUsb.h"

using namespace readersim;

namespace {

struct TDevices {
    std::mutex Lock;
    bool Loaded = false;
    std::string Error;
    TScenario Scenario;
    std::vector<TUsbNode> Nodes;
    std::string Session;
    TTrace Trace;
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();

    uint64_t Now() const {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - Start)
                                         .count());
    }
};

TDevices& Devices() {
    static TDevices devices;
    return devices;
}

// The scenario is read once; a scenario that cannot be used leaves no
// device, and the trace says why.
bool Load(TDevices& d) {
    if (d.Loaded)
        return d.Error.empty();
    d.Loaded = true;
    const char* path = std::getenv("READERSIM_SCENARIO");
    const char* trace = std::getenv("READERSIM_TRACE");
    if (trace)
        d.Trace.Open(trace);
    if (!path || !LoadScenarioFile(path, d.Scenario, d.Error)) {
        if (d.Error.empty())
            d.Error = "READERSIM_SCENARIO is not set";
        d.Trace.Error(0, "setupapi: " + d.Error);
        return false;
    }
    d.Nodes = UsbNodes(d.Scenario);
    d.Session = UsbSession(path);
    if (!PrepareUsbRegistry(d.Scenario, d.Session))
        d.Trace.Error(0, "setupapi: the device keys could not all be written");
    return true;
}

// One snapshot of the present devices, as SetupDiGetClassDevsEx hands it out.
struct TDeviceSet {
    std::vector<size_t> Nodes;
    struct TInstall {
        bool ChangeSet = false; // property-change parameters given
        DWORD Flags = 0;
    };
    std::vector<TInstall> Install;
};

constexpr uint32_t kSetMagic = 0x52534453; // marks a set of ours

// The device setup classes the readers' nodes belong to.
constexpr GUID kClassUsb = {
    0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kClassHid = {
    0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};
constexpr GUID kClassSmartCardReader = {
    0x50dd5230, 0xba8a, 0x11d1, {0xbf, 0x5d, 0x00, 0x00, 0xf8, 0x05, 0xf5, 0x30}};

struct THandle {
    uint32_t Magic = kSetMagic;
    // A scenario that cannot be used gives a set whose details cannot be
    // read, as a set Windows could not fill.
    bool Usable = false;
    TDeviceSet Set;
};

TDeviceSet* SetOf(HDEVINFO Handle) {
    auto* handle = static_cast<THandle*>(Handle);
    if (!handle || Handle == INVALID_HANDLE_VALUE || handle->Magic != kSetMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &handle->Set;
}

// The device a record names in a set: its place in the set, which the
// record's Reserved field carries.
bool DeviceOf(HDEVINFO Handle, const SP_DEVINFO_DATA* Data, TDeviceSet*& Set, size_t& Index) {
    Set = SetOf(Handle);
    if (!Set)
        return false;
    if (!Data || Data->cbSize != sizeof(SP_DEVINFO_DATA) || Data->Reserved >= Set->Nodes.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Index = Data->Reserved;
    return true;
}

// Runs Call(Devices, Set, Index) for the device a record names, under the
// lock; FALSE when the handle or the record names none.
template <typename F> BOOL WithDevice(HDEVINFO Handle, const SP_DEVINFO_DATA* Data, F Call) {
    TDevices& d = Devices();
    const std::lock_guard<std::mutex> lock(d.Lock);
    TDeviceSet* set = nullptr;
    size_t index = 0;
    if (!DeviceOf(Handle, Data, set, index))
        return FALSE;
    return Call(d, *set, index);
}

// The class Windows files a node under: the smart card readers' class for
// the node the reader's driver serves, USB for a composite device's parent,
// HID for its other interface.
GUID ClassOf(const TUsbNode& Node) {
    if (Node.Service == kCompositeParentService)
        return kClassUsb;
    if (Node.Service == kHidService)
        return kClassHid;
    return kClassSmartCardReader;
}

// Whether a node's instance ID starts with an enumerator's name ("USB",
// "DISPLAY"), compared as Windows does, without case.
template <typename Char> bool FromEnumerator(const Char* Enumerator, const std::string& ID) {
    size_t i = 0;
    for (; Enumerator[i]; ++i)
        if (i >= ID.size() || Enumerator[i] > 0x7F ||
            std::toupper(static_cast<unsigned char>(Enumerator[i])) !=
                std::toupper(static_cast<unsigned char>(ID[i])))
            return false;
    return i > 0 && i < ID.size() && ID[i] == '\\';
}

// The present devices of every class (what the device layer asks for), or of
// one class, from every enumerator or one (what Wine's own display code asks
// for while the window's toolkit reads the monitors). The machine has only
// the scenario's readers, so the monitors' class is an empty set, as on a
// machine without such devices. Interface classes, other machines and adding
// to an existing set are not modelled and fail.
template <typename Char>
HDEVINFO Present(const GUID* Class, DWORD Flags, const Char* Enumerator, HDEVINFO Existing,
                 const void* Machine) {
    TDevices& d = Devices();
    const std::lock_guard<std::mutex> lock(d.Lock);
    const bool all = (Flags & DIGCF_ALLCLASSES) != 0;
    if ((Flags & ~DIGCF_ALLCLASSES) != DIGCF_PRESENT || (!all && !Class) || Existing || Machine) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "%08lX", static_cast<unsigned long>(Flags));
        d.Trace.Error(d.Now(), std::string("setupapi: SetupDiGetClassDevs with flags ") + flags +
                                   (Existing || Machine ? ", a set or a machine" : "") +
                                   " is not modelled");
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    auto handle = std::make_unique<THandle>();
    handle->Usable = Load(d);
    if (handle->Usable)
        for (size_t i = 0; i < d.Nodes.size(); ++i)
            if ((all || ClassOf(d.Nodes[i]) == *Class) &&
                (!Enumerator || FromEnumerator(Enumerator, d.Nodes[i].InstanceID)))
                handle->Set.Nodes.push_back(i);
    handle->Set.Install.resize(handle->Set.Nodes.size());
    return handle.release();
}

template <typename Detail> BOOL ListDetail(HDEVINFO Handle, Detail* Out) {
    if (!SetOf(Handle))
        return FALSE;
    if (!static_cast<THandle*>(Handle)->Usable) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!Out || Out->cbSize != sizeof(Detail)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    *Out = Detail{};
    Out->cbSize = sizeof(Detail);
    return TRUE;
}

const TUsbNode* NodeOf(DEVINST Instance) {
    TDevices& d = Devices();
    if (Instance == 0 || Instance > d.Nodes.size())
        return nullptr;
    return &d.Nodes[Instance - 1];
}

template <typename Char> std::basic_string<Char> Widen(const std::string& Text) {
    return std::basic_string<Char>(Text.begin(), Text.end());
}

template <typename Char> CONFIGRET DeviceID(DEVINST Instance, Char* Buffer, ULONG Length) {
    TDevices& d = Devices();
    const std::lock_guard<std::mutex> lock(d.Lock);
    const TUsbNode* node = NodeOf(Instance);
    if (!node)
        return CR_INVALID_DEVNODE;
    if (!Buffer)
        return CR_INVALID_POINTER;
    const auto id = Widen<Char>(node->InstanceID);
    // As Windows does: a buffer that holds the ID but not its end gets it
    // without one.
    if (Length < id.size())
        return CR_BUFFER_SMALL;
    id.copy(Buffer, id.size());
    if (Length > id.size())
        Buffer[id.size()] = 0;
    return CR_SUCCESS;
}

template <typename Char>
BOOL RegistryProperty(HDEVINFO Handle, SP_DEVINFO_DATA* Data, DWORD Property, DWORD* Type,
                      BYTE* Buffer, DWORD Size, DWORD* Required) {
    return WithDevice(Handle, Data, [&](TDevices& d, TDeviceSet& set, size_t index) -> BOOL {
        const TUsbNode& node = d.Nodes[set.Nodes[index]];
        std::string value;
        DWORD type = REG_MULTI_SZ;
        switch (Property) {
        case SPDRP_SERVICE:
            value = node.Service + '\0';
            type = REG_SZ;
            break;
        case SPDRP_HARDWAREID:
            for (const std::string& id : node.HardwareIDs)
                value += id + '\0';
            value += '\0';
            break;
        case SPDRP_LOCATION_PATHS:
            value = node.Location + '\0' + '\0';
            break;
        default:
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        const auto text = Widen<Char>(value);
        const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(Char));
        if (Required)
            *Required = bytes;
        if (Type)
            *Type = type;
        if (!Buffer || Size < bytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(Buffer, text.data(), bytes);
        return TRUE;
    });
}

BOOL SetClassInstallParams(HDEVINFO Handle, SP_DEVINFO_DATA* Data, SP_CLASSINSTALL_HEADER* Header,
                           DWORD Size) {
    return WithDevice(Handle, Data, [&](TDevices&, TDeviceSet& set, size_t index) -> BOOL {
        // Only the property change that restarts the device, exactly as
        // Windows wants it described.
        const auto* change = reinterpret_cast<const SP_PROPCHANGE_PARAMS*>(Header);
        if (!Header || Size != sizeof(SP_PROPCHANGE_PARAMS) ||
            Header->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
            Header->InstallFunction != DIF_PROPERTYCHANGE ||
            change->StateChange != DICS_PROPCHANGE || change->Scope != DICS_FLAG_CONFIGSPECIFIC ||
            change->HwProfile != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        set.Install[index].ChangeSet = true;
        return TRUE;
    });
}

template <typename Params> BOOL InstallParams(HDEVINFO Handle, SP_DEVINFO_DATA* Data, Params* Out) {
    return WithDevice(Handle, Data, [&](TDevices&, TDeviceSet& set, size_t index) -> BOOL {
        if (!Out || Out->cbSize != sizeof(Params)) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        *Out = Params{};
        Out->cbSize = sizeof(Params);
        Out->Flags = set.Install[index].Flags;
        return TRUE;
    });
}

} // namespace

extern "C" {

// The devices are there before any program asks: the scenario is read and
// the device keys are made as the library is loaded, so that the program's
// first registry calls find them, as on Windows.
BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID) {
    if (Reason == DLL_PROCESS_ATTACH) {
        TDevices& d = Devices();
        const std::lock_guard<std::mutex> lock(d.Lock);
        Load(d);
    }
    return TRUE;
}

HDEVINFO WINAPI SetupDiGetClassDevsExA(const GUID* Class, PCSTR Enumerator, HWND, DWORD Flags,
                                       HDEVINFO Existing, PCSTR Machine, PVOID) {
    return Present(Class, Flags, Enumerator, Existing, Machine);
}

HDEVINFO WINAPI SetupDiGetClassDevsExW(const GUID* Class, PCWSTR Enumerator, HWND, DWORD Flags,
                                       HDEVINFO Existing, PCWSTR Machine, PVOID) {
    return Present(Class, Flags, Enumerator, Existing, Machine);
}

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* Class, PCWSTR Enumerator, HWND, DWORD Flags) {
    return Present(Class, Flags, Enumerator, nullptr, nullptr);
}

// A new empty set, which SetupDiOpenDeviceInfoW fills.
HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID*, HWND) {
    TDevices& d = Devices();
    const std::lock_guard<std::mutex> lock(d.Lock);
    auto handle = std::make_unique<THandle>();
    handle->Usable = Load(d);
    return handle.release();
}

// Adds the node of an instance ID to a set; an ID of a device the machine
// does not have (a display adapter Wine names) is not there.
BOOL WINAPI SetupDiOpenDeviceInfoW(HDEVINFO Handle, PCWSTR InstanceID, HWND, DWORD,
                                   PSP_DEVINFO_DATA Data) {
    TDevices& d = Devices();
    const std::lock_guard<std::mutex> lock(d.Lock);
    TDeviceSet* set = SetOf(Handle);
    if (!set)
        return FALSE;
    if (!InstanceID || (Data && Data->cbSize != sizeof(SP_DEVINFO_DATA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (size_t i = 0; i < d.Nodes.size(); ++i) {
        const auto id = Widen<wchar_t>(d.Nodes[i].InstanceID);
        if (CompareStringOrdinal(id.c_str(), -1, InstanceID, -1, TRUE) != CSTR_EQUAL)
            continue;
        // A device the set holds already is not added twice.
        size_t place = 0;
        while (place < set->Nodes.size() && set->Nodes[place] != i)
            ++place;
        if (place == set->Nodes.size()) {
            set->Nodes.push_back(i);
            set->Install.emplace_back();
        }
        if (Data) {
            Data->ClassGuid = ClassOf(d.Nodes[i]);
            Data->DevInst = static_cast<DEVINST>(i + 1);
            Data->Reserved = place;
        }
        return TRUE;
    }
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
}

// The unified properties are not modelled: a node has none, as a device
// whose driver wrote none.
BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO Handle, PSP_DEVINFO_DATA Data, const DEVPROPKEY*,
                                      DEVPROPTYPE*, PBYTE, DWORD, PDWORD, DWORD) {
    return WithDevice(Handle, Data, [](TDevices&, TDeviceSet&, size_t) -> BOOL {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    });
}

BOOL WINAPI SetupDiGetDeviceInfoListDetailA(HDEVINFO Handle, PSP_DEVINFO_LIST_DETAIL_DATA_A Out) {
    return ListDetail(Handle, Out);
}

BOOL WINAPI SetupDiGetDeviceInfoListDetailW(HDEVINFO Handle, PSP_DEVINFO_LIST_DETAIL_DATA_W Out) {
    return ListDetail(Handle, Out);
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO Handle, DWORD Index, PSP_DEVINFO_DATA Data) {
    const TDeviceSet* set = SetOf(Handle);
    if (!set)
        return FALSE;
    if (!Data || Data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (Index >= set->Nodes.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    Data->ClassGuid = ClassOf(Devices().Nodes[set->Nodes[Index]]);
    Data->DevInst = static_cast<DEVINST>(set->Nodes[Index] + 1);
    Data->Reserved = Index;
    return TRUE;
}

CONFIGRET WINAPI CM_Get_Device_ID_ExA(DEVINST Instance, PCHAR Buffer, ULONG Length, ULONG,
                                      HMACHINE) {
    return DeviceID(Instance, Buffer, Length);
}

CONFIGRET WINAPI CM_Get_Device_ID_ExW(DEVINST Instance, PWCHAR Buffer, ULONG Length, ULONG,
                                      HMACHINE) {
    return DeviceID(Instance, Buffer, Length);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO Handle, PSP_DEVINFO_DATA Data,
                                              DWORD Property, PDWORD Type, PBYTE Buffer, DWORD Size,
                                              PDWORD Required) {
    return RegistryProperty<char>(Handle, Data, Property, Type, Buffer, Size, Required);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO Handle, PSP_DEVINFO_DATA Data,
                                              DWORD Property, PDWORD Type, PBYTE Buffer, DWORD Size,
                                              PDWORD Required) {
    return RegistryProperty<wchar_t>(Handle, Data, Property, Type, Buffer, Size, Required);
}

BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO Handle, PSP_DEVINFO_DATA Data,
                                          PSP_CLASSINSTALL_HEADER Header, DWORD Size) {
    return SetClassInstallParams(Handle, Data, Header, Size);
}

BOOL WINAPI SetupDiSetClassInstallParamsW(HDEVINFO Handle, PSP_DEVINFO_DATA Data,
                                          PSP_CLASSINSTALL_HEADER Header, DWORD Size) {
    return SetClassInstallParams(Handle, Data, Header, Size);
}

BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION Function, HDEVINFO Handle,
                                      PSP_DEVINFO_DATA Data) {
    return WithDevice(Handle, Data, [&](TDevices& d, TDeviceSet& set, size_t index) -> BOOL {
        if (Function != DIF_PROPERTYCHANGE || !set.Install[index].ChangeSet) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const TUsbNode& node = d.Nodes[set.Nodes[index]];
        const TDeviceConfig& reader = d.Scenario.Devices[node.Device];
        BOOL result = TRUE;
        const char* outcome = "restarted";
        switch (reader.Usb.Restart) {
        case TUsbDevice::TRestart::Done:
            RecordUsbRestart(d.Session, d.Nodes, node);
            break;
        case TUsbDevice::TRestart::NeedsReboot:
            // The device keeps running with its old settings until the
            // machine restarts.
            set.Install[index].Flags |= DI_NEEDREBOOT;
            outcome = "reboot needed";
            break;
        case TUsbDevice::TRestart::Refused:
            SetLastError(ERROR_ACCESS_DENIED);
            result = FALSE;
            outcome = "refused";
            break;
        }
        d.Trace.Line(d.Now(), reader.Name, "RESTART", node.InstanceID, "",
                     result ? 0 : ERROR_ACCESS_DENIED, outcome);
        return result;
    });
}

BOOL WINAPI SetupDiGetDeviceInstallParamsA(HDEVINFO Handle, PSP_DEVINFO_DATA Data,
                                           PSP_DEVINSTALL_PARAMS_A Out) {
    return InstallParams(Handle, Data, Out);
}

BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO Handle, PSP_DEVINFO_DATA Data,
                                           PSP_DEVINSTALL_PARAMS_W Out) {
    return InstallParams(Handle, Data, Out);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO Handle) {
    if (!SetOf(Handle))
        return FALSE;
    delete static_cast<THandle*>(Handle);
    return TRUE;
}

} // extern "C"

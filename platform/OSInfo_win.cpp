/*
 * Collects raw Windows version readings for a log without interpreting them. The kernel's numbers
 * come from RtlGetVersion in ntdll. The basic and extended GetVersionExA structures, the WOW64
 * flag and the GetProductInfo type come from kernel32, and two system metrics and the registry
 * ProductName add the rest. Functions are looked up by name at run time, and each reading has its
 * own availability flag, so a missing function leaves only its own fields at their defaults.
 */
#include "platform/OSInfo.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/WideText.h"

namespace platform {

namespace {

using TGetVersionExA = BOOL(WINAPI*)(OSVERSIONINFOA*);
using TIsWow64Process = BOOL(WINAPI*)(HANDLE, BOOL*);
using TGetProductInfo = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD*);
using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// The extended structure is passed through the basic one's pointer, and its head is copied out as
// the basic form, so both layouts must be as expected.
static_assert(sizeof(OSVERSIONINFOA) == 148, "the basic version structure");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the extended version structure");

// Shared by the basic and the extended read; the extended read passes in its leading basic part.
void TakeCall(TWinVersionCall& call, const OSVERSIONINFOA& info) {
    call.Ok = true;
    call.Platform = info.dwPlatformId;
    call.Major = info.dwMajorVersion;
    call.Minor = info.dwMinorVersion;
    call.Build = info.dwBuildNumber;
    // The text need not be terminated when it fills the whole field.
    call.CSDVersion.assign(info.szCSDVersion,
                           strnlen(info.szCSDVersion, sizeof info.szCSDVersion - 1));
}

// Owns a registry key opened for reading; key_ stays null when the open fails, so String returns
// empty and the destructor closes nothing.
class TRegKey {
public:
    TRegKey(HKEY parent, const char* path) {
        if (RegOpenKeyExA(parent, path, 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~TRegKey() {
        if (key_)
            RegCloseKey(key_);
    }
    TRegKey(const TRegKey&) = delete;
    TRegKey& operator=(const TRegKey&) = delete;

    // A string value; empty when it is missing or not a string.
    std::string String(const char* name) const {
        if (!key_)
            return {};
        DWORD type = 0;
        DWORD size = 0;
        // The first query asks only for the type and the byte size, which then sizes the buffer
        // for the second query.
        if (RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
            return {};
        std::string value(size, '\0');
        if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &size) != ERROR_SUCCESS)
            return {};
        // The stored size may or may not count a terminator, and the data may
        // hold none at all.
        value.resize(strnlen(value.data(), std::min<size_t>(size, value.size())));
        return value;
    }

private:
    HKEY key_ = nullptr;
};

bool ProductNameHasR2() {
    const TRegKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // A missing key or value gives an empty name, and so false.
    return key.String("ProductName").find(" R2") != std::string::npos;
}

} // namespace

TWinVersionReadings ReadWindowsVersion() {
    TWinVersionReadings r;
    TDynamicLibrary ntdll;
    ntdll.Open("ntdll.dll");
    if (const auto rtlGetVersion = ntdll.Function<TRtlGetVersion>("RtlGetVersion")) {
        OSVERSIONINFOEXW kernel{};
        kernel.dwOSVersionInfoSize = sizeof kernel;
        // Zero is the success status; otherwise every Rtl field keeps its default and RtlAvailable
        // stays false.
        if (rtlGetVersion(&kernel) == 0) {
            r.RtlAvailable = true;
            r.RtlMajor = kernel.dwMajorVersion;
            r.RtlMinor = kernel.dwMinorVersion;
            r.RtlBuild = kernel.dwBuildNumber;
            r.RtlProductType = kernel.wProductType;
        }
    }
    TDynamicLibrary kernel32;
    kernel32.Open("kernel32.dll");
    const auto getVersionEx = kernel32.Function<TGetVersionExA>("GetVersionExA");
    const auto isWow64Process = kernel32.Function<TIsWow64Process>("IsWow64Process");
    const auto getProductInfo = kernel32.Function<TGetProductInfo>("GetProductInfo");

    OSVERSIONINFOA basic{};
    basic.dwOSVersionInfoSize = sizeof basic;
#ifdef _MSC_VER
    // Deprecated in favour of the version helpers, which answer only "at
    // least"; the log wants the numbers as the program is told them.
#pragma warning(suppress : 4996)
#endif
    // Without the basic reading nothing else is gathered; only the Rtl fields may already be
    // filled.
    if (!GetVersionExA(&basic))
        return r;
    TakeCall(r.Basic, basic);

    // Holds the basic numbers and becomes the extended ones only when that call succeeds;
    // GetProductInfo is asked with these.
    TWinVersionCall effective = r.Basic;
    r.ExtendedAvailable = getVersionEx != nullptr;
    if (r.Basic.Major >= 5 && getVersionEx) {
        OSVERSIONINFOEXA extended{};
        extended.dwOSVersionInfoSize = sizeof extended;
        // The size field set above tells the call that the larger structure is being passed.
        if (getVersionEx(reinterpret_cast<OSVERSIONINFOA*>(&extended))) {
            OSVERSIONINFOA head{};
            std::memcpy(&head, &extended, sizeof head);
            TakeCall(r.Extended, head);
            r.ServicePackMajor = extended.wServicePackMajor;
            r.ServicePackMinor = extended.wServicePackMinor;
            r.SuiteMask = extended.wSuiteMask;
            r.ProductType = extended.wProductType;
            effective = r.Extended;
        }
    }

    r.MetricTabletPC = GetSystemMetrics(86);
    r.MetricMediaCenter = GetSystemMetrics(87);

    BOOL wow64 = FALSE;
    if (isWow64Process && isWow64Process(GetCurrentProcess(), &wow64)) {
        r.Wow64Available = true;
        r.IsWow64 = wow64 != FALSE;
    }
#ifdef _WIN64
    // The x64 mark names the system. The rules expect a 32-bit process, where
    // WOW64 means a 64-bit Windows; a 64-bit process runs only on one.
    r.Wow64Available = true;
    r.IsWow64 = true;
#endif

    // The service pack numbers stay zero when the extended read failed.
    DWORD type = 0;
    if (effective.Major >= 6 && getProductInfo &&
        getProductInfo(effective.Major, effective.Minor, r.ServicePackMajor, r.ServicePackMinor,
                       &type)) {
        r.ProductInfoAvailable = true;
        r.ProductInfoType = type;
    }

    r.ProductNameHasR2 = ProductNameHasR2();
    return r;
}

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return Utf8FromWide(name, size);
}

} // namespace platform

#pragma once
#include <cstdint>
#include <string>

// What Windows reports about itself, as read by the Windows backend. The
// rules that turn these readings into a description are kept apart from the
// reading so that every version can be checked on any machine.
struct TWinVersionCall {
    bool Ok = false;
    uint32_t Platform = 0;
    uint32_t Major = 0;
    uint32_t Minor = 0;
    uint32_t Build = 0;     // low 16 bits are used
    std::string CSDVersion; // the service pack text
};

struct TWinVersionReadings {
    TWinVersionCall Basic;          // GetVersionExA, basic structure
    bool ExtendedAvailable = false; // GetVersionExA found by name for the extended call
    TWinVersionCall Extended;       // GetVersionExA, extended structure
    uint16_t ServicePackMajor = 0;  // from the extended structure
    uint16_t ServicePackMinor = 0;
    uint16_t SuiteMask = 0;
    uint8_t ProductType = 0;
    int MetricMediaCenter = 0;   // GetSystemMetrics(87)
    int MetricTabletPC = 0;      // GetSystemMetrics(86)
    bool Wow64Available = false; // IsWow64Process found and succeeded
    bool IsWow64 = false;
    bool ProductInfoAvailable = false; // GetProductInfo found and succeeded
    uint32_t ProductInfoType = 0;
    bool ProductNameHasR2 = false; // the registry's ProductName contains " R2"
};

// The description of a Windows version, "" when the version is not one of
// those the rules know (Windows 10 and later among them).
std::string DescribeWindowsVersion(const TWinVersionReadings& readings);

// The edition name of a GetProductInfo type, "" when the type has none.
const char* ProductInfoEditionName(uint32_t type);

// The running system's description, detected once on first use.
const std::string& OSDescription();

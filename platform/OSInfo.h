#pragma once
#include <cstdint>
#include <string>

// What the running system says about itself, as raw readings; support/
// turns them into the log's description.
namespace platform {

// What Windows reports about itself, as it reports it.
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
    // RtlGetVersion, which no compatibility setting adjusts: the version as
    // the kernel knows it.
    bool RtlAvailable = false;
    uint32_t RtlMajor = 0;
    uint32_t RtlMinor = 0;
    uint32_t RtlBuild = 0;
    uint8_t RtlProductType = 0;
};

// What os-release and uname report; a field stays empty where nothing
// could be read.
struct TUnixSystemReadings {
    std::string PrettyName; // os-release's PRETTY_NAME without its quotes
    bool UnameOk = false;
    std::string SysName, Release, Machine;
};

#ifdef _WIN32
TWinVersionReadings ReadWindowsVersion();
#else
TUnixSystemReadings ReadUnixSystem();
#endif

// The processor architecture this build runs as ("i386", "x86_64", ...).
const char* CpuArchitecture();

// The machine's name on the network, as the system gives it; "" when it
// gives none.
std::string HostName();

} // namespace platform

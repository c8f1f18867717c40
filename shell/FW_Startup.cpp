/*
 * Provides the start-up steps shared by the window, the silent run and tests: the version text,
 * the log head, a line for each unknown switch, and loading the image with its checks.
 */
#include "shell/FW_Startup.h"

#include <cstdio>

#include "platform/LocalTime.h"
#include "platform/OSInfo.h"
#include "support/FW_Bytes.h"
#include "support/FW_Log.h"
#include "support/FW_OSVersion.h"

const char* const ProgramName = "Veyra Firmware Update Tool";

std::string BuildProgramVersion(int Major, int Minor, int Release) {
    return "V" + std::to_string(Major) + "." + std::to_string(Minor) + "." +
           std::to_string(Release);
}

const std::string& ProgramVersion() {
    // Built once, on first use, from the build's version macros.
    static const std::string version =
        BuildProgramVersion(FW_VERSION_MAJOR, FW_VERSION_MINOR, FW_VERSION_PATCH);
    return version;
}

std::string FormatFirmwareVersion(uint8_t Major, uint8_t Minor) {
    char text[32];
    // The minor number is printed as two hex digits: 1 and 5 give "1.05", 1 and 0x1A give "1.1A".
    std::snprintf(text, sizeof text, "%u.%02X", static_cast<unsigned>(Major),
                  static_cast<unsigned>(Minor));
    return text;
}

void LogUnknownSwitches(const TParams& Params) {
    for (const std::string& argument : Params.UnknownSwitches)
        WriteFailure("Unknown switch: " + argument);
}

void WriteLogHead() {
    const platform::TLocalTime now = platform::NowLocal();
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", now.Year, now.Month, now.Day);
    WriteLog(date);
    WriteLog(std::string(ProgramName) + " " + ProgramVersion());
    WriteLog("OS = " + OSDescription());
    WriteLog(std::string("CPU = ") + platform::CpuArchitecture());
}

bool LoadFirmware(TFirmware& Firmware, const std::string& FileName, std::string& FirmwareName,
                  bool* Valid) {
    // Cleared first, so each early failure leaves it false.
    if (Valid)
        *Valid = false;
    if (!Firmware.LoadFromFile(FileName)) {
        WriteFailure("Unable to load FW file");
        return false;
    }
    if (!Firmware.Validate()) {
        WriteFailure("FW file is not valid");
        return false;
    }
    if (Valid)
        *Valid = true;
    // A name already set, such as one from an appended container, is kept over the image's own.
    if (FirmwareName.empty())
        FirmwareName = Firmware.GetName();
    WriteLog("FW Ver = " + FormatFirmwareVersion(Firmware.VersionMajor, Firmware.VersionMinor));
    WriteLog("FW VID = " + Hex4(Firmware.VendorID));
    for (uint16_t id : Firmware.ProductIDs)
        WriteLog("FW PID = " + Hex4(id));
    // These checks come after Valid is set and the image is logged, so a file can be valid yet
    // unusable.
    if (Firmware.FirmwareType != ftSecure) {
        WriteFailure("Invalid firmware type");
        return false;
    }
    // Nothing it could be written to: as unusable as a broken file.
    if (Firmware.ProductIDs.empty()) {
        WriteFailure("No product ID in FW file");
        return false;
    }
    return true;
}

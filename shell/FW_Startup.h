#pragma once
#include <string>

#include "shell/FW_Params.h"
#include "firmware/FW_Firmware.h"

// The steps of start-up that need no window, kept apart so that tests and the
// silent run share them with the window.

extern const char* const ProgramName; // "Veyra Firmware Update Tool"

// "V" and the numbers joined by ".".
std::string BuildProgramVersion(int Major, int Minor, int Release);
const std::string& ProgramVersion();

// The image's version as the log and window show it: 1.05 for 1 and 5.
std::string FormatFirmwareVersion(uint8_t Major, uint8_t Minor);

// The date, the program with its version, "OS = " and "CPU = ".
void WriteLogHead();

// One failure line for each switch the program does not know; the run goes
// on without it.
void LogUnknownSwitches(const TParams& Params);

// Loads and validates the image and logs what it is. FirmwareName is set from
// the image when it is still empty. True when the image can be used for an
// update (secure layout, at least one product ID).
// Valid, when given, tells whether the image loaded and validated at all.
bool LoadFirmware(TFirmware& Firmware, const std::string& FileName, std::string& FirmwareName,
                  bool* Valid = nullptr);

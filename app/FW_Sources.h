#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/FW_Params.h"

// The image comes from the command line, the program's folder, a container
// appended to the executable, or the image built into the program, in that
// order.

constexpr int ContainerMarkerSize = 16;
using TContainerMarker = std::array<uint8_t, ContainerMarkerSize>;

// The 16 bytes that announce an appended container. Kept as two tables so
// that the marker itself never stands in the program's own bytes, where the
// search would find it.
TContainerMarker BuildContainerMarker();

// Searches an open executable for the container: markers are looked for at
// every multiple of 16 up to 16 x ((size - 61440) div 16), in order. On
// success the file stands at the first byte of the image; Length, Name and
// Mode come from the container.
bool LocateAttachedFirmware(std::FILE* Executable, uint32_t& Length, std::string& Name,
                            uint8_t& Mode);

// What ChooseFirmwareFile needs from the program around it.
struct TFirmwareSources {
    std::string ProgramFolder;  // with a trailing delimiter
    std::string ExecutablePath; // the program's own file
    std::string TempFolder;     // with a trailing delimiter
    // The image built into the program; empty when there is none.
    std::function<std::vector<uint8_t>()> BuiltInImage;
};

// The state of the main window that choosing an image reads and sets.
struct TFirmwareChoice {
    std::string FileName;     // the file to load; "" when none
    std::string TempFileName; // an extracted image, deleted by the window
    std::string FirmwareName; // from an appended container
    uint8_t EscapeMode = 255;
    // "command line", "folder", "attached", "internal"; "" when none.
    std::string Source;
};

// Chooses the image and writes the search's log lines. A silent run with an
// unusable file argument gets "" and never falls back.
TFirmwareChoice ChooseFirmwareFile(const TParams& Params, const TFirmwareSources& Sources);

// Appends a container to an executable: the marker on a multiple of 16 after
// 16 zero bytes, then the header, the information record for type 1, and the
// image. False when the file cannot be written.
bool AppendContainer(const std::string& Executable, const std::vector<uint8_t>& Image,
                     uint8_t RecordType, uint8_t EscapeMode, const std::string& DisplayName);

#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shell/FW_Params.h"
#include "device/CCID_Enabler.h"
#include "firmware/FW_Container.h"

// The image comes from the command line, the program's folder, a container
// appended to the executable, or the image built into the program, in that
// order.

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
    uint8_t EscapeMode = EscapeModeByProduct;
    // "command line", "folder", "attached", "internal"; "" when none.
    std::string Source;
};

// Chooses the image and writes the search's log lines. A silent run with an
// unusable file argument gets "" and never falls back.
TFirmwareChoice ChooseFirmwareFile(const TParams& Params, const TFirmwareSources& Sources);

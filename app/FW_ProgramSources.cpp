/*
 * Fills the firmware sources from the running program: its folder and file, the temporary folder,
 * and a loader that copies the built-in image.
 */
#include "app/FW_ProgramSources.h"

#include "app/FW_DefaultFirmware.h"
#include "platform/ProgramFile.h"
#include "support/FW_Log.h"

TFirmwareSources ProgramFirmwareSources() {
    return {platform::ProgramFolder(), platform::ProgramFilePath(), TemporaryFolder(), [] {
                return std::vector<uint8_t>(FWDefaultFirmware,
                                            FWDefaultFirmware + FWDefaultFirmwareSize);
            }};
}

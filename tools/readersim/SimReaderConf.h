#pragma once
#include <string>

#include "SimScenario.h"

namespace readersim {

// Prepares Folder for a pcscd that serves a scenario's devices through the
// simulator's driver: Folder/reader.conf with one entry per device attached
// from the start, under the name it shows then, and one copy of the driver
// per entry. pcscd numbers the readers of one driver " 00 00", " 01 00", …
// and tells them apart to the driver by that number; a copy of its own
// (a link would be loaded once) gives each reader " 00 00" and a driver
// instance that serves it alone. pcscd appends " 00 00" to the name, so a
// name that ends with it loses it here and comes back as it was. False with
// a message when a name or a path cannot be written into the file, or the
// files cannot be made.
bool WriteReaderConf(const TScenario& Scenario, const std::string& DriverPath,
                     const std::string& Folder, std::string& Error);

} // namespace readersim

#pragma once
#include <string>

#include <vector>

#include "SimScenario.h"
#include "SimWorld.h"

namespace readersim {

// Prepares Folder for a pcscd that serves simulated devices through the
// simulator's driver: Folder/reader.conf with one entry per reader, under
// the name the device shows, and one copy of the driver per entry. pcscd
// numbers the readers of one driver " 00 00", " 01 00", … and tells them
// apart to the driver by that number; a copy of its own (a link would be
// loaded once) gives each reader " 00 00" and a driver instance that serves
// it alone. pcscd appends " 00 00" to the name, so a name that ends with it
// loses it here and comes back as it was. False with a message when a name
// or a path cannot be written into the file, or the files cannot be made.
// The copies are replaced: no pcscd may be using them.
bool WriteReaderConf(const std::vector<TListedReader>& Readers, const std::string& DriverPath,
                     const std::string& Folder, std::string& Error);

// The same for the readers a scenario lists when it starts, or, with a
// state folder, the readers its devices show now.
bool WriteReaderConf(const TScenario& Scenario, const std::string& StateFolder,
                     const std::string& DriverPath, const std::string& Folder, std::string& Error);

} // namespace readersim

#pragma once
#include "shell/FW_Sources.h"

// Where the running program finds its image: its own folder and file, the
// temporary folder, and the image built into its resources.
TFirmwareSources ProgramFirmwareSources();

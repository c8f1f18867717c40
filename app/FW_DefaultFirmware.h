#pragma once
#include <cstddef>

// The image built into the program, as bytes compiled in from the file the
// build names (cmake/EmbedFile.cmake writes their definition): readable
// without any toolkit, by the program with a window and by the one without.
extern const unsigned char FWDefaultFirmware[];
extern const std::size_t FWDefaultFirmwareSize;

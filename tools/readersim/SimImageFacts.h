#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/FW_Bytes.h"

// What the simulated update-mode device learns from a firmware image file.
namespace readersim {

using ::TBytes;

struct TVersion {
    int Major = 0;
    int Minor = 0;
};

// What a firmware image tells the update-mode device: the CMAC it must be
// handed and the version the reader runs once the image is in its flash.
struct TImageFacts {
    TBytes CMACBlock1;
    TBytes CMACBlock2;
    TVersion Version; // the trailer's bytes as they are: major, minor
    // The configuration records of its EEPROM part, in their order.
    std::vector<TBytes> Records;
};

// The CMAC blocks and the version of a secure-layout image file; false with
// a message when the file is not one.
bool ReadImageFacts(const std::string& Path, TImageFacts& Facts, std::string& Error);

} // namespace readersim

#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Builds firmware images of the secure layout: the flash program, the EEPROM
// part with its configuration records, and the trailer that names the image.
// Used for the placeholder image built into the program and by tests.

struct TSecureImageSpec {
    int Size = 61568;
    uint8_t VersionMajor = 1;
    uint8_t VersionMinor = 0x05;
    uint16_t VendorID = 0x3A5C;
    std::vector<uint16_t> ProductIDs = {0x5710, 0x5711};
    uint16_t ListEnd = 0xFFFF; // the value written after the product IDs
    std::vector<uint8_t> CMACBlock1 = std::vector<uint8_t>(16, 0xC1);
    std::vector<uint8_t> CMACBlock2 = std::vector<uint8_t>(16, 0xC2);
    std::vector<uint8_t> Flash;         // the flash program; erased (0xFF) where short
    std::vector<uint8_t> EepromRecords; // from the start of the EEPROM part
};

// The position of "EPROMVALID": 138 bytes before the end, as in images in use.
int SecureTrailerPos(int Size);

std::vector<uint8_t> BuildSecureImageBytes(const TSecureImageSpec& Spec);

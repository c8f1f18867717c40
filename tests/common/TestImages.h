#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/FW_Firmware.h"
#include "tools/fwimage/ImageBuilder.h"

// Builders of small, exact firmware images for tests.

// The flash byte at an offset; above 0x7F so that no tag can appear by chance.
uint8_t FlashPattern(int Offset);

// A secure-layout image whose flash holds FlashPattern unless Spec gives
// its own.
TBytes BuildSecureImage(const TSecureImageSpec& Spec = {});

struct TDfuImageSpec {
    uint8_t VersionMajor = 2;
    uint8_t VersionMinor = 0x10;
    uint16_t VendorID = 0x3A5C;
    uint16_t ProductID = 0x5700;
    std::u16string DescText = u"QDA7 DFU";
    std::u16string ProductText = u"QDA7 Adapter";
    bool GoodCrc1 = true;
    bool GoodCrc2 = true;
};

// Tag positions of the DFU layout as BuildDfuImage lays them out.
struct TDfuLayout {
    static constexpr int DfuValid = 40000;
    static constexpr int Dfu0B = 40100;
    static constexpr int Csed = 40200;
    static constexpr int Desc = 40300;
    static constexpr int Text1 = 40400;
    static constexpr int Text2 = 40500;
    static constexpr int EpromValid = FirmwareMinSize - 10;
};

TBytes BuildDfuImage(const TDfuImageSpec& Spec = {});
// Recomputes both checksums after a test has changed the image.
void FixDfuChecksums(TBytes& Image, int DfuValidPos, int EpromValidPos);

void PutTag(TBytes& Image, int Pos, const std::string& Tag);
void PutU16(TBytes& Image, int Pos, uint16_t Value);

void WriteBytesToFile(const std::string& Path, const TBytes& Bytes);
TBytes ReadBytesFromFile(const std::string& Path);
std::string ReadTextFile(const std::string& Path);

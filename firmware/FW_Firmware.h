#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/FW_Bytes.h"

enum TFirmwareType : int32_t { ftNone = 0, ftDFU = 1, ftSecure = 2 };

constexpr int FirmwareMinSize = 61440;  // 0xF000, also the DFU layout's only size
constexpr int FirmwareMaxSize = 61568;  // 0xF080
constexpr int FlashProgramSize = 57344; // 448 pages of 128 bytes
constexpr int EepromOffset = 57424;

// One firmware image: read from a file, its layout recognised and checked,
// its identifying fields exposed. Every field is read at positions taken from
// the file; an image whose trailer or text blocks would reach past the end of
// the data is not valid, and a product list that reaches the end of the data
// ends there.
class TFirmware {
public:
    TFirmware() = default;

    bool LoadFromFile(const std::string& FileName);
    // As LoadFromFile, from an image's bytes already in memory: taken over
    // when moved in, kept as they are when they are of a wrong size.
    bool LoadFromBytes(TBytes Bytes);
    bool Validate();
    std::string GetName() const;
    bool HasProductID(uint16_t ProductID) const;
    int DataSize() const { return static_cast<int>(Data.size()); }
    int FindTagFirst(std::string_view Tag) const;
    int FindTagLast(std::string_view Tag) const;

    TBytes Data;
    int32_t FirmwareType = ftNone;
    TBytes EepromData;
    int32_t LoadState = 0;
    uint8_t VersionMajor = 0;
    uint8_t VersionMinor = 0;
    std::u16string DescText;
    std::u16string ProductText;
    std::vector<uint16_t> ProductIDs;
    uint16_t VendorID = 0;
    TBytes CMACBlock1;
    TBytes CMACBlock2;

private:
    bool ParseDFUTrailer(int DescPos, int CsedPos);
    bool ParseSecureTrailer(int EpromValidPos);
    bool ReadU16(int Pos, uint16_t& Value) const;
    bool ReadTextBlock(int Pos, std::u16string& Text) const;
    void ReadProductList(int Pos);
};

// CRC-16/KERMIT over Data[First..Last]; 0 when Last < First or the range
// leaves the data.
uint16_t CalcImageCRC(int First, int Last, const TBytes& Data);

// True when the file loads, validates and is of the secure layout.
bool IsValidFirmwareFile(const std::string& FileName);

// UTF-16 to the program's 8-bit (UTF-8) texts.
std::string Utf16ToUtf8(const std::u16string& Text);

/*
 * Builds firmware images for tests. A secure image takes its flash from the spec, or a filler
 * pattern when the spec gives none. A DFU image gets its tags, IDs and text blocks at fixed
 * TDfuLayout offsets, then both CRCs are computed and, if asked, spoiled. The rest reads and
 * writes files as raw bytes.
 */
#include "tests/common/TestImages.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

uint8_t FlashPattern(int Offset) {
    // For example, offset 130 gives 130*7 + 1 = 911, whose low seven bits are 15, so the byte is
    // 0x8F; the top bit is always set.
    return static_cast<uint8_t>(0x80 | ((Offset * 7 + Offset / 128) & 0x7F));
}

void PutTag(TBytes& Image, int Pos, const std::string& Tag) {
    // at() throws std::out_of_range rather than writing past the end of the image.
    for (size_t i = 0; i < Tag.size(); ++i)
        Image.at(Pos + i) = static_cast<uint8_t>(Tag[i]);
}

void PutU16(TBytes& Image, int Pos, uint16_t Value) {
    // Low byte first: 0x5710 writes 10 then 57.
    Image.at(Pos) = static_cast<uint8_t>(Value & 0xFF);
    Image.at(Pos + 1) = static_cast<uint8_t>(Value >> 8);
}

TBytes BuildSecureImage(const TSecureImageSpec& Spec) {
    TSecureImageSpec spec = Spec;
    if (spec.Flash.empty()) {
        spec.Flash.resize(FlashProgramSize);
        for (int i = 0; i < FlashProgramSize; ++i)
            spec.Flash[i] = FlashPattern(i);
    }
    return BuildSecureImageBytes(spec);
}

namespace {

void PutTextBlock(TBytes& image, int pos, const std::u16string& text) {
    // The length byte counts the two header bytes plus two per UTF-16 unit, so the eight units of
    // "QDA7 DFU" give 18.
    image.at(pos) = static_cast<uint8_t>(2 + 2 * text.size());
    image.at(pos + 1) = 0x03;
    for (size_t i = 0; i < text.size(); ++i)
        PutU16(image, pos + 2 + 2 * static_cast<int>(i), text[i]);
}

} // namespace

void FixDfuChecksums(TBytes& Image, int DfuValidPos, int EpromValidPos) {
    // Each CRC goes into the two bytes just before its tag. The first covers the image from offset
    // 0; the second starts just past the 8-byte DFUVALID tag and its CRC. Both ranges end before
    // the CRC they fill.
    PutU16(Image, DfuValidPos - 2, CalcImageCRC(0, DfuValidPos - 3, Image));
    PutU16(Image, EpromValidPos - 2, CalcImageCRC(DfuValidPos + 8, EpromValidPos - 3, Image));
}

TBytes BuildDfuImage(const TDfuImageSpec& Spec) {
    using L = TDfuLayout;
    TBytes image(FirmwareMinSize, 0);
    for (int i = 0; i < L::DfuValid; ++i)
        image[i] = FlashPattern(i);
    PutTag(image, L::DfuValid, "DFUVALID");
    PutTag(image, L::Dfu0B, "DFU_0B");
    PutTag(image, L::Csed, "CSED");
    PutU16(image, L::Csed + 13, Spec.VendorID);
    PutU16(image, L::Csed + 15, Spec.ProductID);
    image[L::Csed + 17] = Spec.VersionMinor;
    image[L::Csed + 18] = Spec.VersionMajor;
    PutTag(image, L::Desc, "DESC");
    PutU16(image, L::Desc + 7, L::Text1);
    PutU16(image, L::Desc + 9, L::Text2);
    PutTextBlock(image, L::Text1, Spec.DescText);
    PutTextBlock(image, L::Text2, Spec.ProductText);
    PutTag(image, L::EpromValid, "EPROMVALID");
    FixDfuChecksums(image, L::DfuValid, L::EpromValid);
    // The checksums are computed first and then one bit is flipped: the low byte of the first CRC,
    // the high byte of the second.
    if (!Spec.GoodCrc1)
        image[L::DfuValid - 2] ^= 0x01;
    if (!Spec.GoodCrc2)
        image[L::EpromValid - 1] ^= 0x01;
    return image;
}

void WriteBytesToFile(const std::string& Path, const TBytes& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + Path);
}

TBytes ReadBytesFromFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    // A missing file gives an empty result instead of an error.
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadTextFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/*
 * Lays out a secure-layout firmware image in a buffer of erased (0xFF) bytes: the flash program
 * from offset 0, configuration records at the EEPROM start, and a trailer 138 bytes before the end
 * holding the EEPROM marker, two CMAC blocks, the version, the vendor and product IDs, and a
 * closing marker in the last 8 bytes. Bad sizes throw before anything is written.
 */
#include "tools/fwimage/ImageBuilder.h"

#include <stdexcept>

namespace {

constexpr int FlashSize = 57344;
constexpr int EepromStart = 57424;

void PutText(std::vector<uint8_t>& image, int pos, const char* text) {
    for (int i = 0; text[i]; ++i)
        image.at(pos + i) = static_cast<uint8_t>(text[i]);
}

void PutU16(std::vector<uint8_t>& image, int pos, uint16_t value) {
    // Low byte first, so 0x3A5C is stored as 5C 3A.
    image.at(pos) = static_cast<uint8_t>(value & 0xFF);
    image.at(pos + 1) = static_cast<uint8_t>(value >> 8);
}

} // namespace

int SecureTrailerPos(int Size) {
    return Size - 138;
}

std::vector<uint8_t> BuildSecureImageBytes(const TSecureImageSpec& Spec) {
    if (Spec.Size <= 61440 || Spec.Size > 61568 || Spec.CMACBlock1.size() != 16 ||
        Spec.CMACBlock2.size() != 16 || Spec.Flash.size() > FlashSize)
        throw std::invalid_argument("not a secure-layout image");
    std::vector<uint8_t> image(Spec.Size, 0xFF);
    std::copy(Spec.Flash.begin(), Spec.Flash.end(), image.begin());
    const int e = SecureTrailerPos(Spec.Size);
    if (EepromStart + static_cast<int>(Spec.EepromRecords.size()) > e)
        throw std::invalid_argument("configuration records overlap the trailer");
    std::copy(Spec.EepromRecords.begin(), Spec.EepromRecords.end(), image.begin() + EepromStart);
    PutText(image, e, "EPROMVALID");
    // At Size 61568, e is 61430 and t is 61440, so the product IDs start at 61504.
    const int t = e + 10;
    std::copy(Spec.CMACBlock1.begin(), Spec.CMACBlock1.end(), image.begin() + t);
    std::copy(Spec.CMACBlock2.begin(), Spec.CMACBlock2.end(), image.begin() + t + 16);
    // Minor comes before major.
    image[t + 32] = Spec.VersionMinor;
    image[t + 33] = Spec.VersionMajor;
    PutU16(image, t + 48, Spec.VendorID);
    int p = t + 64;
    for (uint16_t id : Spec.ProductIDs) {
        PutU16(image, p, id);
        p += 2;
    }
    // Written only when it fits before "SECVALID": at Size 61568 the IDs and the list end share 56
    // bytes, room for 28 values.
    if (p + 2 <= Spec.Size - 8)
        PutU16(image, p, Spec.ListEnd);
    PutText(image, Spec.Size - 8, "SECVALID");
    return image;
}

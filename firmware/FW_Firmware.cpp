/*
 * Holds one firmware image and works out which of two layouts it has. LoadFromFile or
 * LoadFromBytes must run first, because only they set LoadState to 0, and Validate requires that.
 * Validate picks the layout by size alone and finds its tags by text search. It then checks the
 * end tag or the two checksums, and hands the tag positions to a trailer parser that fills in the
 * version, vendor, product IDs and texts. LoadState ends as 0 when the image is usable, 1 for an
 * empty name or a missing file, 2 when the file could not be opened, 3 for a wrong size or layout,
 * and 4 for a checksum mismatch.
 */
#include "firmware/FW_Firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ReadFile.h"
#include "support/FW_ModelName.h"

namespace {

constexpr std::string_view TagSecValid = "SECVALID";
constexpr std::string_view TagEpromValid = "EPROMVALID";
constexpr std::string_view TagDfuValid = "DFUVALID";
constexpr std::string_view TagDfu0B = "DFU_0B";
constexpr std::string_view TagCsed = "CSED";
constexpr std::string_view TagDesc = "DESC";

// There is no bounds check, so pos plus the tag's size must stay within the data; FindTagLast and
// Validate only pass such positions.
bool Matches(const TBytes& data, int pos, std::string_view tag) {
    return std::memcmp(data.data() + pos, tag.data(), tag.size()) == 0;
}

} // namespace

bool TFirmware::LoadFromFile(const std::string& FileName) {
    FirmwareType = ftNone;
    LoadState = 1;
    if (FileName.empty())
        return false;
    TBytes bytes;
    // Every failure leaves FirmwareType at ftNone, but only a failed open or read clears Data; a
    // wrong size keeps the bytes already loaded.
    switch (platform::ReadWholeFile(FileName, FirmwareMinSize, FirmwareMaxSize, bytes)) {
    case platform::TReadFileResult::Read:
        return LoadFromBytes(std::move(bytes));
    case platform::TReadFileResult::Missing:
        return false;
    case platform::TReadFileResult::NotOpened:
        LoadState = 2;
        Data.clear();
        return false;
    case platform::TReadFileResult::WrongSize:
        LoadState = 3;
        return false;
    case platform::TReadFileResult::ReadFailed:
        break;
    }
    LoadState = 3;
    Data.clear();
    return false;
}

bool TFirmware::LoadFromBytes(TBytes Bytes) {
    FirmwareType = ftNone;
    if (Bytes.size() < static_cast<size_t>(FirmwareMinSize) ||
        Bytes.size() > static_cast<size_t>(FirmwareMaxSize)) {
        LoadState = 3;
        return false;
    }
    Data = std::move(Bytes);
    LoadState = 0;
    return true;
}

bool TFirmware::Validate() {
    FirmwareType = ftNone;
    if (Data.empty() || LoadState != 0)
        return false;
    const int n = DataSize();
    // Any size above the minimum means the secure layout and exactly the minimum means the DFU
    // layout, so a 61440-byte secure image is checked as DFU.
    if (n > FirmwareMinSize && n <= FirmwareMaxSize) {
        LoadState = 3;
        // The secure layout must end with SECVALID in its last 8 bytes, and its trailer follows
        // the last EPROMVALID.
        if (!Matches(Data, n - static_cast<int>(TagSecValid.size()), TagSecValid))
            return false;
        const int e = FindTagLast(TagEpromValid);
        if (e < 0 || !ParseSecureTrailer(e))
            return false;
        FirmwareType = ftSecure;
        LoadState = 0;
        return true;
    }
    if (n == FirmwareMinSize) {
        LoadState = 3;
        const int b = FindTagFirst(TagDfuValid);
        if (b < 0)
            return false;
        const int e = FindTagLast(TagEpromValid);
        if (e < 0 || FindTagFirst(TagDfu0B) < 0)
            return false;
        const int c = FindTagFirst(TagCsed);
        if (c < 0)
            return false;
        const int d = FindTagFirst(TagDesc);
        if (d < 0)
            return false;
        // From here a failure reports LoadState 4, except a failed trailer parse, which sets it
        // back to 3.
        LoadState = 4;
        // Each checksum is stored in the two bytes before its tag.
        if (b < 2 || e < 2)
            return false;
        // Each checksum covers the bytes up to the one before its own two little-endian bytes.
        // With DFUVALID at 1000, the first covers 0..997 and is read from 998 and 999. The second
        // starts after DFUVALID's 8 bytes.
        if (CalcImageCRC(0, b - 3, Data) != (Data[b - 2] | Data[b - 1] << 8))
            return false;
        if (CalcImageCRC(b + 8, e - 3, Data) != (Data[e - 2] | Data[e - 1] << 8))
            return false;
        if (!ParseDFUTrailer(d, c)) {
            LoadState = 3;
            return false;
        }
        FirmwareType = ftDFU;
        LoadState = 0;
        return true;
    }
    return false;
}

// Prefers the product text of a DFU trailer, then the model name for the vendor and the first
// product ID, then a fixed name.
std::string TFirmware::GetName() const {
    if (!ProductText.empty())
        return Utf16ToUtf8(ProductText);
    if (!ProductIDs.empty()) {
        std::string name;
        GetModelName(VendorID, ProductIDs.front(), name);
        return name;
    }
    return "Veyra";
}

bool TFirmware::HasProductID(uint16_t ProductID) const {
    return std::find(ProductIDs.begin(), ProductIDs.end(), ProductID) != ProductIDs.end();
}

int TFirmware::FindTagFirst(std::string_view Tag) const {
    if (Tag.empty() || Data.empty())
        return -1;
    // The position where the tag would end at the last byte is not tried.
    const std::string_view data(reinterpret_cast<const char*>(Data.data()), Data.size() - 1);
    const size_t pos = data.find(Tag);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Searches backwards from the last position where the whole tag fits, so it returns the last
// occurrence; data shorter than the tag gives -1.
int TFirmware::FindTagLast(std::string_view Tag) const {
    const int l = static_cast<int>(Tag.size());
    if (l == 0)
        return -1;
    // The first byte is checked on its own: a whole comparison at every
    // position is many times slower over an image's 60 KiB.
    for (int pos = DataSize() - l; pos >= 0; --pos)
        if (Data[pos] == static_cast<uint8_t>(Tag[0]) && Matches(Data, pos, Tag))
            return pos;
    return -1;
}

bool TFirmware::ReadU16(int Pos, uint16_t& Value) const {
    if (Pos < 0 || Pos + 2 > DataSize())
        return false;
    Value = static_cast<uint16_t>(Data[Pos] | Data[Pos + 1] << 8);
    return true;
}

bool TFirmware::ReadTextBlock(int Pos, std::u16string& Text) const {
    Text.clear();
    if (Pos < 0 || Pos >= DataSize())
        return false;
    // The first byte is the block's total length, and the UTF-16 little-endian units start two
    // bytes in. A length of 10 gives (10-2)/2 = 4 units from Pos+2 to Pos+9, and an odd 9 gives 3.
    // Below 4 the text stays empty, yet the block still counts as read.
    const int length = Data[Pos];
    if (length < 4)
        return true;
    const int units = (length - 2) / 2;
    if (Pos + 2 + units * 2 > DataSize())
        return false;
    for (int i = 0; i < units; ++i)
        Text += static_cast<char16_t>(Data[Pos + 2 + 2 * i] | Data[Pos + 3 + 2 * i] << 8);
    return true;
}

void TFirmware::ReadProductList(int Pos) {
    ProductIDs.clear();
    uint16_t id = 0;
    // Reads IDs until it meets 0x0000, 0xFFFF or the end of the data, keeping only the first
    // occurrence of each, in order.
    for (int p = Pos; ReadU16(p, id) && id != 0x0000 && id != 0xFFFF; p += 2)
        if (!HasProductID(id))
            ProductIDs.push_back(id);
}

bool TFirmware::ParseSecureTrailer(int EpromValidPos) {
    DescText.clear();
    ProductText.clear();
    // t is the first byte after the 10-byte EPROMVALID tag.
    const int t = EpromValidPos + static_cast<int>(TagEpromValid.size());
    // The fixed part of the trailer runs up to the vendor ID.
    if (t + 50 > DataSize())
        return false;
    // Two 16-byte blocks come first, then the minor version at t+32 before the major at t+33, and
    // the vendor ID at t+48. The product list at t+64 lies beyond the 50 checked bytes, so it may
    // be cut short or empty.
    CMACBlock1.assign(Data.begin() + t, Data.begin() + t + 16);
    CMACBlock2.assign(Data.begin() + t + 16, Data.begin() + t + 32);
    VersionMajor = Data[t + 33];
    VersionMinor = Data[t + 32];
    ReadU16(t + 48, VendorID);
    ReadProductList(t + 64);
    // Validate only calls this for data longer than EepromOffset, so this range is never empty.
    EepromData.assign(Data.begin() + EepromOffset, Data.end());
    return true;
}

bool TFirmware::ParseDFUTrailer(int DescPos, int CsedPos) {
    DescText.clear();
    ProductText.clear();
    uint16_t s1 = 0, s2 = 0, vendor = 0;
    // DESC+7 and DESC+9 hold the absolute positions of the description and product text blocks.
    // The vendor ID sits at CSED+13, and the test on CSED+18 keeps both version bytes in range.
    if (!ReadU16(DescPos + 7, s1) || !ReadU16(DescPos + 9, s2) || !ReadU16(CsedPos + 13, vendor) ||
        CsedPos + 18 >= DataSize())
        return false;
    if (!ReadTextBlock(s1, DescText) || !ReadTextBlock(s2, ProductText))
        return false;
    VendorID = vendor;
    ReadProductList(CsedPos + 15);
    VersionMinor = Data[CsedPos + 17];
    VersionMajor = Data[CsedPos + 18];
    return true;
}

// Works one byte per step with shifts and no table; the range is inclusive, so First equal to Last
// covers one byte.
uint16_t CalcImageCRC(int First, int Last, const TBytes& Data) {
    if (Last < First || First < 0 || Last >= static_cast<int>(Data.size()))
        return 0;
    uint16_t crc = 0;
    // Walked by pointer: the indexed loop was the hot spot of checking an image.
    const uint8_t* const end = Data.data() + Last + 1;
    for (const uint8_t* p = Data.data() + First; p != end; ++p) {
        uint8_t x = static_cast<uint8_t>(crc ^ *p);
        x = static_cast<uint8_t>(x ^ (x << 4));
        crc = static_cast<uint16_t>((crc >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4));
    }
    return crc;
}

bool IsValidFirmwareFile(const std::string& FileName) {
    TFirmware firmware;
    // DFU images may load and validate, but they do not count here.
    return firmware.LoadFromFile(FileName) && firmware.Validate() &&
           firmware.FirmwareType == ftSecure;
}

std::string Utf16ToUtf8(const std::u16string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        uint32_t c = Text[i];
        // A high and low surrogate pair becomes one code point. For example, D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. An unpaired surrogate
        // becomes U+FFFD, which is three bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

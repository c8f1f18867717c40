/*
 * Fills a reader's identity fields by querying the reader over an open connection, through escape
 * commands, attributes, a driver information request and the USB device descriptor. Identify picks
 * one of two paths. Update-mode devices get a single transmit; other readers get a fixed sequence
 * of readers in which later steps depend on fields set by earlier ones. Each path connects on its
 * own and disconnects through a guard. ReadIdentityNow repeats the ID and serial queries on an
 * existing connection without touching the stored fields.
 */
#include "pcsc/FW_SimplePCSC.h"

#include <cstdio>

namespace {

constexpr uint16_t MakerVendorID = 0x3A5C;

// Closes the connection of identification on every way out.
class TDisconnectGuard {
public:
    // Disconnect answers 0 when nothing is open, so the guard's destructor is harmless on any
    // path.
    explicit TDisconnectGuard(TPCSCReader& Reader) : reader_(Reader) {}
    ~TDisconnectGuard() { reader_.Disconnect(PCSC_LEAVE_CARD); }
    TDisconnectGuard(const TDisconnectGuard&) = delete;
    TDisconnectGuard& operator=(const TDisconnectGuard&) = delete;

private:
    TPCSCReader& reader_;
};

bool Contains(const std::string& Text, const char* Part) {
    return Text.find(Part) != std::string::npos;
}

// Characters up to 32 count as blanks; bytes of UTF-8 sequences do not.
std::string Trim(const std::string& Text) {
    // The comparison is made as unsigned, so bytes of 0x80 and above are never treated as blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t begin = 0;
    size_t end = Text.size();
    while (begin < end && blank(Text[begin]))
        ++begin;
    while (end > begin && blank(Text[end - 1]))
        --end;
    return Text.substr(begin, end - begin);
}

uint16_t Word16(const TBytes& Bytes, size_t Low) {
    // Little-endian. The caller must make sure that Low + 1 is within the vector.
    return static_cast<uint16_t>(Bytes[Low] | Bytes[Low + 1] << 8);
}

// Two decimal digits written as hexadecimal ones: 0x12 is 12.
int BcdByte(uint32_t Byte) {
    return static_cast<int>((Byte >> 4 & 0x0F) * 10 + (Byte & 0x0F));
}

// The serial number the version query's answer carries after its length
// byte, one UTF-16LE unit a character; "" when the answer is cut short.
std::string SerialOfVersionAnswer(const TBytes& Answer) {
    // Byte 9 is a length in bytes, halved into a character count, and callers guarantee at least
    // 10 bytes. For example, byte 9 = 8 gives 4 characters, taken from bytes 10, 12, 14 and 16,
    // which needs 18 bytes. The high byte of each unit is dropped.
    const size_t count = Answer[9] / 2;
    if (Answer.size() < 2 * count + 10)
        return {};
    std::string serial;
    for (size_t i = 0; i < count; ++i)
        serial += static_cast<char>(Answer[10 + 2 * i]);
    return serial;
}

} // namespace

bool TPCSCReader::Identify() {
    return IsDFU ? IdentifyDFU() : IdentifyReader();
}

bool TPCSCReader::IdentifyReader() {
    // A direct connection needs no card in the reader.
    if (Connect(PCSC_SHARE_DIRECT) != PCSC_S_SUCCESS)
        return false;
    TDisconnectGuard guard(*this);
    // Order matters. The escape query sets EscapeFailed and the IDs, which later steps test. The
    // friendly name can override the vendor name. ReadDescriptorIDs comes last because it fills
    // only IDs that are still 0 and falls back on VendorName.
    ReadIDsByEscape();
    ReadVendorName();
    ReadFriendlyName();
    ReadDriverInfo();
    ReadIFDVersion();
    ReadSerialNumber();
    ReadDescriptorIDs();
    return true;
}

bool TPCSCReader::IdentifyDFU() {
    // Shared mode, because Transmit works only on a T=0 or T=1 connection.
    if (Connect(PCSC_SHARE_SHARED) != PCSC_S_SUCCESS)
        return false;
    TDisconnectGuard guard(*this);
    ReadFriendlyName();
    TBytes answer;
    uint16_t sw = 0;
    // A failed transmit leaves ReaderKind and BootState as they were, yet still counts as
    // identified.
    if (Transmit("E0 FE 00 00 00", answer, sw) != PCSC_S_SUCCESS)
        return true;
    if (answer.size() != 17 || sw != 0x9000) {
        ReaderKind = ReaderKindNone;
        BootState = BootStateInvalid;
        return true;
    }
    VendorID = MakerVendorID;
    BootState = BootStateValid;
    // BootState is valid even when ReaderKind ends up None. IsValidUpdateMode needs both.
    if (answer[0] == 1 && answer[3] == 0) {
        ReaderKind = ReaderKindUpdateMode;
        FirmwareMajor = answer[1];
        FirmwareMinor = answer[2];
    } else {
        ReaderKind = ReaderKindNone;
    }
    return true;
}

void TPCSCReader::ReadIDsByEscape() {
    TBytes answer;
    // If the first escape fails, the reader query is not sent and EscapeFailed stays true.
    EscapeFailed = Control(PCSC_ESCAPE_FUNCTION, "12 01", answer) != PCSC_S_SUCCESS;
    if (EscapeFailed)
        return;
    if (answer.size() >= 4) {
        ProductID = Word16(answer, 0);
        VendorID = Word16(answer, 2);
    }
    char query[32];
    // The vendor ID is written as four hex digits. After a short first answer it keeps its earlier
    // value.
    std::snprintf(query, sizeof(query), "FF 70 %04X 01 03", VendorID);
    EscapeFailed = Control(PCSC_ESCAPE_FUNCTION, query, answer) != PCSC_S_SUCCESS;
    // Any other answer leaves ReaderKind unchanged.
    if (!EscapeFailed && answer.size() >= 2 && answer[0] == 7)
        ReaderKind = answer[1] == 0 ? ReaderKindQueriedZero : ReaderKindQueried;
}

void TPCSCReader::ReadVendorName() {
    // Cleared first, so a refused attribute leaves "" rather than a stale name.
    VendorName.clear();
    GetAttribString(PCSC_ATTR_VENDOR_NAME, VendorName);
}

void TPCSCReader::ReadFriendlyName() {
    GetAttribString(PCSC_ATTR_DEVICE_FRIENDLY_NAME, ProductName);
    // Falls back to the name the service lists.
    if (ProductName.empty())
        ProductName = Name;
    static const struct {
        const char* Prefix;
        const char* Vendor;
    } rules[] = {
        {"KVX Microsystems Inc.", "KVX Microsystems"},
        {"VELMORA", "Velmora"},
        {"Talvenix", "Talvenix"},
    };
    for (const auto& rule : rules) {
        const std::string prefix(rule.Prefix);
        // On a prefix match, the vendor is taken from the table and overrides the one read from
        // the attribute. The rest of the name is trimmed and becomes the product name.
        if (ProductName.compare(0, prefix.size(), prefix) == 0) {
            ProductName = Trim(ProductName.substr(prefix.size()));
            VendorName = rule.Vendor;
            return;
        }
    }
}

void TPCSCReader::ReadDriverInfo() {
    uint8_t info[12] = {};
    uint32_t length = sizeof(info);
    if (ControlRaw(PCSC_DRIVER_INFO_FUNCTION, nullptr, 0, info, length) != PCSC_S_SUCCESS)
        return;
    // A shorter answer carries no versions; the zeroed buffer would pass as 0.0.
    if (length < 8)
        return;
    // Bytes 4 to 7 hold the driver and firmware versions; a later step may overwrite the firmware
    // pair.
    DriverMajor = info[4];
    DriverMinor = info[5];
    FirmwareMajor = info[6];
    FirmwareMinor = info[7];
}

void TPCSCReader::ReadIFDVersion() {
    IFDVersion = 0;
    // The top two bytes are read as BCD, for example 0x01230000 gives firmware 1.23. A zero
    // version marks the generic driver, and the version is then asked for by escape.
    if (!GetAttribDWord(PCSC_ATTR_VENDOR_IFD_VERSION, IFDVersion))
        return;
    GenericDriver = IFDVersion == 0;
    FirmwareMajor = BcdByte(IFDVersion >> 24);
    FirmwareMinor = BcdByte(IFDVersion >> 16 & 0xFF);
    if (GenericDriver && !EscapeFailed)
        ReadVersionByEscape();
}

void TPCSCReader::ReadSerialNumber() {
    SerialNumber.clear();
    GetAttribString(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, SerialNumber);
    // The escape fallback also overwrites the firmware version.
    if (SerialNumber.empty())
        ReadVersionByEscape();
}

void TPCSCReader::ReadVersionByEscape() {
    // Cleared first, so a failed or short escape leaves the serial number "".
    SerialNumber.clear();
    TBytes answer;
    if (Control(PCSC_ESCAPE_FUNCTION, "1E", answer) != PCSC_S_SUCCESS || answer.size() < 10)
        return;
    FirmwareMajor = answer[0];
    FirmwareMinor = answer[1];
    SerialNumber = SerialOfVersionAnswer(answer);
}

bool TPCSCReader::ReadIdentityNow(TReaderId& Id) {
    // Starts from the stored identity; only the IDs and the serial number are read again, and only
    // into Id.
    Id = TReaderId::Of(*this);
    if (!Connected())
        return false;
    TBytes answer;
    if (Control(PCSC_ESCAPE_FUNCTION, "12 01", answer) == PCSC_S_SUCCESS && answer.size() >= 4) {
        Id.ProductID = Word16(answer, 0);
        Id.VendorID = Word16(answer, 2);
    }
    GetAttribString(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, Id.Serial);
    // answer is reused from the first escape, so it is refilled before it is read.
    if (Id.Serial.empty() && Control(PCSC_ESCAPE_FUNCTION, "1E", answer) == PCSC_S_SUCCESS &&
        answer.size() >= 10)
        Id.Serial = SerialOfVersionAnswer(answer);
    return true;
}

void TPCSCReader::ReadDescriptorIDs() {
    // The descriptor is requested only when one of the two IDs is still unknown.
    if (ProductID != 0 && VendorID != 0)
        return;
    // Readers whose names contain these three model strings skip the descriptor request and the
    // name-based fallbacks.
    if (Contains(Name, "TLMx60") || Contains(Name, "TLM560") || Contains(Name, "TCX18"))
        return;
    uint8_t descriptor[18] = {0x00, 0x00, 0x01, 0x00};
    uint32_t length = sizeof(descriptor);
    const uint32_t rc =
        Raw->SCardControl(CardHandle, PCSC_IOCTL_DEVICE_DESCRIPTOR, descriptor, sizeof(descriptor),
                          descriptor, sizeof(descriptor), &length);
    // An answer too short to hold the IDs counts as none.
    if (rc == PCSC_S_SUCCESS && length >= 12) {
        // The USB device descriptor holds idVendor at offset 8 and idProduct at offset 10, both
        // little-endian.
        VendorID = static_cast<uint16_t>(descriptor[8] | descriptor[9] << 8);
        ProductID = static_cast<uint16_t>(descriptor[10] | descriptor[11] << 8);
        return;
    }
    // Without a descriptor, the IDs are guessed from the listed name and the vendor name; fields
    // with no match keep their values.
    ProductIDFromName();
    VendorIDFromVendorName();
}

void TPCSCReader::ProductIDFromName() {
    static const struct {
        const char* Text;
        uint16_t ProductID;
    } models[] = {
        {"KORAL 5100 R", 0x5810}, {"KORAL 5100 F", 0x5710}, {"KORAL 5300 F", 0x5711},
        {"KORAL 5300 R", 0x5811}, {"KORAL 5310 R", 0x5812}, {"KORAL 7100 F", 0x5720},
        {"KORAL 7110 F", 0x5721}, {"KORAL 5090 F", 0x5750},
    };
    for (const auto& model : models) {
        // Substring match on the listed name; the first entry in table order wins.
        if (Contains(Name, model.Text)) {
            ProductID = model.ProductID;
            return;
        }
    }
}

void TPCSCReader::VendorIDFromVendorName() {
    // Compared in lowercase, so the vendor name's case does not matter.
    const std::string vendor = AsciiLower(VendorName);
    if (Contains(vendor, "talvenix") || Contains(vendor, "kvx microsystems"))
        VendorID = MakerVendorID;
}

bool TPCSCReader::HasOwnConfiguration() {
    // Only readers with this marker in their listed name are asked. On success the direct
    // connection stays open.
    if (!Contains(Name, "iPassmere"))
        return false;
    if (Connect(PCSC_SHARE_DIRECT) != PCSC_S_SUCCESS)
        return false;
    TBytes answer;
    if (Control(PCSC_ESCAPE_FUNCTION, "A3 03", answer) != PCSC_S_SUCCESS || answer.size() != 18)
        return false;
    // True unless bytes 16 and 17 hold exactly this pair and byte 13 is 0.
    return answer[16] != 0x14 || answer[17] != 0x57 || answer[13] != 0;
}

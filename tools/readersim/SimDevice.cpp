#include "SimDevice.h"

#include "SimCodes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace readersim {

namespace {

// Answer of a card, or of an update-mode device, to an instruction it does
// not know: "instruction not supported".
const TBytes kInsNotSupported = {0x6D, 0x00};

bool StartsWith(const TBytes& bytes, const TBytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

TBytes TextBytes(const std::string& text) {
    // Text attributes end with their 0, as both services deliver them.
    TBytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

uint8_t Low(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
uint8_t High(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}
uint8_t Byte(int v) {
    return static_cast<uint8_t>(v & 0xFF);
}

// Two decimal digits per byte, as USB's bcdDevice carries a version.
uint16_t Bcd(const TVersion& v) {
    auto two = [](int n) { return static_cast<uint16_t>((n / 10 % 10) << 4 | n % 10); };
    return static_cast<uint16_t>(two(v.Major) << 8 | two(v.Minor));
}

} // namespace

TBytes BootloaderAnswer(const TBootloader& b) {
    if (b.Raw)
        return *b.Raw;
    TBytes answer(b.Length, 0x00);
    const uint8_t record[] = {b.Type, Byte(b.Version.Major), Byte(b.Version.Minor), b.Byte3};
    for (size_t i = 0; i < answer.size() && i < sizeof(record); ++i)
        answer[i] = record[i];
    answer.push_back(static_cast<uint8_t>(b.SW >> 8));
    answer.push_back(static_cast<uint8_t>(b.SW & 0xFF));
    return answer;
}

bool DriverOptionAllowsEscape(const std::string& text) {
    const auto key = text.find("<key>ifdDriverOptions</key>");
    if (key == std::string::npos)
        return false;
    const auto open = text.find("<string>", key);
    if (open == std::string::npos)
        return false;
    const auto start = open + 8;
    const auto close = text.find("</string>", start);
    if (close == std::string::npos)
        return false;
    const std::string value = text.substr(start, close - start);
    char* end = nullptr;
    const unsigned long options = std::strtoul(value.c_str(), &end, 0);
    if (end == value.c_str())
        return false;
    return (options & 0x0001) != 0;
}

TSimDevice::TSimDevice(const TDeviceConfig& Config)
    : config_(Config), mode_(Config.StartMode), ruleMatches_(Config.Rules.size(), 0) {}

void TSimDevice::Advance(uint64_t Now) {
    const bool attached = Now >= config_.AttachMs && (!config_.DetachMs || Now < *config_.DetachMs);
    if (attached != attached_)
        SetAttached(attached, attached ? config_.AttachMs : *config_.DetachMs);
}

void TSimDevice::SetAttached(bool Attached, uint64_t Since) {
    attached_ = Attached;
    ++session_;
    visibleSince_ = Since;
}

const std::string& TSimDevice::Name() const {
    return mode_ == TMode::Update ? config_.Update->Name : config_.Name;
}

bool TSimDevice::CardPresent() const {
    // The update-mode device always shows its boot loader as a card.
    return mode_ == TMode::Update || config_.CardPresent;
}

const TBytes& TSimDevice::Atr() const {
    return mode_ == TMode::Update ? config_.Update->Atr : config_.Atr;
}

uint32_t TSimDevice::Protocol() const {
    return mode_ == TMode::Update ? config_.Update->Protocol : config_.Protocol;
}

const TTextAttribute& TSimDevice::FriendlyName() const {
    return mode_ == TMode::Update ? config_.Update->FriendlyName : config_.FriendlyName;
}

bool TSimDevice::EscapeAccepted(uint64_t Now) const {
    const TEscapeGate& gate = config_.Escape;
    if (!gate.Refused)
        return true;
    if (gate.UntilMs && Now >= *gate.UntilMs)
        return true;
    if (!gate.UntilFile.empty()) {
        std::error_code error;
        if (std::filesystem::exists(gate.UntilFile, error))
            return true;
    }
    if (!gate.UntilDriverOption.empty()) {
        // An Info.plist is a few kilobytes; a scenario naming something
        // endless must not hang the reader.
        std::ifstream file(gate.UntilDriverOption, std::ios::binary);
        std::string text(1 << 20, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(file.gcount()));
        if (DriverOptionAllowsEscape(text))
            return true;
    }
    return false;
}

const TAnswer* TSimDevice::Rule(TRule::TOp Op, uint32_t Code, const TBytes& Request) {
    for (size_t i = 0; i < config_.Rules.size(); ++i) {
        const TRule& rule = config_.Rules[i];
        if (rule.Op != Op || (rule.Code && *rule.Code != Code) ||
            (rule.Mode && *rule.Mode != mode_))
            continue;
        if (rule.Exact ? Request != rule.Request : !StartsWith(Request, rule.Request))
            continue;
        const uint32_t match = ++ruleMatches_[i];
        if (match <= rule.After)
            continue;
        if (rule.Times && match - rule.After > *rule.Times)
            continue;
        return &rule.Answer;
    }
    return nullptr;
}

uint32_t TSimDevice::Control(uint32_t Code, const TBytes& In, TBytes& Out, uint64_t Now) {
    Out.clear();
    // A driver that refuses escapes does so before the device sees them.
    if (Code == kEscapeCode && !EscapeAccepted(Now))
        return config_.EscapeError;
    if (const TAnswer* answer = Rule(TRule::TOp::Control, Code, In)) {
        if (answer->Error)
            return *answer->Error;
        Out = answer->Data;
        return kSuccess;
    }
    if (Code == kEscapeCode)
        return Escape(In, Out);
    if (mode_ == TMode::Normal && Code == kDriverInfoCode && config_.DriverVersion) {
        Out = TBytes(12, 0x00);
        Out[4] = Byte(config_.DriverVersion->Major);
        Out[5] = Byte(config_.DriverVersion->Minor);
        Out[6] = Byte(config_.DriverFirmware.Major);
        Out[7] = Byte(config_.DriverFirmware.Minor);
        return kSuccess;
    }
    if (mode_ == TMode::Normal && Code == kDescriptorCode && config_.Descriptor) {
        const uint16_t vid = config_.VendorID;
        const uint16_t pid = config_.ProductID;
        const uint16_t rev = Bcd(config_.Firmware);
        // A full-speed USB 2.0 device descriptor of a CCID reader.
        Out = {0x12,      0x01,     0x00,      0x02,     0x00,      0x00, 0x00, 0x40, Low(vid),
               High(vid), Low(pid), High(pid), Low(rev), High(rev), 0x01, 0x02, 0x03, 0x01};
        return kSuccess;
    }
    return kUnknownControl;
}

uint32_t TSimDevice::Escape(const TBytes& In, TBytes& Out) const {
    if (mode_ == TMode::Normal) {
        if (In == TBytes{0x12, 0x01}) {
            Out = {Low(config_.ProductID), High(config_.ProductID), Low(config_.VendorID),
                   High(config_.VendorID)};
            return kSuccess;
        }
        if (In.size() == 6 && In[0] == 0xFF && In[1] == 0x70 && In[4] == 0x01 && In[5] == 0x03) {
            Out = config_.ReaderQuery;
            return kSuccess;
        }
        if (In == TBytes{0x1E}) {
            // Versions, seven bytes the program does not read, the serial's
            // length in bytes, the serial in UTF-16LE.
            Out = TBytes(10, 0x00);
            Out[0] = Byte(config_.Firmware.Major);
            Out[1] = Byte(config_.Firmware.Minor);
            Out[9] = static_cast<uint8_t>(config_.Serial.size() * 2);
            for (char c : config_.Serial) {
                Out.push_back(static_cast<uint8_t>(c));
                Out.push_back(0x00);
            }
            return kSuccess;
        }
        if (In == TBytes{0xA3, 0x03} && config_.ConfigQuery) {
            Out = *config_.ConfigQuery;
            return kSuccess;
        }
    }
    // The reader rejects what it does not know; its driver reports a failed
    // exchange.
    return kNotTransacted;
}

uint32_t TSimDevice::Transmit(const TBytes& Apdu, TBytes& Out, uint64_t /*Now*/) {
    Out.clear();
    if (const TAnswer* answer = Rule(TRule::TOp::Transmit, 0, Apdu)) {
        if (answer->Error)
            return *answer->Error;
        Out = answer->Data;
        return kSuccess;
    }
    if (mode_ == TMode::Update && Apdu == TBytes{0xE0, 0xFE, 0x00, 0x00, 0x00}) {
        const TBootloader& b = config_.Update->Bootloader;
        if (b.Error)
            return *b.Error;
        Out = BootloaderAnswer(b);
        return kSuccess;
    }
    Out = kInsNotSupported;
    return kSuccess;
}

uint32_t TSimDevice::Attribute(uint32_t Id, TBytes& Out, uint64_t /*Now*/) {
    Out.clear();
    if (const TAnswer* answer = Rule(TRule::TOp::Attribute, Id, {})) {
        if (answer->Error)
            return *answer->Error;
        Out = answer->Data;
        return kSuccess;
    }
    auto text = [&](const TTextAttribute& attribute) {
        switch (attribute.Kind) {
        case TTextAttribute::TKind::ReaderName:
            Out = TextBytes(Name());
            return kSuccess;
        case TTextAttribute::TKind::Text:
            Out = TextBytes(attribute.Text);
            return kSuccess;
        case TTextAttribute::TKind::Refused:
            break;
        }
        return kUnsupportedFeature;
    };
    if (Id == kAttrFriendlyName)
        return text(FriendlyName());
    if (Id == kAttrAtrString) {
        if (!CardPresent())
            return kNoSmartcard;
        Out = Atr();
        return kSuccess;
    }
    if (mode_ == TMode::Normal) {
        if (Id == kAttrVendorName)
            return text(config_.VendorName);
        if (Id == kAttrIfdSerial)
            return text(config_.SerialAttribute);
        if (Id == kAttrIfdVersion && config_.IfdVersion) {
            const uint32_t v = *config_.IfdVersion;
            // A DWORD in the machine's byte order, as the services hand it out.
            Out = {Byte(static_cast<int>(v)), Byte(static_cast<int>(v >> 8)),
                   Byte(static_cast<int>(v >> 16)), Byte(static_cast<int>(v >> 24))};
            return kSuccess;
        }
    }
    return kUnsupportedFeature;
}

} // namespace readersim

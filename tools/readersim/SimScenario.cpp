#include "SimScenario.h"

#include "SimCodes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>

namespace readersim {

using json = nlohmann::json;

namespace {

// Default answers of a card and of an update-mode device: T=1 only, or T=0
// only, with no historical bytes.
const TBytes kAtrT1 = {0x3B, 0x80, 0x01, 0x81};
const TBytes kAtrT0 = {0x3B, 0x00};

const struct {
    const char* Name;
    uint32_t Code;
} kCodeNames[] = {
    {"SCARD_S_SUCCESS", kSuccess},
    {"SCARD_F_INTERNAL_ERROR", kInternalError},
    {"SCARD_E_CANCELLED", kCancelled},
    {"SCARD_E_INVALID_HANDLE", kInvalidHandle},
    {"SCARD_E_INVALID_PARAMETER", kInvalidParameter},
    {"SCARD_E_NO_MEMORY", kNoMemory},
    {"SCARD_E_INSUFFICIENT_BUFFER", kInsufficientBuffer},
    {"SCARD_E_UNKNOWN_READER", kUnknownReader},
    {"SCARD_E_TIMEOUT", kTimeout},
    {"SCARD_E_SHARING_VIOLATION", kSharingViolation},
    {"SCARD_E_NO_SMARTCARD", kNoSmartcard},
    {"SCARD_E_PROTO_MISMATCH", kProtoMismatch},
    {"SCARD_E_INVALID_VALUE", kInvalidValue},
    {"SCARD_F_COMM_ERROR", kCommError},
    {"SCARD_E_NOT_TRANSACTED", kNotTransacted},
    {"SCARD_E_READER_UNAVAILABLE", kReaderUnavailable},
    {"SCARD_E_NO_SERVICE", kNoService},
    {"SCARD_E_SERVICE_STOPPED", kServiceStopped},
    {"SCARD_E_UNSUPPORTED_FEATURE", kUnsupportedFeature},
    {"SCARD_E_NO_READERS_AVAILABLE", kNoReadersAvailable},
    {"SCARD_W_REMOVED_CARD", kRemovedCard},
    {"ERROR_INVALID_FUNCTION", kWinInvalidFunction},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Collects the first error with the place it was found; every reader below
// returns false once an error is recorded, so the first one is what is shown.
class TChecker {
public:
    bool Fail(const std::string& where, const std::string& what) {
        if (error_.empty())
            error_ = where + ": " + what;
        return false;
    }
    const std::string& Error() const { return error_; }

    bool Keys(const json& value, const std::string& where,
              std::initializer_list<const char*> known) {
        if (!value.is_object())
            return Fail(where, "expected an object");
        for (auto it = value.begin(); it != value.end(); ++it) {
            bool found = false;
            for (const char* key : known)
                found = found || it.key() == key;
            if (!found)
                return Fail(where, "unknown key \"" + it.key() + "\"");
        }
        return true;
    }

    bool Bool(const json& value, const std::string& where, bool& out) {
        if (!value.is_boolean())
            return Fail(where, "expected true or false");
        out = value.get<bool>();
        return true;
    }

    bool String(const json& value, const std::string& where, std::string& out) {
        if (!value.is_string())
            return Fail(where, "expected a string");
        out = value.get<std::string>();
        return true;
    }

    // A number, or a hexadecimal string with or without "0x": IDs and codes
    // are read either way.
    static bool IsUnsigned(const json& value, uint64_t& out) {
        if (value.is_number_unsigned()) {
            out = value.get<uint64_t>();
            return true;
        }
        if (!value.is_string())
            return false;
        std::string text = value.get<std::string>();
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            text = text.substr(2);
        if (text.empty() || text.size() > 16)
            return false;
        out = 0;
        for (char c : text) {
            const int digit = HexDigit(c);
            if (digit < 0)
                return false;
            out = out * 16 + static_cast<uint64_t>(digit);
        }
        return true;
    }

    bool Unsigned(const json& value, const std::string& where, uint64_t max, uint64_t& out) {
        if (!IsUnsigned(value, out))
            return Fail(where, "expected a number or a hexadecimal string");
        if (out > max)
            return Fail(where, "value out of range (at most " + std::to_string(max) + ")");
        return true;
    }

    bool Count(const json& value, const std::string& where, uint32_t& out) {
        if (!value.is_number_unsigned() || value.get<uint64_t>() > 0xFFFFFFFF)
            return Fail(where, "expected a whole number, 0 or more");
        out = static_cast<uint32_t>(value.get<uint64_t>());
        return true;
    }

    bool Milliseconds(const json& value, const std::string& where, uint64_t& out) {
        if (!value.is_number_unsigned())
            return Fail(where, "expected a whole number of milliseconds, 0 or more");
        out = value.get<uint64_t>();
        // Far beyond any test, and small enough that sums never overflow.
        if (out > (uint64_t(1) << 40))
            return Fail(where, "value out of range");
        return true;
    }

    bool Id(const json& value, const std::string& where, uint16_t& out) {
        uint64_t v = 0;
        if (!Unsigned(value, where, 0xFFFF, v))
            return false;
        out = static_cast<uint16_t>(v);
        return true;
    }

    bool Code(const json& value, const std::string& where, uint32_t& out) {
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            for (const auto& entry : kCodeNames) {
                if (text == entry.Name) {
                    out = entry.Code;
                    return true;
                }
            }
        }
        uint64_t v = 0;
        if (!IsUnsigned(value, v) || v > 0xFFFFFFFF)
            return Fail(where, "expected a status code (number, hexadecimal string or "
                               "SCARD_ name)");
        out = static_cast<uint32_t>(v);
        return true;
    }

    bool Version(const json& value, const std::string& where, TVersion& out) {
        std::string text;
        if (!String(value, where, text) || !ParseVersion(text, out))
            return Fail(where, "expected a version \"major.minor\" (decimal, 0-255 each)");
        return true;
    }

    bool Hex(const json& value, const std::string& where, TBytes& out) {
        std::string text;
        if (!String(value, where, text) || !ParseHex(text, out))
            return Fail(where, "expected bytes in hexadecimal, like \"90 00\"");
        return true;
    }

    bool Text(const json& value, const std::string& where, TTextAttribute& out) {
        if (value.is_null()) {
            out.Kind = TTextAttribute::TKind::Refused;
            return true;
        }
        if (!String(value, where, out.Text))
            return Fail(where, "expected a string or null");
        out.Kind = TTextAttribute::TKind::Text;
        return true;
    }

    bool Protocol(const json& value, const std::string& where, uint32_t& out) {
        std::string text;
        if (value.is_string())
            text = value.get<std::string>();
        if (text == "T0")
            out = kProtocolT0;
        else if (text == "T1")
            out = kProtocolT1;
        else
            return Fail(where, "expected \"T0\" or \"T1\"");
        return true;
    }

    bool Mode(const json& value, const std::string& where, TMode& out) {
        std::string text;
        if (value.is_string())
            text = value.get<std::string>();
        if (text == "normal")
            out = TMode::Normal;
        else if (text == "update")
            out = TMode::Update;
        else
            return Fail(where, "expected \"normal\" or \"update\"");
        return true;
    }

private:
    std::string error_;
};

bool ReadEscapeGate(TChecker& c, const json& value, const std::string& where, TEscapeGate& out) {
    if (value.is_boolean()) {
        out.Refused = value.get<bool>();
        return true;
    }
    if (!value.is_object())
        return c.Fail(where, "expected true, false or an object with until_ms, until_file or "
                             "until_driver_option");
    if (!c.Keys(value, where, {"until_ms", "until_file", "until_driver_option"}))
        return false;
    if (value.empty())
        return c.Fail(where, "names no condition");
    out.Refused = true;
    if (value.contains("until_ms")) {
        uint64_t ms = 0;
        if (!c.Milliseconds(value["until_ms"], where + ".until_ms", ms))
            return false;
        out.UntilMs = ms;
    }
    if (value.contains("until_file") &&
        !c.String(value["until_file"], where + ".until_file", out.UntilFile))
        return false;
    if (value.contains("until_driver_option") &&
        !c.String(value["until_driver_option"], where + ".until_driver_option",
                  out.UntilDriverOption))
        return false;
    return true;
}

bool ReadAnswer(TChecker& c, const json& value, const std::string& where, TAnswer& out) {
    const bool hasAnswer = value.contains("answer");
    const bool hasError = value.contains("error");
    if (hasAnswer == hasError)
        return c.Fail(where, "needs exactly one of \"answer\" and \"error\"");
    if (hasAnswer)
        return c.Hex(value["answer"], where + ".answer", out.Data);
    uint32_t code = 0;
    if (!c.Code(value["error"], where + ".error", code))
        return false;
    if (code == kSuccess)
        return c.Fail(where + ".error", "a failure needs a code other than 0");
    out.Error = code;
    return true;
}

bool ReadRule(TChecker& c, const json& value, const std::string& where, TRule& out) {
    if (!c.Keys(value, where,
                {"op", "control", "attribute", "share", "request", "exact", "mode", "after",
                 "times", "answer", "error"}))
        return false;
    std::string op;
    if (!value.contains("op"))
        return c.Fail(where, "needs \"op\"");
    if (!c.String(value["op"], where + ".op", op))
        return false;
    if (op == "control")
        out.Op = TRule::TOp::Control;
    else if (op == "transmit")
        out.Op = TRule::TOp::Transmit;
    else if (op == "attribute")
        out.Op = TRule::TOp::Attribute;
    else if (op == "connect")
        out.Op = TRule::TOp::Connect;
    else
        return c.Fail(where + ".op",
                      "expected \"control\", \"transmit\", \"attribute\" or \"connect\"");

    if (value.contains("control")) {
        if (out.Op != TRule::TOp::Control)
            return c.Fail(where + ".control", "only for op \"control\"");
        const json& control = value["control"];
        const std::string name = control.is_string() ? control.get<std::string>() : "";
        if (name == "escape")
            out.Code = kEscapeCode;
        else if (name == "driver_info")
            out.Code = kDriverInfoCode;
        else if (name == "descriptor")
            out.Code = kDescriptorCode;
        else {
            uint32_t code = 0;
            if (!c.Code(control, where + ".control", code))
                return false;
            out.Code = code;
        }
    }
    if (value.contains("attribute")) {
        if (out.Op != TRule::TOp::Attribute)
            return c.Fail(where + ".attribute", "only for op \"attribute\"");
        uint32_t id = 0;
        if (!c.Code(value["attribute"], where + ".attribute", id))
            return false;
        out.Code = id;
    }
    if (value.contains("share")) {
        if (out.Op != TRule::TOp::Connect)
            return c.Fail(where + ".share", "only for op \"connect\"");
        const json& share = value["share"];
        const std::string name = share.is_string() ? share.get<std::string>() : "";
        if (name == "exclusive")
            out.Code = 1;
        else if (name == "shared")
            out.Code = 2;
        else if (name == "direct")
            out.Code = 3;
        else
            return c.Fail(where + ".share", "expected \"exclusive\", \"shared\" or \"direct\"");
    }
    if (value.contains("request")) {
        if (out.Op == TRule::TOp::Attribute || out.Op == TRule::TOp::Connect)
            return c.Fail(where + ".request", "only for op \"control\" or \"transmit\"");
        if (!c.Hex(value["request"], where + ".request", out.Request))
            return false;
    }
    if (value.contains("exact") && !c.Bool(value["exact"], where + ".exact", out.Exact))
        return false;
    if (value.contains("mode")) {
        TMode mode = TMode::Normal;
        if (!c.Mode(value["mode"], where + ".mode", mode))
            return false;
        out.Mode = mode;
    }
    if (value.contains("after") && !c.Count(value["after"], where + ".after", out.After))
        return false;
    if (value.contains("times")) {
        uint32_t times = 0;
        if (!c.Count(value["times"], where + ".times", times))
            return false;
        out.Times = times;
    }
    if (!ReadAnswer(c, value, where, out.Answer))
        return false;
    if (out.Op == TRule::TOp::Connect && !out.Answer.Error)
        return c.Fail(where, "a connection can only be refused: give \"error\"");
    return true;
}

bool ReadBootloader(TChecker& c, const json& value, const std::string& where, TBootloader& out) {
    if (!c.Keys(value, where, {"type", "version", "byte3", "length", "sw", "answer", "error"}))
        return false;
    uint64_t n = 0;
    if (value.contains("type")) {
        if (!c.Unsigned(value["type"], where + ".type", 0xFF, n))
            return false;
        out.Type = static_cast<uint8_t>(n);
    }
    if (value.contains("version") && !c.Version(value["version"], where + ".version", out.Version))
        return false;
    if (value.contains("byte3")) {
        if (!c.Unsigned(value["byte3"], where + ".byte3", 0xFF, n))
            return false;
        out.Byte3 = static_cast<uint8_t>(n);
    }
    if (value.contains("length")) {
        // An APDU answer carries at most 256 data bytes.
        if (!c.Count(value["length"], where + ".length", out.Length))
            return false;
        if (out.Length > 256)
            return c.Fail(where + ".length", "at most 256");
    }
    if (value.contains("sw")) {
        TBytes sw;
        if (!c.Hex(value["sw"], where + ".sw", sw))
            return false;
        if (sw.size() != 2)
            return c.Fail(where + ".sw", "expected two bytes, like \"90 00\"");
        out.SW = static_cast<uint16_t>(sw[0] << 8 | sw[1]);
    }
    if (value.contains("answer")) {
        TBytes raw;
        if (!c.Hex(value["answer"], where + ".answer", raw))
            return false;
        out.Raw = raw;
    }
    if (value.contains("error")) {
        uint32_t code = 0;
        if (!c.Code(value["error"], where + ".error", code))
            return false;
        if (code == kSuccess)
            return c.Fail(where + ".error", "a failure needs a code other than 0");
        out.Error = code;
    }
    if (out.Raw && out.Error)
        return c.Fail(where, "\"answer\" and \"error\" exclude each other");
    return true;
}

// A delay in ms, or null for "never".
bool ReadDelay(TChecker& c, const json& value, const std::string& where,
               std::optional<uint64_t>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    uint64_t ms = 0;
    if (!c.Milliseconds(value, where, ms))
        return false;
    out = ms;
    return true;
}

bool ReadUpdateFace(TChecker& c, const json& value, const std::string& where, TUpdateFace& out) {
    if (!c.Keys(value, where,
                {"name", "friendly_name", "bootloader", "atr", "protocol", "appear_ms", "return_ms",
                 "return_name", "return_firmware", "image", "cmac", "cmac_error_sw", "flash_file"}))
        return false;
    if (!value.contains("name"))
        return c.Fail(where, "needs \"name\"");
    if (!c.String(value["name"], where + ".name", out.Name))
        return false;
    if (out.Name.empty())
        return c.Fail(where + ".name", "must not be empty");
    if (value.contains("friendly_name") &&
        !c.Text(value["friendly_name"], where + ".friendly_name", out.FriendlyName))
        return false;
    if (value.contains("bootloader") &&
        !ReadBootloader(c, value["bootloader"], where + ".bootloader", out.Bootloader))
        return false;
    if (value.contains("protocol") &&
        !c.Protocol(value["protocol"], where + ".protocol", out.Protocol))
        return false;
    out.Atr = out.Protocol == kProtocolT0 ? kAtrT0 : kAtrT1;
    if (value.contains("atr") && !c.Hex(value["atr"], where + ".atr", out.Atr))
        return false;

    if (value.contains("appear_ms") &&
        !ReadDelay(c, value["appear_ms"], where + ".appear_ms", out.AppearMs))
        return false;
    if (value.contains("return_ms") &&
        !ReadDelay(c, value["return_ms"], where + ".return_ms", out.ReturnMs))
        return false;
    if (value.contains("return_name")) {
        if (!c.String(value["return_name"], where + ".return_name", out.ReturnName))
            return false;
        if (out.ReturnName.empty())
            return c.Fail(where + ".return_name", "must not be empty");
    }
    if (value.contains("return_firmware")) {
        TVersion version;
        if (!c.Version(value["return_firmware"], where + ".return_firmware", version))
            return false;
        out.ReturnFirmware = version;
    }
    if (value.contains("image")) {
        std::string path;
        if (!c.String(value["image"], where + ".image", path))
            return false;
        TImageFacts facts;
        std::string error;
        if (!ReadImageFacts(path, facts, error))
            return c.Fail(where + ".image", error);
        out.Image = facts;
    }
    if (value.contains("cmac")) {
        TBytes cmac;
        if (!c.Hex(value["cmac"], where + ".cmac", cmac))
            return false;
        if (cmac.size() != 32)
            return c.Fail(where + ".cmac", "expected 32 bytes");
        out.Cmac = cmac;
    }
    if (value.contains("cmac_error_sw")) {
        TBytes sw;
        if (!c.Hex(value["cmac_error_sw"], where + ".cmac_error_sw", sw))
            return false;
        if (sw.size() != 2)
            return c.Fail(where + ".cmac_error_sw", "expected two bytes, like \"65 81\"");
        out.CmacErrorSW = static_cast<uint16_t>(sw[0] << 8 | sw[1]);
    }
    if (value.contains("flash_file") &&
        !c.String(value["flash_file"], where + ".flash_file", out.FlashFile))
        return false;
    return true;
}

// The firmware version as the IFD version attribute carries it: each part's
// decimal digits as nibbles, 2.10 as 0x02100000.
uint32_t IfdVersionOf(const TVersion& v) {
    auto bcd = [](int n) { return static_cast<uint32_t>((n / 10 % 10) << 4 | n % 10); };
    return bcd(v.Major) << 24 | bcd(v.Minor) << 16;
}

bool ReadDevice(TChecker& c, const json& value, const std::string& where, TDeviceConfig& out) {
    if (!c.Keys(value, where,
                {"name",
                 "mode",
                 "update",
                 "vendor_id",
                 "product_id",
                 "serial",
                 "firmware",
                 "generic_driver",
                 "driver_version",
                 "driver_firmware",
                 "descriptor",
                 "ifd_version",
                 "vendor_name",
                 "serial_attribute",
                 "friendly_name",
                 "escape_refused",
                 "escape_error",
                 "reader_query",
                 "config_query",
                 "card_present",
                 "atr",
                 "protocol",
                 "attach_ms",
                 "detach_ms",
                 "rules",
                 "records_file"}))
        return false;

    if (value.contains("name")) {
        if (!c.String(value["name"], where + ".name", out.Name))
            return false;
        if (out.Name.empty())
            return c.Fail(where + ".name", "must not be empty");
    }
    if (value.contains("mode") && !c.Mode(value["mode"], where + ".mode", out.StartMode))
        return false;
    if (value.contains("update")) {
        TUpdateFace face;
        if (!ReadUpdateFace(c, value["update"], where + ".update", face))
            return false;
        out.Update = face;
    }
    if (out.StartMode == TMode::Normal && out.Name.empty())
        return c.Fail(where, "needs \"name\" (the reader's name in normal mode)");
    if (out.StartMode == TMode::Update && !out.Update)
        return c.Fail(where, "starts in update mode but has no \"update\" object");

    if (value.contains("vendor_id") &&
        !c.Id(value["vendor_id"], where + ".vendor_id", out.VendorID))
        return false;
    if (value.contains("product_id") &&
        !c.Id(value["product_id"], where + ".product_id", out.ProductID))
        return false;
    if (value.contains("serial") && !c.String(value["serial"], where + ".serial", out.Serial))
        return false;
    // The version query carries the serial in UTF-16 with its length in
    // bytes in one byte.
    for (char ch : out.Serial)
        if (ch < 0x20 || ch > 0x7E)
            return c.Fail(where + ".serial", "only ASCII characters, at most 127 of them");
    if (out.Serial.size() > 127)
        return c.Fail(where + ".serial", "only ASCII characters, at most 127 of them");
    if (value.contains("firmware") &&
        !c.Version(value["firmware"], where + ".firmware", out.Firmware))
        return false;
    if (value.contains("generic_driver") &&
        !c.Bool(value["generic_driver"], where + ".generic_driver", out.GenericDriver))
        return false;

    // What the driver answers follows from which driver it is, unless told.
    if (!out.GenericDriver)
        out.DriverVersion = TVersion{1, 0};
    out.Descriptor = !out.GenericDriver;
    out.IfdVersion = out.GenericDriver ? 0u : IfdVersionOf(out.Firmware);
    out.DriverFirmware = out.Firmware;
    if (!out.GenericDriver) {
        out.SerialAttribute.Kind = TTextAttribute::TKind::Text;
        out.SerialAttribute.Text = out.Serial;
    }

    if (value.contains("driver_version")) {
        const json& v = value["driver_version"];
        if (v.is_null()) {
            out.DriverVersion.reset();
        } else {
            TVersion version;
            if (!c.Version(v, where + ".driver_version", version))
                return false;
            out.DriverVersion = version;
        }
    }
    if (value.contains("driver_firmware") &&
        !c.Version(value["driver_firmware"], where + ".driver_firmware", out.DriverFirmware))
        return false;
    if (value.contains("descriptor") &&
        !c.Bool(value["descriptor"], where + ".descriptor", out.Descriptor))
        return false;
    if (value.contains("ifd_version")) {
        const json& v = value["ifd_version"];
        if (v.is_null()) {
            out.IfdVersion.reset();
        } else {
            uint64_t n = 0;
            if (!c.Unsigned(v, where + ".ifd_version", 0xFFFFFFFF, n))
                return false;
            out.IfdVersion = static_cast<uint32_t>(n);
        }
    }
    if (value.contains("vendor_name") &&
        !c.Text(value["vendor_name"], where + ".vendor_name", out.VendorName))
        return false;
    if (value.contains("serial_attribute") &&
        !c.Text(value["serial_attribute"], where + ".serial_attribute", out.SerialAttribute))
        return false;
    if (value.contains("friendly_name") &&
        !c.Text(value["friendly_name"], where + ".friendly_name", out.FriendlyName))
        return false;

    if (value.contains("escape_refused") &&
        !ReadEscapeGate(c, value["escape_refused"], where + ".escape_refused", out.Escape))
        return false;
    out.EscapeError = kEscapeRefused;
    if (value.contains("escape_error")) {
        if (!c.Code(value["escape_error"], where + ".escape_error", out.EscapeError))
            return false;
        if (out.EscapeError == kSuccess)
            return c.Fail(where + ".escape_error", "a failure needs a code other than 0");
    }
    out.ReaderQuery = {0x07, 0x00};
    if (value.contains("reader_query") &&
        !c.Hex(value["reader_query"], where + ".reader_query", out.ReaderQuery))
        return false;
    {
        // Bytes 13, 16 and 17 as a reader without its own configuration has them.
        TBytes config(18, 0x00);
        config[16] = 0x14;
        config[17] = 0x57;
        out.ConfigQuery = config;
    }
    if (value.contains("config_query")) {
        const json& v = value["config_query"];
        if (v.is_null()) {
            out.ConfigQuery.reset();
        } else {
            TBytes bytes;
            if (!c.Hex(v, where + ".config_query", bytes))
                return false;
            out.ConfigQuery = bytes;
        }
    }

    if (value.contains("card_present") &&
        !c.Bool(value["card_present"], where + ".card_present", out.CardPresent))
        return false;
    if (value.contains("protocol") &&
        !c.Protocol(value["protocol"], where + ".protocol", out.Protocol))
        return false;
    out.Atr = out.Protocol == kProtocolT0 ? kAtrT0 : kAtrT1;
    if (value.contains("atr") && !c.Hex(value["atr"], where + ".atr", out.Atr))
        return false;

    if (value.contains("attach_ms") &&
        !c.Milliseconds(value["attach_ms"], where + ".attach_ms", out.AttachMs))
        return false;
    if (value.contains("detach_ms") && !value["detach_ms"].is_null()) {
        uint64_t ms = 0;
        if (!c.Milliseconds(value["detach_ms"], where + ".detach_ms", ms))
            return false;
        if (ms <= out.AttachMs)
            return c.Fail(where + ".detach_ms", "must be later than attach_ms");
        out.DetachMs = ms;
    }

    if (value.contains("records_file") &&
        !c.String(value["records_file"], where + ".records_file", out.RecordsFile))
        return false;

    if (value.contains("rules")) {
        const json& rules = value["rules"];
        if (!rules.is_array())
            return c.Fail(where + ".rules", "expected an array");
        for (size_t i = 0; i < rules.size(); ++i) {
            TRule rule;
            if (!ReadRule(c, rules[i], where + ".rules[" + std::to_string(i) + "]", rule))
                return false;
            out.Rules.push_back(rule);
        }
    }
    return true;
}

bool ReadService(TChecker& c, const json& value, const std::string& where, TServiceConfig& out) {
    if (!c.Keys(value, where, {"available", "start_ms", "restarts", "stale_error"}))
        return false;
    if (value.contains("available") &&
        !c.Bool(value["available"], where + ".available", out.Available))
        return false;
    if (value.contains("start_ms") &&
        !c.Milliseconds(value["start_ms"], where + ".start_ms", out.StartMs))
        return false;
    if (value.contains("stale_error")) {
        if (!c.Code(value["stale_error"], where + ".stale_error", out.StaleError))
            return false;
        if (out.StaleError == kSuccess)
            return c.Fail(where + ".stale_error", "a failure needs a code other than 0");
    }
    if (value.contains("restarts")) {
        const json& restarts = value["restarts"];
        if (!restarts.is_array())
            return c.Fail(where + ".restarts", "expected an array");
        uint64_t upSince = out.StartMs;
        for (size_t i = 0; i < restarts.size(); ++i) {
            const std::string at = where + ".restarts[" + std::to_string(i) + "]";
            if (!c.Keys(restarts[i], at, {"at_ms", "down_ms"}))
                return false;
            TRestart r;
            if (!restarts[i].contains("at_ms"))
                return c.Fail(at, "needs \"at_ms\"");
            if (!c.Milliseconds(restarts[i]["at_ms"], at + ".at_ms", r.AtMs))
                return false;
            if (restarts[i].contains("down_ms") &&
                !c.Milliseconds(restarts[i]["down_ms"], at + ".down_ms", r.DownMs))
                return false;
            // Each restart stops a running service; a stop while it is still
            // down, or before it first started, would mean nothing.
            if (r.AtMs <= upSince)
                return c.Fail(at + ".at_ms", "must be later than the service's previous start");
            out.Restarts.push_back(r);
            upSince = r.AtMs + r.DownMs;
        }
    }
    return true;
}

// Reports a syntax error with its position; the project keeps expected
// failures out of exceptions, and a bad file is an expected failure here.
class TSyntaxCheck : public nlohmann::json_sax<json> {
public:
    std::string Error;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        Error = ex.what();
        return false;
    }
};

} // namespace

bool ReadImageFacts(const std::string& Path, TImageFacts& Facts, std::string& Error) {
    // The secure layout: "SECVALID" ends the file, and the trailer after the
    // last "EPROMVALID" holds the CMAC blocks and the version.
    std::ifstream file(Path, std::ios::binary);
    if (!file) {
        Error = Path + ": cannot be read";
        return false;
    }
    TBytes data(61569);
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(file.gcount()));
    const std::string secValid = "SECVALID";
    const std::string eepromValid = "EPROMVALID";
    auto at = [&](size_t pos, const std::string& tag) {
        return pos + tag.size() <= data.size() &&
               std::equal(tag.begin(), tag.end(), data.begin() + static_cast<std::ptrdiff_t>(pos));
    };
    if (data.size() <= 61440 || data.size() > 61568 || !at(data.size() - 8, secValid)) {
        Error = Path + ": not a firmware image of the secure layout";
        return false;
    }
    size_t tag = data.size() - eepromValid.size() + 1;
    while (tag-- > 0 && !at(tag, eepromValid)) {
    }
    const size_t t = tag + eepromValid.size();
    if (tag == static_cast<size_t>(-1) || t + 34 > data.size()) {
        Error = Path + ": the image has no trailer";
        return false;
    }
    Facts.CMACBlock1.assign(data.begin() + static_cast<std::ptrdiff_t>(t),
                            data.begin() + static_cast<std::ptrdiff_t>(t + 16));
    Facts.CMACBlock2.assign(data.begin() + static_cast<std::ptrdiff_t>(t + 16),
                            data.begin() + static_cast<std::ptrdiff_t>(t + 32));
    Facts.Version = {data[t + 33], data[t + 32]};
    return true;
}

bool ParseVersion(const std::string& Text, TVersion& Version) {
    const auto dot = Text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == Text.size() || dot > 3 ||
        Text.size() - dot - 1 > 3)
        return false;
    for (size_t i = 0; i < Text.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(Text[i])))
            return false;
    const int major = std::stoi(Text.substr(0, dot));
    const int minor = std::stoi(Text.substr(dot + 1));
    if (major > 255 || minor > 255)
        return false;
    Version = {major, minor};
    return true;
}

bool ParseHex(const std::string& Text, TBytes& Bytes) {
    TBytes bytes;
    int high = -1;
    for (char c : Text) {
        if (c == ' ') {
            // A blank may stand between bytes, never inside one.
            if (high >= 0)
                return false;
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        return false;
    Bytes = bytes;
    return true;
}

bool ParseScenario(const std::string& Text, TScenario& Scenario, std::string& Error) {
    TSyntaxCheck syntax;
    if (!json::sax_parse(Text, &syntax) || !syntax.Error.empty()) {
        Error = syntax.Error.empty() ? "not valid JSON" : syntax.Error;
        return false;
    }
    const json root = json::parse(Text, nullptr, false);
    if (root.is_discarded()) {
        Error = "not valid JSON";
        return false;
    }

    TChecker c;
    TScenario scenario;
    scenario.Service.StaleError = kStaleContext;
    if (!c.Keys(root, "scenario", {"service", "readers"})) {
        Error = c.Error();
        return false;
    }
    if (root.contains("service") && !ReadService(c, root["service"], "service", scenario.Service)) {
        Error = c.Error();
        return false;
    }
    if (!root.contains("readers") || !root["readers"].is_array()) {
        Error = "readers: expected an array (it may be empty)";
        return false;
    }
    const json& readers = root["readers"];
    for (size_t i = 0; i < readers.size(); ++i) {
        TDeviceConfig device;
        if (!ReadDevice(c, readers[i], "readers[" + std::to_string(i) + "]", device)) {
            Error = c.Error();
            return false;
        }
        scenario.Devices.push_back(device);
    }

    // Two devices may share a name only when they are never attached at the
    // same time: the service lists each name once.
    for (size_t i = 0; i < scenario.Devices.size(); ++i) {
        for (size_t j = i + 1; j < scenario.Devices.size(); ++j) {
            const auto& a = scenario.Devices[i];
            const auto& b = scenario.Devices[j];
            auto names = [](const TDeviceConfig& d) {
                std::vector<std::string> n;
                if (!d.Name.empty())
                    n.push_back(d.Name);
                if (d.Update)
                    n.push_back(d.Update->Name);
                if (d.Update && !d.Update->ReturnName.empty())
                    n.push_back(d.Update->ReturnName);
                return n;
            };
            const uint64_t aEnd = a.DetachMs.value_or(UINT64_MAX);
            const uint64_t bEnd = b.DetachMs.value_or(UINT64_MAX);
            const bool overlap = a.AttachMs < bEnd && b.AttachMs < aEnd;
            if (!overlap)
                continue;
            for (const auto& na : names(a))
                for (const auto& nb : names(b))
                    if (na == nb) {
                        Error = "readers[" + std::to_string(j) + "]: the name \"" + nb +
                                "\" is used by readers[" + std::to_string(i) + "] at the same time";
                        return false;
                    }
        }
    }
    Scenario = std::move(scenario);
    return true;
}

bool LoadScenarioFile(const std::string& Path, TScenario& Scenario, std::string& Error) {
    std::ifstream file(Path, std::ios::binary);
    if (!file) {
        Error = Path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!ParseScenario(text.str(), Scenario, Error)) {
        Error = Path + ": " + Error;
        return false;
    }
    return true;
}

} // namespace readersim

/*
 * Turns a JSON scenario into a TScenario: service settings plus a list of simulated reader devices
 * with their update faces, USB behaviour, escape gates and rules. A SAX pass reports syntax errors
 * as text without throwing. The tree is then walked by the Read functions, which use TChecker's
 * value readers through TJsonFields so that each failure names its place. Defaults that follow
 * from earlier fields, such as the ATR from the protocol and the driver's answers from
 * generic_driver, are set before the fields that may override them are read, so the order of
 * reading matters. Once all devices are read, names are compared between devices that may be
 * attached at the same time.
 */
#include "SimScenario.h"

#include "SimCodes.h"
#include "SimJson.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace readersim {

namespace {

// Default answers of a card and of an update-mode device: T=1 only, or T=0
// only, with no historical bytes.
const TBytes kAtrT1 = {0x3B, 0x80, 0x01, 0x81};
const TBytes kAtrT0 = {0x3B, 0x00};

// SCARD_ and ERROR_ names accepted wherever a status code is read; Code searches this table first,
// and a name missing from it falls through to number parsing and fails there.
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

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for any other character, which
// callers treat as a refusal.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The scenario's kinds of values, each read with the place it is at.
class TChecker : public TJsonReader {
public:
    // A number, or a hexadecimal string with or without "0x": IDs and codes
    // are read either way.
    static bool IsUnsigned(const json& value, uint64_t& out) {
        // Only JSON unsigned integers pass directly; negative numbers and fractions are refused. A
        // string is always read as hexadecimal, so "10" gives 16 and "0x1F" gives 31.
        if (value.is_number_unsigned()) {
            out = value.get<uint64_t>();
            return true;
        }
        if (!value.is_string())
            return false;
        std::string text = value.get<std::string>();
        // The prefix is removed only when a digit follows it; "0x" alone stays whole and fails at
        // 'x'.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            text = text.substr(2);
        // At most 16 digits, so the value never exceeds 64 bits.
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

    // Range checks are left to the caller's max: Id passes 0xFFFF, Byte 0xFF and Word 0xFFFFFFFF.
    bool Unsigned(const json& value, const std::string& where, uint64_t max, uint64_t& out) {
        if (!IsUnsigned(value, out))
            return Fail(where, "expected a number or a hexadecimal string");
        if (out > max)
            return Fail(where, "value out of range (at most " + std::to_string(max) + ")");
        return true;
    }

    bool Count(const json& value, const std::string& where, uint32_t& out) {
        // Counts take only JSON numbers, not hexadecimal strings, and must fit 32 bits.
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

    // A string is first compared with the SCARD_ names. If it matches none, it is read as
    // hexadecimal, so "0x10" gives 16.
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

    bool Byte(const json& value, const std::string& where, uint8_t& out) {
        uint64_t v = 0;
        if (!Unsigned(value, where, 0xFF, v))
            return false;
        out = static_cast<uint8_t>(v);
        return true;
    }

    bool Word(const json& value, const std::string& where, uint32_t& out) {
        uint64_t v = 0;
        if (!Unsigned(value, where, 0xFFFFFFFF, v))
            return false;
        out = static_cast<uint32_t>(v);
        return true;
    }

    // A status code that stands for a failure.
    bool Failure(const json& value, const std::string& where, uint32_t& out) {
        // kSuccess is refused whether it is given by name or by number.
        if (!Code(value, where, out))
            return false;
        if (out == kSuccess)
            return Fail(where, "a failure needs a code other than 0");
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

    // A status word of two bytes; Example shows one in the message.
    bool StatusWord(const json& value, const std::string& where, const char* example,
                    uint16_t& out) {
        TBytes sw;
        if (!Hex(value, where, sw))
            return false;
        if (sw.size() != 2)
            return Fail(where, std::string("expected two bytes, like \"") + example + "\"");
        // The first byte is the high one: "90 00" gives 0x9000.
        out = static_cast<uint16_t>(sw[0] << 8 | sw[1]);
        return true;
    }

    // A name, which must not be empty.
    bool Name(const json& value, const std::string& where, std::string& out) {
        if (!String(value, where, out))
            return false;
        if (out.empty())
            return Fail(where, "must not be empty");
        return true;
    }

    bool Text(const json& value, const std::string& where, TTextAttribute& out) {
        // Null marks the attribute as refused; any string, even an empty one, is kept as text.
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
        // A value that is not a string leaves text empty and so gets the same message as an
        // unknown word.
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
};

using TFields = TJsonFields<TChecker>;

bool ReadEscapeGate(TChecker& c, const json& value, const std::string& where, TEscapeGate& out) {
    // A boolean sets Refused directly. An object means refused with the named conditions, and an
    // empty object is an error because it names none.
    if (value.is_boolean()) {
        out.Refused = value.get<bool>();
        return true;
    }
    if (!value.is_object())
        return c.Fail(where, "expected true, false or an object with until_ms, until_file, "
                             "until_driver_option or until_registry");
    if (!c.Keys(value, where, {"until_ms", "until_file", "until_driver_option", "until_registry"}))
        return false;
    if (value.empty())
        return c.Fail(where, "names no condition");
    out.Refused = true;
    TFields f(c, value, where);
    return f.Optional("until_ms", &TChecker::Milliseconds, out.UntilMs) &&
           f.Optional("until_file", &TChecker::String, out.UntilFile) &&
           f.Optional("until_driver_option", &TChecker::String, out.UntilDriverOption) &&
           f.Optional("until_registry", &TChecker::Bool, out.UntilRegistry);
}

bool ReadUsbDevice(TChecker& c, const json& value, const std::string& where, TUsbDevice& out) {
    if (!c.Keys(
            value, where,
            {"composite", "ccid_interface", "restart", "restart_ms", "location", "read_only_keys"}))
        return false;
    TFields f(c, value, where);
    uint8_t ccid = 0;
    // An absent "restart" keeps this default, so the device restarts as Done.
    std::string restart = "done";
    if (!f.Optional("composite", &TChecker::Bool, out.Composite) ||
        !f.Optional("ccid_interface", &TChecker::Byte, ccid) ||
        !f.Optional("restart", &TChecker::String, restart) ||
        !f.Optional("restart_ms", &TChecker::Milliseconds, out.RestartMs) ||
        !f.Optional("location", &TChecker::Name, out.Location) ||
        !f.Optional("read_only_keys", &TChecker::Bool, out.ReadOnlyKeys))
        return false;
    // Read as a byte so that the general range error comes first; only interfaces 0 and 1 are
    // accepted.
    if (ccid > 1)
        return c.Fail(f.Place("ccid_interface"), "expected 0 or 1");
    out.CcidInterface = ccid;
    if (restart == "done")
        out.Restart = TUsbDevice::TRestart::Done;
    else if (restart == "reboot")
        out.Restart = TUsbDevice::TRestart::NeedsReboot;
    else if (restart == "refused")
        out.Restart = TUsbDevice::TRestart::Refused;
    else
        return c.Fail(f.Place("restart"), "expected \"done\", \"reboot\" or \"refused\"");
    return true;
}

bool ReadAnswer(TChecker& c, const json& value, const std::string& where, TAnswer& out) {
    TFields f(c, value, where);
    // ReadRule reaches this only when signal, stop_service_ms and delay_ms are absent, so exactly
    // one of answer or error must remain; the message still lists the others for the author.
    if (f.Has("answer") == f.Has("error"))
        return c.Fail(where, "needs exactly one of \"answer\", \"error\", \"stop_service_ms\" "
                             "and \"delay_ms\"");
    if (f.Has("answer"))
        return f.Optional("answer", &TChecker::Hex, out.Data);
    return f.Optional("error", &TChecker::Failure, out.Error);
}

bool ReadRule(TChecker& c, const json& value, const std::string& where, TRule& out) {
    if (!c.Keys(value, where,
                {"op", "control", "attribute", "share", "request", "exact", "mode", "after",
                 "times", "answer", "error", "stop_service_ms", "delay_ms", "signal"}))
        return false;
    TFields f(c, value, where);
    std::string op;
    // The op must be known first, because each later key is checked against it.
    if (!f.Required("op", &TChecker::String, op))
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
        return c.Fail(f.Place("op"),
                      "expected \"control\", \"transmit\", \"attribute\" or \"connect\"");

    // Each of these belongs to some operations only.
    auto only = [&](const char* key, bool allowed, const char* ops) {
        // Passes when the key is absent or allowed for this op; otherwise it fails at the key's
        // place with the ops text.
        return !f.Has(key) || allowed || c.Fail(f.Place(key), ops);
    };
    const bool readsControl =
        f.Optional("control", [&](const json& control, const std::string& at) {
            if (!only("control", out.Op == TRule::TOp::Control, "only for op \"control\""))
                return false;
            // The three words map to fixed control codes. Anything else goes through Code, so
            // numbers, hexadecimal strings and SCARD_ names are accepted too.
            const std::string name = control.is_string() ? control.get<std::string>() : "";
            uint32_t code = 0;
            if (name == "escape")
                code = kEscapeCode;
            else if (name == "driver_info")
                code = kDriverInfoCode;
            else if (name == "descriptor")
                code = kDescriptorCode;
            else if (!c.Code(control, at, code))
                return false;
            // out.Code is shared by control, attribute and share; each belongs to a different op,
            // so at most one of them can set it.
            out.Code = code;
            return true;
        });
    if (!readsControl ||
        !only("attribute", out.Op == TRule::TOp::Attribute, "only for op \"attribute\"") ||
        !f.Optional("attribute", [&](const json& id, const std::string& at) {
            uint32_t code = 0;
            if (!c.Code(id, at, code))
                return false;
            out.Code = code;
            return true;
        }))
        return false;
    if (!only("share", out.Op == TRule::TOp::Connect, "only for op \"connect\"") ||
        !f.Optional("share", [&](const json& share, const std::string& at) {
            const std::string name = share.is_string() ? share.get<std::string>() : "";
            // Share modes are stored as the numbers 1, 2 and 3 in out.Code.
            if (name == "exclusive")
                out.Code = 1;
            else if (name == "shared")
                out.Code = 2;
            else if (name == "direct")
                out.Code = 3;
            else
                return c.Fail(at, "expected \"exclusive\", \"shared\" or \"direct\"");
            return true;
        }))
        return false;
    // Only request is limited to some ops; exact, mode, after and times are read for every op.
    if (!only("request", out.Op == TRule::TOp::Control || out.Op == TRule::TOp::Transmit,
              "only for op \"control\" or \"transmit\"") ||
        !f.Optional("request", &TChecker::Hex, out.Request) ||
        !f.Optional("exact", &TChecker::Bool, out.Exact) ||
        !f.Optional("mode", &TChecker::Mode, out.Mode) ||
        !f.Optional("after", &TChecker::Count, out.After) ||
        !f.Optional("times", &TChecker::Count, out.Times))
        return false;
    // A rule that stops the service, holds an exchange up or raises a signal
    // answers nothing itself; a connection has no moment after its answer in
    // every front end.
    if (f.Has("signal")) {
        // A signal rule returns before ReadAnswer, so its Answer keeps its defaults.
        if (!only("signal", out.Op != TRule::TOp::Connect,
                  "only for op \"control\", \"transmit\" or \"attribute\"") ||
            !f.Optional("signal", &TChecker::Name, out.Signal))
            return false;
        if (f.Has("answer") || f.Has("error") || f.Has("stop_service_ms") || f.Has("delay_ms"))
            return c.Fail(where, "needs exactly one of \"answer\", \"error\", "
                                 "\"stop_service_ms\", \"delay_ms\" and \"signal\"");
        return true;
    }
    // The first millisecond key present is read, checked against every answer kind and returned
    // from. A rule with both stop_service_ms and delay_ms therefore fails at the first one.
    for (const auto& [key, field] :
         {std::pair{"stop_service_ms", &out.StopServiceMs}, std::pair{"delay_ms", &out.DelayMs}}) {
        if (!f.Has(key))
            continue;
        if (!only(key, out.Op != TRule::TOp::Connect,
                  "only for op \"control\", \"transmit\" or \"attribute\"") ||
            !f.Optional(key, &TChecker::Milliseconds, *field))
            return false;
        if (f.Has("answer") || f.Has("error") || (f.Has("stop_service_ms") && f.Has("delay_ms")))
            return c.Fail(where, "needs exactly one of \"answer\", \"error\", "
                                 "\"stop_service_ms\", \"delay_ms\" and \"signal\"");
        return true;
    }
    // With no signal, stop or delay, the rule needs exactly one of answer or error.
    if (!ReadAnswer(c, value, where, out.Answer))
        return false;
    // A connect rule that gives answer data instead of an error is refused.
    if (out.Op == TRule::TOp::Connect && !out.Answer.Error)
        return c.Fail(where, "a connection can only be refused: give \"error\"");
    return true;
}

bool ReadBootloader(TChecker& c, const json& value, const std::string& where, TBootloader& out) {
    if (!c.Keys(value, where, {"type", "version", "byte3", "length", "sw", "answer", "error"}))
        return false;
    TFields f(c, value, where);
    if (!f.Optional("type", &TChecker::Byte, out.Type) ||
        !f.Optional("version", &TChecker::Version, out.Version) ||
        !f.Optional("byte3", &TChecker::Byte, out.Byte3))
        return false;
    // An APDU answer carries at most 256 data bytes.
    if (!f.Optional("length", &TChecker::Count, out.Length))
        return false;
    // The limit applies only when length is given, so the default value is not checked.
    if (f.Has("length") && out.Length > 256)
        return c.Fail(f.Place("length"), "at most 256");
    if (!f.Optional("sw",
                    [&](const json& v, const std::string& at) {
                        return c.StatusWord(v, at, "90 00", out.SW);
                    }) ||
        !f.Optional("answer", &TChecker::Hex, out.Raw) ||
        !f.Optional("error", &TChecker::Failure, out.Error))
        return false;
    // Both keys are optional, but they may not appear together.
    if (out.Raw && out.Error)
        return c.Fail(where, "\"answer\" and \"error\" exclude each other");
    return true;
}

bool ReadStrict(TChecker& c, const json& value, const std::string& where,
                std::optional<TStrict>& out) {
    // true gives a default TStrict and false gives none. An object always turns strict on, so {}
    // is strict with default settings.
    if (value.is_boolean()) {
        out.reset();
        if (value.get<bool>())
            out.emplace();
        return true;
    }
    if (!value.is_object())
        return c.Fail(where, "expected true, false or an object with page_pause_ms");
    if (!c.Keys(value, where, {"page_pause_ms"}))
        return false;
    TStrict strict;
    TFields f(c, value, where);
    if (!f.Optional("page_pause_ms", &TChecker::Milliseconds, strict.PagePauseMs))
        return false;
    out = strict;
    return true;
}

bool ReadUpdateFace(TChecker& c, const json& value, const std::string& where, TUpdateFace& out) {
    if (!c.Keys(value, where,
                {"name", "friendly_name", "bootloader", "atr", "protocol", "appear_ms", "return_ms",
                 "return_name", "return_firmware", "image", "cmac", "cmac_error_sw", "flash_file",
                 "strict"}))
        return false;
    TFields f(c, value, where);
    // Only name is required; protocol is read early because the default ATR depends on it.
    if (!f.Required("name", &TChecker::Name, out.Name) ||
        !f.Optional("friendly_name", &TChecker::Text, out.FriendlyName) ||
        !f.Optional("bootloader",
                    [&](const json& v, const std::string& at) {
                        return ReadBootloader(c, v, at, out.Bootloader);
                    }) ||
        !f.Optional("protocol", &TChecker::Protocol, out.Protocol))
        return false;
    // The default ATR is set after the protocol and before "atr", so a given ATR always wins.
    out.Atr = out.Protocol == kProtocolT0 ? kAtrT0 : kAtrT1;
    if (!f.Optional("atr", &TChecker::Hex, out.Atr) ||
        !f.Nullable("appear_ms", &TChecker::Milliseconds, out.AppearMs) ||
        !f.Nullable("return_ms", &TChecker::Milliseconds, out.ReturnMs) ||
        !f.Optional("return_name", &TChecker::Name, out.ReturnName) ||
        !f.Optional("return_firmware", &TChecker::Version, out.ReturnFirmware) ||
        !f.Optional("image",
                    [&](const json& v, const std::string& at) {
                        std::string path;
                        if (!c.String(v, at, path))
                            return false;
                        TImageFacts facts;
                        std::string error;
                        // The image file is read while the scenario is parsed, and its error is
                        // reported at the "image" place.
                        if (!ReadImageFacts(path, facts, error))
                            return c.Fail(at, error);
                        out.Image = facts;
                        return true;
                    }) ||
        !f.Optional("cmac",
                    [&](const json& v, const std::string& at) {
                        TBytes cmac;
                        if (!c.Hex(v, at, cmac))
                            return false;
                        // A CMAC must be exactly 32 bytes; any other length is refused.
                        if (cmac.size() != 32)
                            return c.Fail(at, "expected 32 bytes");
                        out.Cmac = cmac;
                        return true;
                    }) ||
        !f.Optional("cmac_error_sw",
                    [&](const json& v, const std::string& at) {
                        return c.StatusWord(v, at, "65 81", out.CmacErrorSW);
                    }) ||
        !f.Optional("flash_file", &TChecker::String, out.FlashFile) ||
        !f.Optional("strict", [&](const json& v, const std::string& at) {
            return ReadStrict(c, v, at, out.Strict);
        }))
        return false;
    return true;
}

// The firmware version as the IFD version attribute carries it: each part's
// decimal digits as nibbles, 2.10 as 0x02100000.
uint32_t IfdVersionOf(const TVersion& v) {
    // Only the last two decimal digits of each part are kept. ParseVersion allows up to 255, so
    // 255 becomes 0x55. For example, 1.5 gives 0x01050000.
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
                 "usb",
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
                 "attach_on",
                 "detach_on",
                 "rules",
                 "records_file"}))
        return false;

    TFields f(c, value, where);
    if (!f.Optional("name", &TChecker::Name, out.Name) ||
        !f.Optional("mode", &TChecker::Mode, out.StartMode) ||
        !f.Optional("update", [&](const json& v, const std::string& at) {
            TUpdateFace face;
            if (!ReadUpdateFace(c, v, at, face))
                return false;
            out.Update = face;
            return true;
        }))
        return false;
    // A device starting in normal mode needs a name, and one starting in update mode needs an
    // update face; each mode's check looks only at its own field.
    if (out.StartMode == TMode::Normal && out.Name.empty())
        return c.Fail(where, "needs \"name\" (the reader's name in normal mode)");
    if (out.StartMode == TMode::Update && !out.Update)
        return c.Fail(where, "starts in update mode but has no \"update\" object");

    if (!f.Optional("vendor_id", &TChecker::Id, out.VendorID) ||
        !f.Optional("product_id", &TChecker::Id, out.ProductID) ||
        !f.Optional("serial", &TChecker::String, out.Serial))
        return false;
    // The version query carries the serial in UTF-16 with its length in
    // bytes in one byte.
    for (char ch : out.Serial)
        if (ch < 0x20 || ch > 0x7E)
            return c.Fail(f.Place("serial"), "only ASCII characters, at most 127 of them");
    // 127 characters take 254 bytes in UTF-16, the most that still fits the one-byte length.
    if (out.Serial.size() > 127)
        return c.Fail(f.Place("serial"), "only ASCII characters, at most 127 of them");
    if (!f.Optional("firmware", &TChecker::Version, out.Firmware) ||
        !f.Optional("generic_driver", &TChecker::Bool, out.GenericDriver) ||
        !f.Optional("usb", [&](const json& v, const std::string& at) {
            return ReadUsbDevice(c, v, at, out.Usb);
        }))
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

    if (!f.Nullable("driver_version", &TChecker::Version, out.DriverVersion) ||
        !f.Optional("driver_firmware", &TChecker::Version, out.DriverFirmware) ||
        !f.Optional("descriptor", &TChecker::Bool, out.Descriptor) ||
        !f.Nullable("ifd_version", &TChecker::Word, out.IfdVersion) ||
        !f.Optional("vendor_name", &TChecker::Text, out.VendorName) ||
        !f.Optional("serial_attribute", &TChecker::Text, out.SerialAttribute) ||
        !f.Optional("friendly_name", &TChecker::Text, out.FriendlyName) ||
        !f.Optional("escape_refused", [&](const json& v, const std::string& at) {
            return ReadEscapeGate(c, v, at, out.Escape);
        }))
        return false;
    // Defaults for the escape error and the two query answers, set here so that the keys below can
    // replace them.
    out.EscapeError = kEscapeRefused;
    out.ReaderQuery = {0x07, 0x00};
    {
        // Bytes 13, 16 and 17 as a reader without its own configuration has them.
        TBytes config(18, 0x00);
        config[16] = 0x14;
        config[17] = 0x57;
        out.ConfigQuery = config;
    }
    if (!f.Optional("escape_error", &TChecker::Failure, out.EscapeError) ||
        !f.Optional("reader_query", &TChecker::Hex, out.ReaderQuery) ||
        !f.Nullable("config_query", &TChecker::Hex, out.ConfigQuery) ||
        !f.Optional("card_present", &TChecker::Bool, out.CardPresent) ||
        !f.Optional("protocol", &TChecker::Protocol, out.Protocol))
        return false;
    // As for the update face, the ATR default follows the protocol just read and gives way to an
    // explicit "atr".
    out.Atr = out.Protocol == kProtocolT0 ? kAtrT0 : kAtrT1;
    if (!f.Optional("atr", &TChecker::Hex, out.Atr) ||
        !f.Optional("attach_ms", &TChecker::Milliseconds, out.AttachMs) ||
        !f.Nullable("detach_ms", &TChecker::Milliseconds, out.DetachMs) ||
        !f.Optional("attach_on", &TChecker::Name, out.AttachOn) ||
        !f.Optional("detach_on", &TChecker::Name, out.DetachOn))
        return false;
    // A detach time equal to the attach time is refused as well as an earlier one.
    if (out.DetachMs && *out.DetachMs <= out.AttachMs)
        return c.Fail(f.Place("detach_ms"), "must be later than attach_ms");

    return f.Optional("records_file", &TChecker::String, out.RecordsFile) &&
           f.Optional("rules", [&](const json& rules, const std::string& at) {
               if (!rules.is_array())
                   return c.Fail(at, "expected an array");
               // Rules keep their order in the file, and each failure names its element, such as
               // readers[0].rules[2].
               for (size_t i = 0; i < rules.size(); ++i) {
                   TRule rule;
                   if (!ReadRule(c, rules[i], Element(at, i), rule))
                       return false;
                   out.Rules.push_back(rule);
               }
               return true;
           });
}

// Whether two devices may be attached at the same time. One plugged in on a
// signal takes over from one pulled out or raising it on that signal (whose
// names the scenario's author then leaves to it); otherwise the times of a
// signal are not known in advance.
bool Overlap(const TDeviceConfig& a, const TDeviceConfig& b) {
    // A device counts as raising a signal when any of its rules names it.
    const auto raises = [](const TDeviceConfig& d, const std::string& signal) {
        return std::any_of(d.Rules.begin(), d.Rules.end(),
                           [&](const TRule& r) { return r.Signal == signal; });
    };
    const auto takesOver = [&](const TDeviceConfig& in, const TDeviceConfig& out) {
        return !in.AttachOn.empty() && (out.DetachOn == in.AttachOn || raises(out, in.AttachOn));
    };
    // A takeover means the two devices are never attached together, whatever their times.
    if (takesOver(a, b) || takesOver(b, a))
        return false;
    // Any other use of signals is treated as possible overlap, because signal times are not known
    // in advance.
    if (!a.AttachOn.empty() || !b.AttachOn.empty() || !a.DetachOn.empty() || !b.DetachOn.empty())
        return true;
    // A device that never detaches stays attached to the end. For example, a device attached from
    // 0 to 1000 and one attached at 1000 do not overlap, because 1000 < 1000 is false.
    const uint64_t aEnd = a.DetachMs.value_or(UINT64_MAX);
    const uint64_t bEnd = b.DetachMs.value_or(UINT64_MAX);
    return a.AttachMs < bEnd && b.AttachMs < aEnd;
}

bool ReadService(TChecker& c, const json& value, const std::string& where, TServiceConfig& out) {
    if (!c.Keys(value, where, {"available", "start_ms", "restarts", "stale_error"}))
        return false;
    TFields f(c, value, where);
    if (!f.Optional("available", &TChecker::Bool, out.Available) ||
        !f.Optional("start_ms", &TChecker::Milliseconds, out.StartMs) ||
        !f.Optional("stale_error", &TChecker::Failure, out.StaleError))
        return false;
    // Restarts are read after start_ms, so the first restart is checked against the service's
    // start.
    return f.Optional("restarts", [&](const json& restarts, const std::string& list) {
        if (!restarts.is_array())
            return c.Fail(list, "expected an array");
        // For example, with a start at 0 and a restart at 100 that is down for 50, the next
        // restart must come after 150.
        uint64_t upSince = out.StartMs;
        for (size_t i = 0; i < restarts.size(); ++i) {
            const std::string at = Element(list, i);
            if (!c.Keys(restarts[i], at, {"at_ms", "down_ms"}))
                return false;
            TRestart r;
            TFields rf(c, restarts[i], at);
            if (!rf.Required("at_ms", &TChecker::Milliseconds, r.AtMs) ||
                !rf.Optional("down_ms", &TChecker::Milliseconds, r.DownMs))
                return false;
            // Each restart stops a running service; a stop while it is still
            // down, or before it first started, would mean nothing.
            if (r.AtMs <= upSince)
                return c.Fail(rf.Place("at_ms"), "must be later than the service's previous start");
            out.Restarts.push_back(r);
            upSince = r.AtMs + r.DownMs;
        }
        return true;
    });
}

// Reports a syntax error with its position; the project keeps expected
// failures out of exceptions, and a bad file is an expected failure here.
class TSyntaxCheck : public nlohmann::json_sax<json> {
public:
    // Set only by parse_error; it stays empty while the text is valid.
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
    // Returning false ends the SAX pass at the first syntax error.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        Error = ex.what();
        return false;
    }
};

} // namespace

bool ParseVersion(const std::string& Text, TVersion& Version) {
    const auto dot = Text.find('.');
    // Exactly one dot with one to three digits on each side. A second dot is not a digit and is
    // refused by the loop below.
    if (dot == std::string::npos || dot == 0 || dot + 1 == Text.size() || dot > 3 ||
        Text.size() - dot - 1 > 3)
        return false;
    for (size_t i = 0; i < Text.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(Text[i])))
            return false;
    // With at most three digits, stoi cannot overflow; leading zeros are accepted, so "01.02"
    // gives 1.2.
    const int major = std::stoi(Text.substr(0, dot));
    const int minor = std::stoi(Text.substr(dot + 1));
    if (major > 255 || minor > 255)
        return false;
    Version = {major, minor};
    return true;
}

// Pairs of hexadecimal digits may be written with or without blanks: "9000" and "90 00" both give
// two bytes, while "9 000" fails. An empty string gives no bytes and succeeds.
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
    // Bytes is replaced only on success, so it is left as it was after a failure.
    Bytes = bytes;
    return true;
}

bool ParseScenario(const std::string& Text, TScenario& Scenario, std::string& Error) {
    TSyntaxCheck syntax;
    // A SAX error reported without a message still fails, with a general message.
    if (!json::sax_parse(Text, &syntax) || !syntax.Error.empty()) {
        Error = syntax.Error.empty() ? "not valid JSON" : syntax.Error;
        return false;
    }
    // Parsed again without exceptions; a discarded result is also refused.
    const json root = json::parse(Text, nullptr, false);
    if (root.is_discarded()) {
        Error = "not valid JSON";
        return false;
    }

    TChecker c;
    TScenario scenario;
    // The stale-context error is the default, and "service" may replace it.
    scenario.Service.StaleError = kStaleContext;
    if (!c.Keys(root, "scenario", {"service", "readers"})) {
        Error = c.Error();
        return false;
    }
    if (root.contains("service") && !ReadService(c, root["service"], "service", scenario.Service)) {
        Error = c.Error();
        return false;
    }
    // "readers" is required even when there are none, as an empty array.
    if (!root.contains("readers") || !root["readers"].is_array()) {
        Error = "readers: expected an array (it may be empty)";
        return false;
    }
    const json& readers = root["readers"];
    for (size_t i = 0; i < readers.size(); ++i) {
        TDeviceConfig device;
        if (!ReadDevice(c, readers[i], Element("readers", i), device)) {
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
            if (!Overlap(a, b))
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

bool ReadScenarioFile(const std::string& Path, std::string& Text, std::string& Error) {
    // Read in binary mode as a whole, so the text reaches the parser byte for byte.
    std::ifstream file(Path, std::ios::binary);
    if (!file) {
        Error = Path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    Text = std::move(text).str();
    return true;
}

bool LoadScenarioFile(const std::string& Path, TScenario& Scenario, std::string& Error) {
    std::string text;
    if (!ReadScenarioFile(Path, text, Error))
        return false;
    if (!ParseScenario(text, Scenario, Error)) {
        // Errors from parsing get the path as a prefix here; ReadScenarioFile's own errors already
        // carry it.
        Error = Path + ": " + Error;
        return false;
    }
    return true;
}

} // namespace readersim

/*
 * Simulates one smart card reader as a scenario describes it. TSimDevice reads its fixed setup
 * from config_ and keeps everything a run can change in s_, which Restore can replace, plus
 * strict_ bookkeeping for strict devices. Advance moves the device through time: it finishes mode
 * changes that are due, then works out from attach times, detach times and raised signals whether
 * the reader is plugged in. Control, Transmit, Attribute and Connect each try the scenario's rules
 * first and then fall back to built-in answers: escapes in normal mode, which can switch the
 * reader into update mode, and the boot loader's flash commands in update mode (start, pages,
 * CMAC, final). Every change sets a flag through Changed(), and each of those calls reports it at
 * most once as it returns.
 */
#include "SimDevice.h"

#include "SimCodes.h"
#include "SimTrace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace readersim {

namespace {

// Answer of a card, or of an update-mode device, to an instruction it does
// not know: "instruction not supported".
const TBytes kInsNotSupported = {0x6D, 0x00};

// An empty prefix matches any request, so a rule with no request bytes applies to every request of
// its kind.
bool StartsWith(const TBytes& bytes, const TBytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// For example, "AB" becomes 41 42 00.
TBytes TextBytes(const std::string& text) {
    // Text attributes end with their 0, as both services deliver them.
    TBytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Low and High split a 16-bit value for the little-endian fields of a USB descriptor: 0x1234 gives
// 0x34 and 0x12.
uint8_t Low(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
uint8_t High(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}
// Keeps only the low eight bits, so a version part of 300 comes out as 44.
uint8_t Byte(int v) {
    return static_cast<uint8_t>(v & 0xFF);
}

// Two decimal digits per byte, as USB's bcdDevice carries a version.
uint16_t Bcd(const TVersion& v) {
    // Only the last two decimal digits of each part survive: version 1.23 gives 0x0123, and a
    // minor of 123 is also coded as 23.
    auto two = [](int n) { return static_cast<uint16_t>((n / 10 % 10) << 4 | n % 10); };
    return static_cast<uint16_t>(two(v.Major) << 8 | two(v.Minor));
}

// The vendor escapes that detach a reader into its update mode: the named
// command, and the bare byte older firmware knows.
const std::string kDetachText = "\x09QDA7_DFU_SWITCH";
// A detach escape's first byte and a configuration write's first byte. The record header is the
// part of a written record that holds the record's type (byte 7) and its total length (bytes 9 and
// 10, low byte first).
constexpr uint8_t kDetach = 0x09;
constexpr uint8_t kConfigWrite = 0xA2;
constexpr size_t kRecordHeader = 11;

// Status words of the boot loader.
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwNotNow = 0x6985;      // out of sequence
constexpr uint16_t kSwWrongOffset = 0x6A86; // P1 P2 outside the flash
// A strict boot loader's own refusals, one for each fault.
constexpr uint16_t kSwStrictOrder = 0x6981;     // not the next page
constexpr uint16_t kSwStrictTwice = 0x6982;     // a page written twice
constexpr uint16_t kSwStrictRestart = 0x6983;   // start again in the middle
constexpr uint16_t kSwStrictSoon = 0x6984;      // less than the pause after a page
constexpr uint16_t kSwStrictExclusive = 0x6986; // not over a shared connection
// The share mode that StrictFlash counts as an exclusive connection.
constexpr uint32_t kShareExclusive = 1;

// Runs F when the scope ends, however it is left.
template <class F> struct TAtExit {
    F f;
    ~TAtExit() { f(); }
};
template <class F> TAtExit(F) -> TAtExit<F>;

// An empty path means the scenario asked for no file, so nothing is written. A failed open or
// write is not reported.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (path.empty())
        return;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

// Raw bytes, when the scenario gives them, are sent unchanged. Otherwise the answer is Length zero
// bytes, its first bytes overwritten by type, major, minor and Byte3 as far as they fit, followed
// by the status word, high byte first. For example, Length 2 with SW 0x9000 gives Type, Major, 90,
// 00, and Length 0 gives only the status word.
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

// Takes the first <string> value after the ifdDriverOptions key and parses it with base 0, so "5",
// "0x0005" and "05" are all read as 5. Only bit 0 matters: "0x0005" allows the escape, "0x0004"
// does not. A value that is not a number, or a missing key or tag, counts as not allowed.
bool DriverOptionAllowsEscape(const std::string& text) {
    const auto key = text.find("<key>ifdDriverOptions</key>");
    if (key == std::string::npos)
        return false;
    const auto open = text.find("<string>", key);
    if (open == std::string::npos)
        return false;
    // 8 is the length of "<string>".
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

// The flash starts erased (0xFF) with no page written, and there is one match counter per rule,
// which Restore checks when it is given a saved state.
TSimDevice::TSimDevice(const TDeviceConfig& Config) : config_(Config) {
    s_.Mode = Config.StartMode;
    s_.RuleMatches.assign(Config.Rules.size(), 0);
    s_.NormalName = Config.Name;
    s_.Firmware = Config.Firmware;
    s_.DriverFirmware = Config.DriverFirmware;
    s_.IfdVersion = Config.IfdVersion;
    s_.Flash.assign(kFlashPages * kPageSize, 0xFF);
    s_.PageWritten.assign(kFlashPages, false);
}

// However many times Changed() ran during a call, the callback fires at most once, and only if a
// callback is set.
void TSimDevice::ReportChange() {
    if (!changed_)
        return;
    changed_ = false;
    if (onChange_)
        onChange_();
}

// The mode change is finished before the plug state is worked out, because a reader that is still
// in a transit counts as not attached. A transit whose At is unset is never finished here.
void TSimDevice::Advance(uint64_t Now, const TSignalTimes& Signals) {
    const TAtExit report{[this] { ReportChange(); }};
    if (s_.Transit && s_.Transit->At && Now >= *s_.Transit->At) {
        Changed();
        s_.FaceSince = *s_.Transit->At;
        s_.Mode = s_.Transit->To;
        s_.Transit.reset();
        // A reader that comes up in update mode has a boot loader that has not yet been given a
        // start command.
        if (s_.Mode == TMode::Update) {
            s_.FlashState = TDeviceState::TFlash::Idle;
        } else if (s_.Flashed) {
            // The reader starts the firmware that was just written.
            s_.Flashed = false;
            // A strict reader running the new firmware expects the configuration records of the
            // image from the first one again.
            strict_.NextRecord = 0;
            if (!config_.Update->ReturnName.empty())
                s_.NormalName = config_.Update->ReturnName;
            // A return firmware given by the scenario takes precedence over the version of the
            // image. With version 2.5, the IFD version attribute becomes 0x0205 shifted left 16
            // bits, which is 0x02050000.
            std::optional<TVersion> version = config_.Update->ReturnFirmware;
            if (!version && config_.Update->Image)
                version = config_.Update->Image->Version;
            if (version) {
                s_.Firmware = *version;
                s_.DriverFirmware = *version;
                // A driver that reports no version (0, the generic driver)
                // or refuses the attribute goes on doing so.
                if (s_.IfdVersion && *s_.IfdVersion != 0)
                    s_.IfdVersion = static_cast<uint32_t>(Bcd(*version)) << 16;
            }
        }
    }
    // A device plugged in on a signal counts its times from the signal.
    const auto raised = [&](const std::string& Signal) -> std::optional<uint64_t> {
        const auto it = Signals.find(Signal);
        return it == Signals.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    };
    // With no AttachOn signal, times count from 0. With one that has not been raised, base is
    // empty and the reader stays unplugged.
    std::optional<uint64_t> base = 0;
    if (!config_.AttachOn.empty())
        base = raised(config_.AttachOn);
    const uint64_t attachAt = base ? *base + config_.AttachMs : 0;
    // For example, an AttachOn signal raised at 5000 ms with AttachMs 200 and DetachMs 1000 leaves
    // the reader plugged from 5200 ms up to, but not including, 6000 ms.
    bool plugged =
        base && Now >= attachAt && (!config_.DetachMs || Now < *base + *config_.DetachMs);
    // A DetachOn signal unplugs the reader from the moment it is raised, whatever the timed window
    // says.
    if (!config_.DetachOn.empty()) {
        const std::optional<uint64_t> pulled = raised(config_.DetachOn);
        plugged = plugged && (!pulled || Now < *pulled);
    }
    // A device in update mode without a name of its own in normal mode does
    // not come back from its reboot.
    const bool attached = plugged && !s_.Transit && !Name().empty();
    // The state is changed only on an edge, so the session count rises once for each appearance.
    // An attach is dated from the later of the plug time and the end of the last mode change; a
    // detach is dated now.
    if (attached != s_.Attached)
        SetAttached(attached, attached ? std::max(attachAt, s_.FaceSince) : Now);
}

// A Delay of nullopt leaves the transit with no time to finish. The reader disappears at once if
// it is attached and comes back through Advance once the transit is over.
void TSimDevice::ChangeMode(TMode To, std::optional<uint64_t> Delay, uint64_t Now) {
    s_.Transit =
        TDeviceState::TTransit{To, Delay ? std::optional<uint64_t>(Now + *Delay) : std::nullopt};
    Changed();
    if (s_.Attached)
        SetAttached(false, Now);
}

// Session increases on every attach and every detach, so a change in it shows that the reader went
// away or came back.
void TSimDevice::SetAttached(bool Attached, uint64_t Since) {
    s_.Attached = Attached;
    Changed();
    ++s_.Session;
    s_.VisibleSince = Since;
}

// Each check compares the saved state with the current configuration, and the first failure names
// the field in Error. On failure s_ is left untouched. strict_ is not part of the restored state.
bool TSimDevice::Restore(const TDeviceState& State, std::string& Error) {
    if (State.RuleMatches.size() != config_.Rules.size())
        Error = "rule_matches: " + std::to_string(config_.Rules.size()) + " counts expected";
    else if (State.Flash.size() != kFlashPages * kPageSize)
        Error = "flash: " + std::to_string(kFlashPages * kPageSize) + " bytes expected";
    else if (State.PageWritten.size() != kFlashPages)
        Error = "pages_written: " + std::to_string(kFlashPages) + " pages expected";
    else if (!config_.Update && (State.Mode == TMode::Update || State.Transit || State.Flashed))
        Error = "the device has no update mode";
    else if (State.NormalName.empty() && State.Mode == TMode::Normal && !State.Transit &&
             State.Attached)
        Error = "attached without a name";
    else {
        s_ = State;
        return true;
    }
    return false;
}

// In update mode the name comes from config_.Update, which Restore and the escape path require to
// exist whenever the mode is Update.
const std::string& TSimDevice::Name() const {
    return s_.Mode == TMode::Update ? config_.Update->Name : s_.NormalName;
}

bool TSimDevice::CardPresent() const {
    // The update-mode device always shows its boot loader as a card.
    return s_.Mode == TMode::Update || config_.CardPresent;
}

const TBytes& TSimDevice::Atr() const {
    return s_.Mode == TMode::Update ? config_.Update->Atr : config_.Atr;
}

uint32_t TSimDevice::Protocol() const {
    return s_.Mode == TMode::Update ? config_.Update->Protocol : config_.Protocol;
}

const TTextAttribute& TSimDevice::FriendlyName() const {
    return s_.Mode == TMode::Update ? config_.Update->FriendlyName : config_.FriendlyName;
}

// The gate opens as soon as any one of its conditions holds: it is not refused, its time has
// passed, its file exists, the driver option allows it, or the registry callback says so. It is
// checked on every escape, so a file or option that turns up later opens it.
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
        // The file is read only up to 1 MiB.
        std::string text(1 << 20, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(file.gcount()));
        if (DriverOptionAllowsEscape(text))
            return true;
    }
    return gate.UntilRegistry && escapeLoaded_ && escapeLoaded_();
}

// For example, with At 1000, DownMs 3000 and Now 1500, back is 4000, and a reader that is attached
// starts a transit to its own mode that ends at 4000. If a restart is already pending, its end is
// only moved later. A reader that is not attached ignores the restart.
void TSimDevice::Restarted(uint64_t At, uint64_t DownMs, uint64_t Now) {
    const TAtExit report{[this] { ReportChange(); }};
    const uint64_t back = std::max(At + DownMs, Now);
    // A transit to the mode it is in is an earlier restart's absence.
    if (s_.Transit && s_.Transit->To == s_.Mode && s_.Transit->At) {
        s_.Transit->At = std::max(*s_.Transit->At, back);
        Changed();
        return;
    }
    if (!s_.Attached)
        return;
    ChangeMode(s_.Mode, back - Now, Now);
}

// Rules are tried in order. Every rule that matches counts the match, even when After or Times
// then skips it: with After 2 and Times 1 a rule answers only its third match. Rules that stop the
// service, raise a signal or delay only have that effect, and the search goes on to later rules.
const TAnswer* TSimDevice::Rule(TRule::TOp Op, uint32_t Code, const TBytes& Request, uint64_t Now) {
    for (size_t i = 0; i < config_.Rules.size(); ++i) {
        const TRule& rule = config_.Rules[i];
        if (rule.Op != Op || (rule.Code && *rule.Code != Code) ||
            (rule.Mode && *rule.Mode != s_.Mode))
            continue;
        if (rule.Exact ? Request != rule.Request : !StartsWith(Request, rule.Request))
            continue;
        const uint32_t match = ++s_.RuleMatches[i];
        Changed();
        if (match <= rule.After)
            continue;
        if (rule.Times && match - rule.After > *rule.Times)
            continue;
        if (rule.StopServiceMs) {
            s_.ServiceStops.push_back({Now, *rule.StopServiceMs});
            continue;
        }
        if (!rule.Signal.empty()) {
            s_.Signals.push_back({rule.Signal, Now});
            continue;
        }
        if (rule.DelayMs) {
            // A device that is slow to answer keeps its caller waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(*rule.DelayMs));
            continue;
        }
        return &rule.Answer;
    }
    return nullptr;
}

// The escape is recorded first, then the driver's gate is checked, then the rules, then the
// built-in answers. A refused escape never reaches the rules.
uint32_t TSimDevice::Control(uint32_t Code, const TBytes& In, TBytes& Out, uint64_t Now) {
    const TAtExit report{[this] { ReportChange(); }};
    Out.clear();
    // A driver that refuses escapes does so before the device sees them.
    if (Code == kEscapeCode && s_.Mode == TMode::Normal) {
        // A strict device judges an escape by the one before it, whoever
        // answered that one.
        strict_.PreviousEscape = std::exchange(strict_.LastEscape, In);
    }
    if (Code == kEscapeCode && !EscapeAccepted(Now))
        return config_.EscapeError;
    if (const TAnswer* answer = Rule(TRule::TOp::Control, Code, In, Now)) {
        if (answer->Error)
            return *answer->Error;
        Out = answer->Data;
        return kSuccess;
    }
    if (Code == kEscapeCode)
        return Escape(In, Out, Now);
    // Twelve bytes: bytes 4 and 5 hold the driver's version, bytes 6 and 7 the firmware as the
    // driver reports it, and the rest are zero.
    if (s_.Mode == TMode::Normal && Code == kDriverInfoCode && config_.DriverVersion) {
        Out = TBytes(12, 0x00);
        Out[4] = Byte(config_.DriverVersion->Major);
        Out[5] = Byte(config_.DriverVersion->Minor);
        Out[6] = Byte(s_.DriverFirmware.Major);
        Out[7] = Byte(s_.DriverFirmware.Minor);
        return kSuccess;
    }
    if (s_.Mode == TMode::Normal && Code == kDescriptorCode && config_.Descriptor) {
        const uint16_t vid = config_.VendorID;
        const uint16_t pid = config_.ProductID;
        const uint16_t rev = Bcd(s_.Firmware);
        // A full-speed USB 2.0 device descriptor of a CCID reader.
        Out = {0x12,      0x01,     0x00,      0x02,     0x00,      0x00, 0x00, 0x40, Low(vid),
               High(vid), Low(pid), High(pid), Low(rev), High(rev), 0x01, 0x02, 0x03, 0x01};
        return kSuccess;
    }
    return kUnknownControl;
}

// Returns kSuccess, which is 0, to let Escape go on, or the refusal that Refuse makes. Any command
// starting with the detach byte other than the exact named command or the single byte is refused.
// A configuration write that carries a full header must be the next record of the image.
uint32_t TSimDevice::StrictEscape(const TBytes& In) {
    const TBytes& previous = strict_.PreviousEscape;
    const TBytes named(kDetachText.begin(), kDetachText.end());
    if (!In.empty() && In[0] == kDetach && In.size() > 1 && In != named)
        return Refuse(kInvalidParameter, "the named detach command is malformed: " + BytesHex(In));
    // The single byte is the fallback for a device that refused the named
    // command; sent without it, or after a malformed one, it hides a fault.
    if (In == TBytes{kDetach} && previous != named)
        return Refuse(kInvalidParameter,
                      "the single-byte detach command without a refused named one before it");
    if (!In.empty() && In[0] == kConfigWrite && config_.Update->Image &&
        In.size() - 1 >= kRecordHeader) {
        const std::vector<TBytes>& records = config_.Update->Image->Records;
        const TBytes record(In.begin() + 1, In.end());
        // Records of type 6 are left out by a reader with its own
        // configuration; any other gap is a fault.
        size_t next = strict_.NextRecord;
        // Skips type 6 records that were not sent. For example, with NextRecord 3, records 3 and 4
        // of type 6, and record 5 equal to what arrived, next ends at 5 and NextRecord becomes 6.
        while (next < records.size() && records[next] != record && records[next].size() > 7 &&
               records[next][7] == 6)
            ++next;
        if (next >= records.size() || records[next] != record)
            return Refuse(kInvalidValue,
                          strict_.NextRecord < records.size()
                              ? "record " + std::to_string(strict_.NextRecord) +
                                    " of the image was expected, not " + BytesHex(record)
                              : "all of the image's records were written; not " + BytesHex(record));
        strict_.NextRecord = next + 1;
    }
    return kSuccess;
}

// Strict checks come before the built-in answers. In update mode no escape is answered.
uint32_t TSimDevice::Escape(const TBytes& In, TBytes& Out, uint64_t Now) {
    if (s_.Mode == TMode::Normal && Strict()) {
        if (const uint32_t refused = StrictEscape(In))
            return refused;
    }
    if (s_.Mode == TMode::Normal) {
        if (config_.Update &&
            (In == TBytes(kDetachText.begin(), kDetachText.end()) || In == TBytes{kDetach})) {
            ChangeMode(TMode::Update, config_.Update->AppearMs, Now);
            return kSuccess;
        }
        if (!In.empty() && In[0] == kConfigWrite) {
            // One whole record: its header's length counts the header and
            // must be what arrived; a truncated record is refused.
            const size_t size = In.size() - 1;
            // For example, a record of 20 bytes arrives as 21 bytes with In[9] = 20 and In[10] =
            // 0. A header that says 21 is refused.
            const size_t length = size >= kRecordHeader ? (In[9] | In[10] << 8) : 0;
            if (size < kRecordHeader || length != size)
                return kNotTransacted;
            // Records pile up in arrival order, and the whole list is rewritten to the records
            // file each time.
            s_.Records.emplace_back(In.begin() + 1, In.end());
            Changed();
            WriteRecordsFile();
            return kSuccess;
        }
        // The answer is the product ID and then the vendor ID, each low byte first.
        if (In == TBytes{0x12, 0x01}) {
            Out = {Low(config_.ProductID), High(config_.ProductID), Low(config_.VendorID),
                   High(config_.VendorID)};
            return kSuccess;
        }
        // Only bytes 0, 1, 4 and 5 are compared; bytes 2 and 3 may hold anything.
        if (In.size() == 6 && In[0] == 0xFF && In[1] == 0x70 && In[4] == 0x01 && In[5] == 0x03) {
            Out = config_.ReaderQuery;
            return kSuccess;
        }
        if (In == TBytes{0x1E}) {
            // Versions, seven bytes the program does not read, the serial's
            // length in bytes, the serial in UTF-16LE.
            Out = TBytes(10, 0x00);
            // For example, serial "AB" gives 14 bytes in all, with byte 9 equal to 4 and the
            // serial as 41 00 42 00.
            Out[0] = Byte(s_.Firmware.Major);
            Out[1] = Byte(s_.Firmware.Minor);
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

// Rules for Connect are keyed by the share mode. Only an error from a rule counts; any answer data
// is ignored.
uint32_t TSimDevice::Connect(uint32_t ShareMode) {
    const TAtExit report{[this] { ReportChange(); }};
    const TAnswer* answer = Rule(TRule::TOp::Connect, ShareMode, {}, 0);
    return answer && answer->Error ? *answer->Error : kSuccess;
}

// Whatever no rule, identify command or flash command answers gets "instruction not supported" as
// card data. The exchange itself still succeeds.
uint32_t TSimDevice::Transmit(const TBytes& Apdu, TBytes& Out, uint64_t Now, const TLink& Link) {
    const TAtExit report{[this] { ReportChange(); }};
    Out.clear();
    if (const TAnswer* answer = Rule(TRule::TOp::Transmit, 0, Apdu, Now)) {
        if (answer->Error)
            return *answer->Error;
        Out = answer->Data;
        return kSuccess;
    }
    if (s_.Mode == TMode::Update && Apdu == TBytes{0xE0, 0xFE, 0x00, 0x00, 0x00}) {
        const TBootloader& b = config_.Update->Bootloader;
        if (b.Error)
            return *b.Error;
        Out = BootloaderAnswer(b);
        return kSuccess;
    }
    if (s_.Mode == TMode::Update && Apdu.size() >= 2 && Apdu[0] == 0xE0 &&
        (Apdu[1] == 0xF0 || Apdu[1] == 0xF1 || Apdu[1] == 0xFC || Apdu[1] == 0xFF)) {
        // The boot loader's status word becomes the whole answer, and the transmission itself
        // succeeds.
        const uint16_t sw = FlashCommand(Apdu, Now, Link);
        Out = {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)};
        return kSuccess;
    }
    Out = kInsNotSupported;
    return kSuccess;
}

// For example, boot loader 1.2 gets half the pages, while 1.3 or 2.0 gets all of them.
size_t TSimDevice::BootloaderPages() const {
    // Boot loaders 1.0 to 1.2 hold half the flash.
    const TVersion& v = config_.Update->Bootloader.Version;
    return v.Major == 1 && v.Minor <= 2 ? kFlashPages / 2 : kFlashPages;
}

// A CMAC named in the scenario overrides the image. Without an image the result is empty, and the
// final check then accepts any CMAC. Otherwise it is the first block followed by either the second
// block or 16 zero bytes, depending on how much of the flash the boot loader holds.
TBytes TSimDevice::ExpectedCmac() const {
    const TUpdateFace& face = *config_.Update;
    if (face.Cmac)
        return *face.Cmac;
    if (!face.Image)
        return {};
    TBytes cmac = face.Image->CMACBlock1;
    if (BootloaderPages() == kFlashPages)
        cmac.insert(cmac.end(), face.Image->CMACBlock2.begin(), face.Image->CMACBlock2.end());
    else
        cmac.insert(cmac.end(), 16, 0x00);
    return cmac;
}

// Returns 0 to let FlashCommand decide, so malformed commands still get the ordinary status words.
// Only well-formed page writes are judged for repeats, order and pauses, and complaint_ keeps the
// reason for the last refusal. The exclusive check covers every flash command.
uint16_t TSimDevice::StrictFlash(const TBytes& Apdu, uint64_t Now, const TLink& Link) {
    if (Link.ShareMode == kShareExclusive) {
        complaint_ = "a flash command over an exclusive connection";
        return kSwStrictExclusive;
    }
    if (Apdu[1] == 0xF0) {
        if (Link.Connection != 0 && Link.Connection == strict_.FlashConnection &&
            strict_.NextPage > 0 && s_.FlashState != TDeviceState::TFlash::Idle) {
            complaint_ = "the start command again after " + std::to_string(strict_.NextPage) +
                         " pages, before the final command";
            return kSwStrictRestart;
        }
        return 0;
    }
    if (Apdu[1] != 0xF1 || s_.FlashState != TDeviceState::TFlash::Started ||
        Apdu.size() != 5 + kPageSize || Apdu[4] != kPageSize)
        return 0;
    // The offset is P1 times 256 plus P2.
    const size_t offset = static_cast<size_t>(Apdu[2] << 8 | Apdu[3]);
    if (offset % kPageSize != 0 || offset / kPageSize >= BootloaderPages())
        return 0;
    const size_t page = offset / kPageSize;
    const std::string which =
        "page " + std::to_string(page) + " (offset " + BytesHex({Apdu[2], Apdu[3]}) + ")";
    if (s_.PageWritten[page]) {
        complaint_ = which + " was already written since the start";
        return kSwStrictTwice;
    }
    if (page != strict_.NextPage) {
        complaint_ = which + " came where page " + std::to_string(strict_.NextPage) + " was due";
        return kSwStrictOrder;
    }
    const uint64_t pause = config_.Update->Strict->PagePauseMs;
    // A start command clears LastPageAt, so the first page after it is never too soon.
    if (strict_.LastPageAt && Now - *strict_.LastPageAt < pause) {
        complaint_ = which + " came " + std::to_string(Now - *strict_.LastPageAt) +
                     " ms after the previous page; at least " + std::to_string(pause) +
                     " ms are due";
        return kSwStrictSoon;
    }
    return 0;
}

// The expected order is start, then pages, then the CMAC, then the final command. The CMAC is
// accepted only after a start, and the final command only after an accepted CMAC.
uint16_t TSimDevice::FlashCommand(const TBytes& Apdu, uint64_t Now, const TLink& Link) {
    if (Strict()) {
        if (const uint16_t refused = StrictFlash(Apdu, Now, Link))
            return refused;
    }
    switch (Apdu[1]) {
    case 0xF0:
        if (Apdu != TBytes{0xE0, 0xF0, 0x00, 0x00, 0x00})
            return kSwWrongLength;
        // The boot loader erases the flash before it takes pages.
        std::fill(s_.Flash.begin(), s_.Flash.end(), 0xFF);
        std::fill(s_.PageWritten.begin(), s_.PageWritten.end(), false);
        s_.FlashState = TDeviceState::TFlash::Started;
        strict_.FlashConnection = Link.Connection;
        strict_.NextPage = 0;
        strict_.LastPageAt.reset();
        Changed();
        return kSwOk;
    case 0xF1: {
        if (s_.FlashState != TDeviceState::TFlash::Started)
            return kSwNotNow;
        if (Apdu.size() != 5 + kPageSize || Apdu[4] != kPageSize)
            return kSwWrongLength;
        const size_t offset = static_cast<size_t>(Apdu[2] << 8 | Apdu[3]);
        if (offset % kPageSize != 0 || offset / kPageSize >= BootloaderPages())
            return kSwWrongOffset;
        std::copy(Apdu.begin() + 5, Apdu.end(),
                  s_.Flash.begin() + static_cast<std::ptrdiff_t>(offset));
        // NextPage follows the page just written, so a loader that is not strict accepts pages in
        // any order, while StrictFlash holds the next page to it.
        s_.PageWritten[offset / kPageSize] = true;
        strict_.NextPage = offset / kPageSize + 1;
        strict_.LastPageAt = Now;
        Changed();
        return kSwOk;
    }
    case 0xFC: {
        if (s_.FlashState != TDeviceState::TFlash::Started)
            return kSwNotNow;
        if (Apdu.size() != 5 + 32 || Apdu[2] != 0 || Apdu[3] != 0 || Apdu[4] != 32)
            return kSwWrongLength;
        // The boot loader checks the CMAC over its whole flash: a page that
        // never arrived fails it as surely as a wrong block does.
        const auto pages = s_.PageWritten.begin() + static_cast<std::ptrdiff_t>(BootloaderPages());
        const TBytes expected = ExpectedCmac();
        // Only the pages inside the boot loader's part of the flash must all be written.
        if (std::find(s_.PageWritten.begin(), pages, false) != pages ||
            (!expected.empty() && !std::equal(expected.begin(), expected.end(), Apdu.begin() + 5)))
            return config_.Update->CmacErrorSW;
        s_.FlashState = TDeviceState::TFlash::CmacAccepted;
        Changed();
        return kSwOk;
    }
    default:
        if (Apdu != TBytes{0xE0, 0xFF, 0x00, 0x00, 0x00})
            return kSwWrongLength;
        if (s_.FlashState != TDeviceState::TFlash::CmacAccepted)
            return kSwNotNow;
        // The whole flash is saved, and Flashed tells Advance to apply the return name and
        // firmware once the return to normal mode is due.
        WriteFile(config_.Update->FlashFile, s_.Flash.data(), s_.Flash.size());
        s_.Flashed = true;
        Changed();
        ChangeMode(TMode::Normal, config_.Update->ReturnMs, Now);
        return kSwOk;
    }
}

void TSimDevice::WriteRecordsFile() const {
    TBytes all;
    for (const TBytes& record : s_.Records)
        all.insert(all.end(), record.begin(), record.end());
    WriteFile(config_.RecordsFile, all.data(), all.size());
}

uint32_t TSimDevice::Attribute(uint32_t Id, TBytes& Out, uint64_t Now) {
    const TAtExit report{[this] { ReportChange(); }};
    Out.clear();
    if (const TAnswer* answer = Rule(TRule::TOp::Attribute, Id, {}, Now)) {
        if (answer->Error)
            return *answer->Error;
        Out = answer->Data;
        return kSuccess;
    }
    // A ReaderName attribute returns the current name with its terminating 0, so it follows mode
    // changes and renames after a flash.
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
    if (s_.Mode == TMode::Normal) {
        if (Id == kAttrVendorName)
            return text(config_.VendorName);
        if (Id == kAttrIfdSerial)
            return text(config_.SerialAttribute);
        // The bytes go least significant first: 0x02050000 gives 00 00 05 02.
        if (Id == kAttrIfdVersion && s_.IfdVersion) {
            const uint32_t v = *s_.IfdVersion;
            // A DWORD in the machine's byte order, as the services hand it out.
            Out = {Byte(static_cast<int>(v)), Byte(static_cast<int>(v >> 8)),
                   Byte(static_cast<int>(v >> 16)), Byte(static_cast<int>(v >> 24))};
            return kSuccess;
        }
    }
    return kUnsupportedFeature;
}

} // namespace readersim

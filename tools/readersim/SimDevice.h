#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SimScenario.h"

namespace readersim {

// Everything about a device that changes while it is used. It is kept in one
// place so that it can be saved and restored: a device then outlives the
// process that serves it (a pcscd that is restarted when the device shows
// another name).
struct TDeviceState {
    TMode Mode = TMode::Normal;
    bool Attached = false;
    uint64_t Session = 0;
    uint64_t VisibleSince = 0;
    std::vector<uint32_t> RuleMatches; // one count per rule of the scenario

    // A change of mode under way: gone from the list until At (never when
    // unset).
    struct TTransit {
        TMode To = TMode::Normal;
        std::optional<uint64_t> At;
    };
    std::optional<TTransit> Transit;
    uint64_t FaceSince = 0; // when the current mode's appearance began
    bool Flashed = false;   // the final command came; the reboot brings the new firmware
    std::string NormalName;
    TVersion Firmware;
    TVersion DriverFirmware;
    std::optional<uint32_t> IfdVersion;

    enum class TFlash { Idle, Started, CmacAccepted };
    TFlash FlashState = TFlash::Idle;
    TBytes Flash;                  // 0xFF where nothing was written
    std::vector<bool> PageWritten; // since the flash was last erased
    std::vector<TBytes> Records;
    // Stops of the service that this device's rules set off.
    std::vector<TRestart> ServiceStops;
    // Signals this device's rules raised, with the moment they were raised.
    struct TSignal {
        std::string Name;
        uint64_t AtMs = 0;
        bool operator==(const TSignal&) const = default;
    };
    std::vector<TSignal> Signals;
};

// When each signal was first raised, by any device.
using TSignalTimes = std::map<std::string, uint64_t>;

// The connection a request comes over.
struct TLink {
    uint64_t Connection = 0; // 0: unknown
    uint32_t ShareMode = 0;  // 1 exclusive, 2 shared, 3 direct; 0: unknown
};

// One simulated device across all of its names. It is either the reader in
// normal mode or the update-mode device the reader turns into, and it keeps
// its state (answers, rule counters, later what was written to it) while its
// name changes. The front ends (the PC/SC library and the pcscd driver) only
// translate calls; everything a device answers is decided here.
//
// Not thread-safe: the front ends serialise access.
class TSimDevice {
public:
    explicit TSimDevice(const TDeviceConfig& Config);

    // Applies what happens up to Now (ms since the scenario was loaded):
    // attaching, detaching (also on the signals raised so far), and the end
    // of a change of mode.
    void Advance(uint64_t Now, const TSignalTimes& Signals = {});

    bool Attached() const { return s_.Attached; }
    TMode Mode() const { return s_.Mode; }
    // The name the service lists while attached.
    const std::string& Name() const;
    // Changes whenever the device appears anew or under another name, so
    // that connections to an earlier appearance can be told apart.
    uint64_t Session() const { return s_.Session; }
    // When the current appearance began; the service lists older ones first.
    uint64_t VisibleSince() const { return s_.VisibleSince; }

    bool CardPresent() const;
    const TBytes& Atr() const;
    // The one protocol the card or update-mode device speaks (1 T=0, 2 T=1).
    uint32_t Protocol() const;
    // The friendly name is the service's own (the reader name) unless the
    // scenario gives a text or refuses it.
    const TTextAttribute& FriendlyName() const;

    // The exchanges. Each returns a status code (0 success) with the answer
    // in Out; Out is empty on failure.
    uint32_t Control(uint32_t Code, const TBytes& In, TBytes& Out, uint64_t Now);
    // Link names the connection a request came over, where the front end
    // knows it (a reader driver under pcscd does not).
    uint32_t Transmit(const TBytes& Apdu, TBytes& Out, uint64_t Now, const TLink& Link = {});
    uint32_t Attribute(uint32_t Id, TBytes& Out, uint64_t Now);
    // Whether a connection with this share mode (1 exclusive, 2 shared,
    // 3 direct) is refused by a rule; the front end decides the rest.
    uint32_t Connect(uint32_t ShareMode);

    const TDeviceConfig& Config() const { return config_; }

    // What reached the device: its flash as the boot loader holds it (0xFF
    // where nothing was written) and the configuration records in the order
    // they were written.
    const TBytes& Flash() const { return s_.Flash; }
    const std::vector<TBytes>& Records() const { return s_.Records; }
    // The firmware version the reader reports in normal mode.
    const TVersion& Firmware() const { return s_.Firmware; }

    const TDeviceState& State() const { return s_; }
    // Takes over a state saved from a device of the same configuration;
    // false with a message, the device unchanged, when it cannot be this
    // device's (sizes that differ, an update mode the device lacks).
    bool Restore(const TDeviceState& State, std::string& Error);
    // What a strict device found wrong with the last exchange it refused;
    // empty when there is nothing new. Each complaint is given once.
    std::string TakeComplaint() { return std::exchange(complaint_, {}); }
    // Called after each call that changed the state, once per call.
    void OnChange(std::function<void()> Callback) { onChange_ = std::move(Callback); }
    // Whether the driver started with vendor escapes allowed, for the
    // escape gate's until_registry (SimUsb.h); never, when unset.
    void OnAskEscapeLoaded(std::function<bool()> Ask) { escapeLoaded_ = std::move(Ask); }
    // The USB device was restarted at At (no later than Now): an attached
    // device leaves the service and is back DownMs after At, as a new
    // appearance. A restart while it is still away keeps it away longer.
    void Restarted(uint64_t At, uint64_t DownMs, uint64_t Now);

    // The flash of the boot loader: 448 pages of 128 bytes.
    static constexpr size_t kPageSize = 128;
    static constexpr size_t kFlashPages = 448;

private:
    bool EscapeAccepted(uint64_t Now) const;
    // A scripted answer for this request, when a rule takes it.
    // Rules that stop the service do so as of Now and decide nothing.
    const TAnswer* Rule(TRule::TOp Op, uint32_t Code, const TBytes& Request, uint64_t Now);
    uint32_t Escape(const TBytes& In, TBytes& Out, uint64_t Now);
    // The boot loader's flash commands; the status word it answers.
    uint16_t FlashCommand(const TBytes& Apdu, uint64_t Now, const TLink& Link);
    // A strict device's objection to a flash command or an escape in
    // normal mode; 0 when it has none.
    uint16_t StrictFlash(const TBytes& Apdu, uint64_t Now, const TLink& Link);
    uint32_t StrictEscape(const TBytes& In);
    bool Strict() const { return config_.Update && config_.Update->Strict; }
    uint32_t Refuse(uint32_t Code, std::string Why) {
        complaint_ = std::move(Why);
        return Code;
    }
    size_t BootloaderPages() const;
    TBytes ExpectedCmac() const;
    // The device leaves the list now and shows its other face after Delay
    // (never when unset).
    void ChangeMode(TMode To, std::optional<uint64_t> Delay, uint64_t Now);
    void SetAttached(bool Attached, uint64_t Since);
    void WriteRecordsFile() const;
    void Changed() { changed_ = true; }
    void ReportChange();

    TDeviceConfig config_;
    TDeviceState s_;
    // Set by whatever changes s_; the public call that did it reports the
    // change once on its way out.
    bool changed_ = false;
    std::function<void()> onChange_;
    std::function<bool()> escapeLoaded_;

    // What a strict device remembers to judge the order of things. It lives
    // with the process that serves the device: a program started anew may
    // begin anew.
    struct TStrictMemory {
        uint64_t FlashConnection = 0; // the connection that sent the start
        size_t NextPage = 0;
        std::optional<uint64_t> LastPageAt;
        TBytes LastEscape;     // in normal mode, this one included
        TBytes PreviousEscape; // the one before it
        size_t NextRecord = 0; // into the image's records
    };
    TStrictMemory strict_;
    std::string complaint_;
};

// The 17-byte answer "E0 FE 00 00 00" gets, or what the scenario made of it,
// status word included.
TBytes BootloaderAnswer(const TBootloader& Bootloader);

// True when an Info.plist's ifdDriverOptions carries bit 0x0001, the switch
// of the generic CCID driver that lets vendor escapes through.
bool DriverOptionAllowsEscape(const std::string& InfoPlistText);

} // namespace readersim

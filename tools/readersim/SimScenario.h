#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SimImageFacts.h"

// What a scenario file describes: the smart card service and the devices
// attached to it. docs/readersim.md is the reference for the file format;
// these types hold a scenario after it was checked, with every default
// filled in, so the model never has to guess.
namespace readersim {

// A device shows one of its names at a time: the reader in normal mode, or
// the update-mode (DFU) device it turns into.
enum class TMode { Normal, Update };

// The answer of an attribute or a control: bytes, or a status code instead.
struct TAnswer {
    TBytes Data;
    std::optional<uint32_t> Error;
};

// One scripted answer that takes precedence over the device's own behaviour.
struct TRule {
    enum class TOp { Control, Transmit, Attribute, Connect };
    TOp Op = TOp::Control;
    // Control code, attribute ID, or a connection's share mode; any when
    // unset.
    std::optional<uint32_t> Code;
    TBytes Request; // request prefix (or whole request when Exact)
    bool Exact = false;
    std::optional<TMode> Mode;     // the name the device shows; any when unset
    uint32_t After = 0;            // matching requests let through first
    std::optional<uint32_t> Times; // matching requests answered; unlimited when unset
    TAnswer Answer;
    // Either of these set: the rule decides no answer but stops the service
    // right after the exchange, for this many ms, or holds the exchange up
    // for this many ms before the device answers it.
    std::optional<uint64_t> StopServiceMs;
    std::optional<uint64_t> DelayMs;
    // Set: the rule decides no answer but raises this signal, which plugs
    // in or pulls out the devices that wait for it.
    std::string Signal;
};

// When a refused vendor escape becomes accepted; any condition met is enough.
struct TEscapeGate {
    bool Refused = false;
    std::optional<uint64_t> UntilMs;
    std::string UntilFile;         // the file exists
    std::string UntilDriverOption; // an Info.plist whose ifdDriverOptions has bit 0x0001
    // Windows: the device's driver was started (the device restarted) while
    // "EscapeCommandEnable" was a DWORD 1 in its driver key (SimUsb.h).
    bool UntilRegistry = false;
};

// The reader's USB device as Windows' device manager shows it.
struct TUsbDevice {
    // A composite device: a parent on Windows' generic parent driver and two
    // interfaces (&MI_00, &MI_01), the smart card function on CcidInterface.
    bool Composite = false;
    int CcidInterface = 0;
    // What a restart through the class installer does.
    enum class TRestart { Done, NeedsReboot, Refused };
    TRestart Restart = TRestart::Done;
    // How long a restarted reader is gone from the smart card service. On
    // Windows it takes a second or two to come back; tests want less.
    uint64_t RestartMs = 200;
    std::string Location; // empty: one of its own for the reader's place in the scenario
    // No key can be made below the nodes' "Device Parameters" keys (they are
    // volatile): where the driver reads its settings one key deeper
    // (Windows 7 to 8.1, which Wine reports), they cannot be written.
    bool ReadOnlyKeys = false;
};

// An attribute that is answered with a text, refused, or (friendly name only)
// answered by the service with the reader's own name.
struct TTextAttribute {
    enum class TKind { ReaderName, Text, Refused };
    TKind Kind = TKind::Refused;
    std::string Text;
};

struct TBootloader {
    // The update-mode identification "E0 FE 00 00 00": either built from the
    // record fields or given as raw bytes, or a transmission failure.
    uint8_t Type = 1;
    TVersion Version{1, 3};
    uint8_t Byte3 = 0;
    uint32_t Length = 17;
    uint16_t SW = 0x9000;
    std::optional<TBytes> Raw; // data and status word, as sent back
    std::optional<uint32_t> Error;
};

// A device that holds the engine to the protocol: pages in order and paced,
// one start per connection, a shared connection, a well-formed detach, the
// image's records in order.
struct TStrict {
    uint64_t PagePauseMs = 20; // 0: not checked
};

struct TUpdateFace {
    std::string Name;
    TTextAttribute FriendlyName{TTextAttribute::TKind::ReaderName, {}};
    TBootloader Bootloader;
    TBytes Atr;
    uint32_t Protocol = 2; // T=1

    // How long the device is gone when it changes its face: from the detach
    // escape until the update-mode device is listed, and from the final
    // flash command until the reader is listed again. Unset: never.
    std::optional<uint64_t> AppearMs = 1000;
    std::optional<uint64_t> ReturnMs = 1000;
    std::string ReturnName;                 // empty: the reader's own name
    std::optional<TVersion> ReturnFirmware; // unset: the image's, else unchanged
    std::optional<TImageFacts> Image;
    // The 32 bytes the CMAC command must carry; unset: those of the image
    // for this boot loader, or any when there is no image either.
    std::optional<TBytes> Cmac;
    uint16_t CmacErrorSW = 0x6581;
    std::string FlashFile; // where the flash is written after the final command

    // Unset: lenient, as real devices may be.
    std::optional<TStrict> Strict;
};

struct TDeviceConfig {
    std::string Name; // in normal mode; empty when it has none
    TMode StartMode = TMode::Normal;
    std::optional<TUpdateFace> Update;

    uint16_t VendorID = 0x3A5C;
    uint16_t ProductID = 0;
    std::string Serial;
    TVersion Firmware{1, 0};
    bool GenericDriver = false;
    TUsbDevice Usb;

    std::optional<TVersion> DriverVersion; // driver information; refused when unset
    TVersion DriverFirmware;               // the firmware it reports
    bool Descriptor = true;                // answers the USB descriptor request
    std::optional<uint32_t> IfdVersion;    // refused when unset
    TTextAttribute VendorName;
    TTextAttribute SerialAttribute;
    TTextAttribute FriendlyName{TTextAttribute::TKind::ReaderName, {}};

    TEscapeGate Escape;
    uint32_t EscapeError = 0;
    TBytes ReaderQuery;                // the maker's reader query "FF 70 …"
    std::optional<TBytes> ConfigQuery; // "A3 03"; refused when unset

    bool CardPresent = false;
    TBytes Atr;
    uint32_t Protocol = 2;

    // With AttachOn the device is plugged in only once that signal was
    // raised, and both times count from the signal; with DetachOn it is
    // pulled out when that signal is raised.
    uint64_t AttachMs = 0;
    std::optional<uint64_t> DetachMs;
    std::string AttachOn;
    std::string DetachOn;
    std::vector<TRule> Rules;
    std::string RecordsFile; // the configuration records written so far, end to end
};

struct TRestart {
    uint64_t AtMs = 0;
    uint64_t DownMs = 0;
};

struct TServiceConfig {
    bool Available = true;
    uint64_t StartMs = 0;
    std::vector<TRestart> Restarts;
    uint32_t StaleError = 0;
};

struct TScenario {
    TServiceConfig Service;
    std::vector<TDeviceConfig> Devices;
};

// Checks and reads a scenario. On failure returns false with a message that
// names the place ("readers[1].vendor_id: ...") and leaves Scenario unusable.
bool ParseScenario(const std::string& Text, TScenario& Scenario, std::string& Error);
bool LoadScenarioFile(const std::string& Path, TScenario& Scenario, std::string& Error);
// A scenario file's text; false with a message that names the file.
bool ReadScenarioFile(const std::string& Path, std::string& Text, std::string& Error);

// "2.10" → {2, 10}; false for anything else.
bool ParseVersion(const std::string& Text, TVersion& Version);
// Hex digits in pairs, blanks allowed between bytes; false for anything else.
bool ParseHex(const std::string& Text, TBytes& Bytes);

} // namespace readersim

#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"

// Ticks run from 0 to 0x7FFFFFFE and then start again at 0.
constexpr uint32_t TicksModulus = 0x7FFFFFFF;

// Milliseconds from Start to Now on the wrapping tick counter.
uint32_t TicksElapsed(uint32_t Start, uint32_t Now);

// The system's millisecond tick count, modulo TicksModulus.
uint32_t GetTicks();

// Time as the engine sees it. The program waits in real time; tests put a
// clock of their own here and run a minute-long wait in no time.
class TDownloadClock {
public:
    virtual ~TDownloadClock() = default;
    // Milliseconds, modulo TicksModulus.
    virtual uint32_t GetTicks() = 0;
    // Blocks; nothing else runs meanwhile.
    virtual void Sleep(uint32_t Milliseconds) = 0;
    // Called between the slices of every wait: where a test's clock drives
    // what it scheduled, and where the window's wait for the machine's
    // update lock serves the window. The engine's real clock does nothing.
    virtual void ProcessMessages() = 0;
};

// Real time. Nothing is pumped here: the window serves its messages on its
// own thread while the engine runs on another.
class TSystemClock : public TDownloadClock {
public:
    uint32_t GetTicks() override;
    void Sleep(uint32_t Milliseconds) override;
    void ProcessMessages() override {}
};

// Waits that long while processing pending messages; ends after its duration
// also when the tick counter wraps meanwhile.
void Delay(TDownloadClock& Clock, uint32_t Milliseconds);

// One configuration record of the image's EEPROM part, as the walk finds it.
struct TConfigRecord {
    size_t Offset = 0;
    uint16_t Length = 0; // including the 11-byte header
    uint8_t Type = 0;
};

constexpr size_t ConfigRecordHeaderSize = 11;

// The record at Offset, when its header fits, its length is at least the
// header's and not 0xFFFF, and the whole record lies inside Eeprom. The walk over the
// records ends at the first offset where this is false.
bool ReadConfigRecord(const TBytes& Eeprom, size_t Offset, TConfigRecord& Record);
// The records the walk from offset 0 finds, in order.
std::vector<TConfigRecord> ConfigRecords(const TBytes& Eeprom);

// Whether the image holds everything the flash sends: the pages and the CMAC
// blocks. A validated image of the secure layout always does.
bool FlashImageComplete(const TFirmware& Firmware, int PageCount);

// Result codes of one update.
enum TDownloadCode : int {
    dcSuccess = 0,
    dcWrongImageType = 3,
    dcConnectFailed = 5,
    dcSwitchFailed = 6,
    dcFlashFailed = 7,
    dcCMACRejected = 8,
    dcConfigFailed = 9,
    dcMissingObject = 10,
    dcTimeout = 11,
    dcBadBootLoader = 12,
    // The reader came back, took its records, and still reports another
    // version than the image's.
    dcVersionNotTaken = 13,
};

// One firmware update of one reader: switch it to its update mode, write the
// flash, wait for it to come back and write its configuration. The monitor
// and the image are borrowed; the reader it works on is held, so that no
// refresh of the monitor, its own waits' or anyone's, can free it meanwhile.
// Every step writes its lines to the program's log.
class TDownload {
public:
    using TProgressEvent = std::function<void(int Percent)>;
    using TLogWriter = std::function<void(const std::string& Text)>;

    // Clock nullptr: real time without message processing.
    TDownload(TPCSC* APCSC, std::shared_ptr<TPCSCReader> AReader, TFirmware* AFirmware,
              TDownloadClock* AClock = nullptr);
    TDownload(const TDownload&) = delete;
    TDownload& operator=(const TDownload&) = delete;

    // The whole update; true only on complete success, Code is then 0.
    bool Execute(int& Code);
    // The same with another reader object, for a retry after the caller has
    // found the reader again by name.
    bool Execute(std::shared_ptr<TPCSCReader> AReader, int& Code);

    // Clamped to 0..100; reported only when it differs from the last value.
    void SetProgress(int Value);

    bool SwitchToDFU(int Lower, int Upper, int& Code);
    bool WaitForDFUDevice(const std::vector<std::string>& KnownDFUDevices, std::string& DeviceName,
                          int& Code);
    bool WaitForCardReader(const std::vector<std::string>& OtherReaders, std::string& FoundName,
                           int& Code);
    bool UpdateFlash(int Lower, int Upper, int& Code);
    bool UpdateEEPROM(int Lower, int Upper, int& Code);

    TPCSC* PCSC;
    // Replaced by the update-mode device after the switch and by the reader
    // in normal mode after the flash; nullptr when a device found by a wait
    // had gone from the monitor when it was looked up. Held until the next
    // one replaces it: a device gone from the service answers with errors,
    // never with freed memory.
    std::shared_ptr<TPCSCReader> Reader;
    TFirmware* Firmware;
    // The reader when Execute began. Its vendor ID is the one it comes back
    // with: the reader's, or the image's for a device that began in update
    // mode.
    TReaderId Flashed;
    // The run began on a device in update mode, which tells nothing of the
    // reader it was but its maker: it comes back as one of the image's
    // products, with a serial number or without.
    bool StartedInDFU = false;
    // Reader objects numbered below this were listed before the switch; one
    // still listed after the flash stayed present all along, and so is not
    // the flashed device, which left the service at the detach. The flashed
    // reader's own object is the exception: the monitor may not have looked
    // while it was away.
    uint64_t FirstNewInstance = 0;
    uint64_t FlashedInstance = 0;
    int ReaderCount = 0; // readers listed when Execute began
    int PageCount = 448;
    int Progress = -1; // last value reported
    TProgressEvent OnProgress;
    // Called right before the reader is told to leave its normal mode (or,
    // for a device already in update mode, before the flash): from there on
    // the update must not be cut short.
    std::function<void()> OnIrreversible;
    // Where each step's lines go: the program's log unless a test listens.
    TLogWriter Log;

private:
    // Whether a reader listed after the flash can be the one flashed: the
    // same device (its serial number, or, when it had none, its model and,
    // when known, its USB location), and not one present since before the
    // switch.
    bool CanBeFlashedReader(const TPCSCReader& Candidate) const;
    // Whether the reader now reports the image's version.
    bool VersionTaken(int& Code);
    bool CheckBootLoader(int& Code);
    // The reader listed under Name after a wait, or nullptr with its log line
    // and code when the device has gone meanwhile.
    std::shared_ptr<TPCSCReader> FoundAgain(const std::string& Name, const char* LostText,
                                            int& Code);
    void Delay(uint32_t Milliseconds);

    TSystemClock systemClock_;
    TDownloadClock* clock_;
};

/*
 * Runs one firmware update of a reader. It checks the image, notes who the reader was, switches it
 * to update mode unless it is already there, and waits for that device. It then checks the boot
 * loader, writes the flash, waits for the reader to return in normal mode, writes its
 * configuration and checks the version it reports. At each change of mode, Reader is replaced by
 * the held object that FoundAgain looks up by name. Flashed, StartedInDFU, FirstNewInstance,
 * FlashedInstance and ReaderCount are taken once at the start, and the two waits use them to tell
 * the flashed device from any other. Every step sets Code before it returns false.
 */
#include "update/FW_Download.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "update/FW_Download_Steps.h"

using fwdownload::TDisconnectGuard;

namespace {

// Each device wait polls for at most one minute.
constexpr uint32_t WaitLimit = 60000;
// At 500 ms per round, one wait refreshes the monitor about 120 times.
constexpr uint32_t PollInterval = 500;
// Pause after the update-mode device is listed and before it is looked up and used.
constexpr uint32_t DFUSettleTime = 5000;
// CheckBootLoader makes up to three identify rounds, one second apart, while the major version
// reads 0.
constexpr uint32_t BootLoaderRoundTime = 1000;
constexpr int BootLoaderRounds = 3;

// Linear search, over the short lists of reader names taken in Execute.
bool Contains(const std::vector<std::string>& List, const std::string& Name) {
    return std::find(List.begin(), List.end(), Name) != List.end();
}

std::string BootLoaderLine(const TPCSCReader& Reader) {
    return "Bootloader = " + DeviceVersion(Reader.FirmwareMajor, Reader.FirmwareMinor);
}

} // namespace

namespace fwdownload {

// With ties to even, 15.5 gives 16 and 16.5 also gives 16.
int RoundProgress(double Value) {
    // The default rounding mode is to nearest, ties to even.
    return static_cast<int>(std::nearbyint(Value));
}

} // namespace fwdownload

// Pages are 128 bytes, so 448 pages need 57344 bytes of Data. A negative count is rejected before
// it is widened to size_t, and each CMAC block must be exactly 16 bytes.
bool FlashImageComplete(const TFirmware& Firmware, int PageCount) {
    return PageCount >= 0 && Firmware.Data.size() >= static_cast<size_t>(PageCount) * 128 &&
           Firmware.CMACBlock1.size() == 16 && Firmware.CMACBlock2.size() == 16;
}

// A null clock falls back to the object's own system clock, so clock_ is never null.
TDownload::TDownload(TPCSC* APCSC, std::shared_ptr<TPCSCReader> AReader, TFirmware* AFirmware,
                     TDownloadClock* AClock)
    : PCSC(APCSC), Reader(std::move(AReader)), Firmware(AFirmware), Log(WriteLog),
      clock_(AClock ? AClock : &systemClock_) {}

// Every wait of the engine goes through the injected clock, so a test clock ends a one-minute wait
// at once.
void TDownload::Delay(uint32_t Milliseconds) {
    ::Delay(*clock_, Milliseconds);
}

// Progress starts at -1, so the first call always reports. SetProgress(120) reports 100 once, and
// a second call with 120 reports nothing.
void TDownload::SetProgress(int Value) {
    Value = std::clamp(Value, 0, 100);
    if (Value == Progress)
        return;
    Progress = Value;
    if (OnProgress)
        OnProgress(Value);
}

// Replaces the held reader, then runs the whole update on it.
bool TDownload::Execute(std::shared_ptr<TPCSCReader> AReader, int& Code) {
    Reader = std::move(AReader);
    return Execute(Code);
}

bool TDownload::Execute(int& Code) {
    // The first code covers a missing monitor, reader or image.
    Code = dcMissingObject;
    if (!PCSC || !Reader || !Firmware)
        return false;
    // All 448 pages are demanded here, although a boot loader of version 1.2 or lower is later
    // sent only 224, because PageCount is set only after the update-mode device has been read.
    Code = dcWrongImageType;
    // An image without its full flash program would send short pages after
    // the reader has already left its normal mode; refuse it before that.
    if (Firmware->FirmwareType != ftSecure || !FlashImageComplete(*Firmware, 448))
        return false;

    // For a device that started in update mode, its USB location is also dropped from the
    // snapshot.
    Flashed = TReaderId::Of(*Reader);
    // An update-mode device answers with the maker's vendor ID; the reader
    // it becomes carries the one of the image it was flashed with.
    if (Reader->IsDFU) {
        Flashed.VendorID = Firmware->VendorID;
        Flashed.Location.clear();
    }
    StartedInDFU = Reader->IsDFU;
    // Instance numbers from this one on belong to objects the monitor creates after this point.
    FirstNewInstance = PCSC->NextInstance();
    FlashedInstance = Reader->Instance;
    ReaderCount = PCSC->Readers.Count();

    // The first list holds update-mode devices already present, gathered only when starting in
    // normal mode, so the first wait ignores them. The second holds every name except the flashed
    // reader's, so the second wait treats those as old.
    std::vector<std::string> knownDFUDevices;
    std::vector<std::string> otherReaders;
    for (int i = 0; i < PCSC->Readers.Count(); ++i) {
        const std::string& name = PCSC->Readers.Names(i);
        if (!Reader->IsDFU && PCSC->Readers.Objects(i)->IsDFU)
            knownDFUDevices.push_back(name);
        if (name != Flashed.Name)
            otherReaders.push_back(name);
    }

    // With no switch to make, the point of no return is reached here, before the flash.
    if (Reader->IsDFU) {
        if (OnIrreversible)
            OnIrreversible();
        Log("Device is already in DFU mode");
    } else {
        // The switch takes progress 0 to 5.
        if (!SwitchToDFU(0, 5, Code))
            return false;
        std::string deviceName;
        if (!WaitForDFUDevice(knownDFUDevices, deviceName, Code))
            return false;
        Delay(DFUSettleTime);
        // From here Reader is the held update-mode device, or nullptr with dcTimeout when it
        // vanished after the wait.
        Reader = FoundAgain(deviceName, "DFU device not found.", Code);
        if (!Reader)
            return false;
    }

    // Only a device in update mode is asked for its boot loader state.
    if (Reader->IsDFU && !CheckBootLoader(Code))
        return false;

    // A boot loader of version 1.0 to 1.2 gets 224 pages. Any other version, 0.x included, gets
    // 448: 1.2 gives 224, while 1.3 or 2.0 give 448.
    PageCount = Reader->FirmwareMajor == 1 && Reader->FirmwareMinor <= 2 ? 224 : 448;
    if (!UpdateFlash(15, 80, Code))
        return false;

    // The second wait looks for the reader in normal mode, and Reader is then replaced by it.
    std::string readerName;
    if (!WaitForCardReader(otherReaders, readerName, Code))
        return false;
    Reader = FoundAgain(readerName, "Card reader not found.", Code);
    if (!Reader)
        return false;

    // The configuration takes progress 90 to 100; the version check runs only after it succeeds.
    if (!UpdateEEPROM(90, 100, Code) || !VersionTaken(Code))
        return false;
    Code = dcSuccess;
    return true;
}

std::shared_ptr<TPCSCReader> TDownload::FoundAgain(const std::string& Name, const char* LostText,
                                                   int& Code) {
    // The returned pointer keeps the reader object alive however the monitor refreshes afterwards.
    std::shared_ptr<TPCSCReader> found = PCSC->HoldReader(Name);
    if (!found) {
        Log(LostText);
        Code = dcTimeout;
    }
    return found;
}

bool TDownload::CanBeFlashedReader(const TPCSCReader& Candidate) const {
    if (Candidate.IsDFU)
        return false;
    // An object older than the switch, other than the flashed reader's own, stayed listed
    // throughout and so cannot be the device that left.
    if (Candidate.Instance < FirstNewInstance && Candidate.Instance != FlashedInstance)
        return false;
    // Started in update mode with no known serial number: any reader with the image's vendor ID
    // and one of the image's product IDs matches.
    if (StartedInDFU && Flashed.Serial.empty())
        return Candidate.VendorID == Flashed.VendorID &&
               Firmware->HasProductID(Candidate.ProductID);
    // A newcomer without a serial number may be any reader, so it is refused
    // where the flashed one had one.
    return SameDevice(Flashed, TReaderId::Of(Candidate), false);
}

// Major and minor are compared separately; both must equal the image's.
bool TDownload::VersionTaken(int& Code) {
    // Read when the reader came back, the records written since do not
    // change it; compared as numbers, as the image states it.
    if (Reader->FirmwareMajor == Firmware->VersionMajor &&
        Reader->FirmwareMinor == Firmware->VersionMinor)
        return true;
    Log(FormatLangText(ltVersionNotTaken,
                       {DeviceVersion(Reader->FirmwareMajor, Reader->FirmwareMinor),
                        DeviceVersion(Firmware->VersionMajor, Firmware->VersionMinor)}));
    Code = dcVersionNotTaken;
    return false;
}

// While the major version reads 0, the loop logs it, waits a second and identifies again. A
// nonzero major ends it early with dcSuccess. The result rests on BootState alone, so a major
// still 0 after three rounds does not fail by itself.
bool TDownload::CheckBootLoader(int& Code) {
    for (int round = 0; round < BootLoaderRounds; ++round) {
        if (Reader->FirmwareMajor != 0) {
            Code = dcSuccess;
            break;
        }
        Log(BootLoaderLine(*Reader));
        Delay(BootLoaderRoundTime);
        Reader->Identify();
    }
    Log(BootLoaderLine(*Reader));
    if (Reader->BootState != TPCSCReader::BootStateValid) {
        Code = dcBadBootLoader;
        return false;
    }
    return true;
}

// Progress goes to Lower at entry, to the midpoint after connecting and to Upper after the detach.
// For 0 and 5 that is 0, 2 and 5, by integer division. A device already in update mode returns
// success without connecting.
bool TDownload::SwitchToDFU(int Lower, int Upper, int& Code) {
    Code = dcSwitchFailed;
    SetProgress(Lower);
    if (Reader->IsDFU) {
        Log("Device switched to DFU mode");
        Code = dcSuccess;
        return true;
    }
    Log("Switching device to DFU mode");
    if (Reader->Connect(PCSC_SHARE_DIRECT) != PCSC_S_SUCCESS) {
        Code = dcConnectFailed;
        Log("ScardConnect(SCARD_SHARE_DIRECT) failed");
        return false;
    }
    // From here, every return disconnects the reader.
    TDisconnectGuard disconnect(*Reader);
    Log("Device connected");
    SetProgress(Lower + (Upper - Lower) / 2);

    // The long escape command is tried first, and the single-byte one only when it fails.
    static const TBytes detach = {0x09, 'Q', 'D', 'A', '7', '_', 'D', 'F',
                                  'U',  '_', 'S', 'W', 'I', 'T', 'C', 'H'};
    static const TBytes detachShort = {0x09};
    TBytes response;
    // The callback fires before the first command is sent, even when both commands then fail.
    if (OnIrreversible)
        OnIrreversible();
    if (Reader->ControlBytes(PCSC_ESCAPE_FUNCTION, detach, response) != PCSC_S_SUCCESS &&
        Reader->ControlBytes(PCSC_ESCAPE_FUNCTION, detachShort, response) != PCSC_S_SUCCESS) {
        Code = dcSwitchFailed;
        Log("ScardControl(READER_DFU_DETACH) failed");
        return false;
    }
    SetProgress(Upper);
    Code = dcSuccess;
    return true;
}

// Each round refreshes the monitor, logs its list, and then takes a device by one of two rules. If
// one reader was listed at the start and exactly one device is listed now, in update mode, it is
// taken. If several were listed at the start, the first update-mode device whose name was not
// already known is taken. With one reader at the start and more than one device now, or none at
// the start, nothing is ever taken, and the wait ends in a timeout.
bool TDownload::WaitForDFUDevice(const std::vector<std::string>& KnownDFUDevices,
                                 std::string& DeviceName, int& Code) {
    DeviceName.clear();
    Code = dcTimeout;
    Log("Waiting for DFU device");
    Log("Present devices: " + std::to_string(ReaderCount));
    Log("Present DFU devices: " + std::to_string(KnownDFUDevices.size()));

    const uint32_t start = clock_->GetTicks();
    // TicksElapsed keeps the limit right across a wrap of the tick counter.
    while (TicksElapsed(start, clock_->GetTicks()) < WaitLimit) {
        PCSC->Refresh(false);
        const TPCSCReaderList& readers = PCSC->Readers;
        const int count = readers.Count();
        if (count == 0) {
            Log("no device present");
        } else {
            for (int i = 0; i < count; ++i)
                Log("  " + std::to_string(i + 1) + ": " + readers.Names(i) +
                    (readers.Objects(i)->IsDFU ? " - DFU" : " - NOM"));
            Log("");
        }

        int taken = -1;
        if (ReaderCount == 1 && count == 1 && readers.Objects(0)->IsDFU) {
            taken = 0;
            Log("DFU device found (1)");
        } else if (ReaderCount > 1) {
            for (int i = 0; i < count && taken < 0; ++i)
                if (readers.Objects(i)->IsDFU && !Contains(KnownDFUDevices, readers.Names(i)))
                    taken = i;
            if (taken >= 0)
                Log(KnownDFUDevices.empty() ? "DFU device found (2)" : "DFU device found (3)");
        }
        if (taken >= 0) {
            DeviceName = readers.Names(taken);
            Code = dcSuccess;
            return true;
        }
        Delay(PollInterval);
    }
    Log("DFU device not found. Timeout.");
    return false;
}

// Three rules are tried in order. First, if one reader was listed at the start and exactly one is
// listed now, it is taken when it can be the flashed one. Second, a single new name that can be
// the flashed reader is taken, while two or more leave the choice open. Third, if several readers
// were listed at the start, the first that can be the flashed one and has a serial number or the
// old name is taken.
bool TDownload::WaitForCardReader(const std::vector<std::string>& OtherReaders,
                                  std::string& FoundName, int& Code) {
    FoundName.clear();
    Code = dcTimeout;
    Log("Waiting for card reader.");

    std::vector<std::string> newNames;
    const uint32_t start = clock_->GetTicks();
    while (TicksElapsed(start, clock_->GetTicks()) < WaitLimit) {
        PCSC->Refresh(true);
        const TPCSCReaderList& readers = PCSC->Readers;
        const int count = readers.Count();
        newNames.clear();
        for (int i = 0; i < count; ++i)
            if (!Contains(OtherReaders, readers.Names(i)))
                newNames.push_back(readers.Names(i));

        // A reader plugged in while the flashed one reboots must not get its
        // configuration: the rules that take "the only one" take it only when
        // it can be the flashed reader.
        int taken = -1;
        if (ReaderCount == 1 && count == 1 && CanBeFlashedReader(*readers.Objects(0)))
            taken = 0;
        if (taken < 0) {
            int candidates = 0;
            for (const std::string& name : newNames) {
                const TPCSCReader* reader = PCSC->FindReader(name);
                if (reader && CanBeFlashedReader(*reader)) {
                    ++candidates;
                    // Only the last candidate's index is kept, and it is used only when it was the
                    // sole candidate.
                    taken = readers.IndexOf(name);
                }
            }
            if (candidates != 1)
                taken = -1;
        }
        if (taken < 0 && ReaderCount > 1) {
            for (int i = 0; i < count && taken < 0; ++i) {
                // The old name alone is not enough: a reader of the same model
                // plugged in meanwhile can get it from the service. A serial
                // number finds the reader under any name.
                if (CanBeFlashedReader(*readers.Objects(i)) &&
                    (!Flashed.Serial.empty() || readers.Names(i) == Flashed.Name))
                    taken = i;
            }
        }
        if (taken >= 0) {
            FoundName = readers.Names(taken);
            Log("Card reader found: " + FoundName);
            Code = dcSuccess;
            return true;
        }
        Delay(PollInterval);
    }
    Log("Card reader not found. Timeout.");
    return false;
}

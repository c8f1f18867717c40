#include "shell/FW_Controller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "shell/FW_Startup.h"
#include "support/FW_OSVersion.h"

#include "device/CCID_Enabler.h"
#include "device/Device_Check.h"
#include "platform/OSInfo.h"
#include "platform/Process.h"
#include "platform/StopRequests.h"
#include "platform/Utf8Path.h"
#include "support/FW_Bytes.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "support/FW_Sha256.h"
#include "update/FW_UpdateGuards.h"

namespace {

constexpr uint16_t HPVendorID = 0x03F0;

std::string Text(TLangText id) {
    return LangText(id);
}

// The text of the log's last line, without its time stamp.
std::string LastLogText() {
    const auto& lines = ProgramLog().Lines();
    constexpr size_t stamp = 14; // "hh:mm:ss:zzz  "
    return lines.empty() || lines.back().size() < stamp ? std::string()
                                                        : lines.back().substr(stamp);
}

// The engine's result codes in the words of the report's documentation.
const char* ResultMeaning(int Code) {
    static const std::pair<int, const char*> meanings[] = {
        {dcWrongImageType, "wrong image type"},
        {dcConnectFailed, "connect failed"},
        {dcSwitchFailed, "switch to update mode failed"},
        {dcFlashFailed, "flash failed"},
        {dcCMACRejected, "CMAC refused"},
        {dcConfigFailed, "configuration failed"},
        {dcMissingObject, "missing object"},
        {dcTimeout, "timeout"},
        {dcBadBootLoader, "boot loader not supported"},
        {dcVersionNotTaken, "version not taken"}};
    for (const auto& [code, meaning] : meanings)
        if (code == Code)
            return meaning;
    return "unknown";
}

// What names a reader across runs: the serial number where it has one, else
// the name the smart card service gives it.
void ReaderId(const TPCSCReader& Reader, std::string& Id, std::string& Kind) {
    if (!Reader.SerialNumber.empty()) {
        Id = Reader.SerialNumber;
        Kind = "serial";
    } else if (!Reader.UsbLocation.empty()) {
        // The port stays when the service renumbers its names; the IDs say
        // which product sat there, should another one be plugged in.
        Id = Reader.UsbLocation + "/" + Hex4(Reader.VendorID) + ":" + Hex4(Reader.ProductID);
        Kind = "usb";
    } else {
        Id = Reader.Name;
        Kind = "name";
    }
}

// Sets a flag back on every way out of a block.
struct TResetFlag {
    bool& flag;
    ~TResetFlag() { flag = false; }
};

// Gives a flag back the value it had, on every way out of a block.
struct TRestore {
    bool& flag;
    const bool was;
    ~TRestore() { flag = was; }
};

} // namespace

TListedIdentity TListedIdentity::Of(const TPCSCReader& Reader) {
    return {Reader.Name,          Reader.VendorID,      Reader.ProductID,  Reader.SerialNumber,
            Reader.FirmwareMajor, Reader.FirmwareMinor, Reader.UsbLocation};
}

bool TListedIdentity::Matches(const TPCSCReader& Reader, bool Version) const {
    // Serial numbers compare as the list compares them.
    if (!Serial.empty())
        return EqualsNoCase(Reader.SerialNumber, Serial);
    return Reader.SerialNumber.empty() && Reader.VendorID == VendorID &&
           Reader.ProductID == ProductID && (Location.empty() || Reader.UsbLocation == Location) &&
           (!Version ||
            (Reader.FirmwareMajor == FirmwareMajor && Reader.FirmwareMinor == FirmwareMinor));
}

TFWController::TFWController(IFWView& AView)
    : TFWController(AView, nullptr, std::make_unique<TParams>(std::vector<std::string>{})) {}

TFWController::TFWController(IFWView& AView, std::unique_ptr<TPCSC> Monitor,
                             std::unique_ptr<TParams> AParams)
    : View(AView), PCSC(std::move(Monitor)), Firmware(std::make_unique<TFirmware>()),
      Params(std::move(AParams)) {}

TFWController::~TFWController() = default;

std::optional<int> TFWController::Start(const std::vector<std::string>& Arguments,
                                        const TFirmwareSources& ASources) {
    (void)ProgramVersion();
    // A list piped into a program that stops reading must still end as a
    // run does, with its report and an exit code.
    platform::IgnoreBrokenPipes();
    MatchingReaders.clear();
    PCSC = std::make_unique<TPCSC>();
    InstallDeviceCallbacks();
    Params = std::make_unique<TParams>(Arguments);
    Sources = ASources;
    Report = {};
    Report.Started = ReportTimestamp();
    Report.Mode = Params->List ? "list" : "silent";
    WriteLogHead();
    LogUnknownSwitches(*Params);
    Report.OS = OSDescription();
    Report.Host = platform::HostName();
    View.SetMonitor(PCSC.get());

    EscapeMode = 255;
    FirmwareName.clear();
    FirmwareUsable = false;
    const TFirmwareChoice choice = ChooseFirmwareFile(*Params, Sources);
    TempFileName = choice.TempFileName;
    FirmwareName = choice.FirmwareName;
    EscapeMode = choice.EscapeMode;
    LoadChosenFirmware(choice.FileName);
    Report.ImageSource = choice.Source;
    Report.ImagePath = choice.TempFileName.empty() ? choice.FileName : choice.Source;
    // Nothing reads the extracted copy again: gone now, it cannot be left
    // behind by a run that is killed. The log keeps its name.
    if (!TempFileName.empty()) {
        std::error_code error;
        std::filesystem::remove(platform::PathFromUtf8(TempFileName), error);
    }
    Updating = Refreshing = HasDFUDevice = false;

    RefreshReaderList(true);
    NoteService();
    if (!PCSC->ServiceReachable())
        // The log is English whatever the window speaks.
        WriteFailure(FormatText(LangTexts[ltServiceUnavailable][1], {Hex8(PCSC->ServiceStatus)}));
    // Only a device in update mode of another product: show it.
    if (View.Items().empty() && HasDFUDevice) {
        View.SetCompatibleChecked(false);
        CompatibleCheckBoxChange();
    }
    if (Params->Silent) {
        View.SetCompatibleChecked(true);
        WriteLog("Silent mode");
        int code = 1;
        if (!FirmwareUsable)
            WriteLog("Halt.");
        else
            code = Params->List ? RunList() : RunSilent();
        FinishReport(code);
        return code;
    }
    View.SetListTimerEnabled(true);
    return std::nullopt;
}

void TFWController::LoadChosenFirmware(const std::string& File) {
    WriteLog("FW File = " + File);
    FirmwareUsable = LoadFirmware(*Firmware, File, FirmwareName, &Report.ImageLoaded);
    Report.ImageUsable = FirmwareUsable;
    Report.ImageVersion =
        Report.ImageLoaded ? FormatFirmwareVersion(Firmware->VersionMajor, Firmware->VersionMinor)
                           : std::string();
    Report.ImageVendorID = Report.ImageLoaded ? Firmware->VendorID : 0;
    Report.ImageSha256 =
        Report.ImageLoaded ? Sha256Hex(Firmware->Data.data(), Firmware->Data.size()) : "";
    Report.ImageProductIDs = Report.ImageLoaded ? Firmware->ProductIDs : std::vector<uint16_t>{};
    View.FirmwareChanged();
}

void TFWController::FinishReport(int ExitCode) {
    Report.ExitCode = ExitCode;
    Report.Ended = ReportTimestamp();
    if (!Params->ReportAsked)
        return;
    if (Params->ReportFile.empty())
        WriteFailure("Unable to write report: (no file name)");
    else if (!WriteReport(Params->ReportFile, Report))
        WriteFailure("Unable to write report: " + Params->ReportFile);
}

void TFWController::LoadFirmwareLabelLinkClicked() {
    const std::string file = View.AskFirmwareFile(Sources.ProgramFolder);
    if (!file.empty())
        LoadAnotherFirmware(file);
}

bool TFWController::LoadAnotherFirmware(const std::string& File) {
    std::error_code error;
    if (!std::filesystem::exists(platform::PathFromUtf8(File), error))
        return false;
    if (!IsValidFirmwareFile(File)) {
        View.ShowError("The seleted file doesn't contain a valid firmware.", nullptr);
        return false;
    }
    WriteLog("FW File changed");
    // The new image names itself; a container's name and mode were the old one's.
    FirmwareName.clear();
    EscapeMode = 255;
    LoadChosenFirmware(File);
    CompatibleCheckBoxChange();
    return true;
}

void TFWController::InstallDeviceCallbacks() {
    PCSC->OnEnableEscape = [this] { return EnableEscapeHandler(); };
    PCSC->OnCheckGenericDriver = [](uint16_t ProductID) {
        if (ProductID == 0)
            return false;
        TDeviceChecker checker;
        return checker.UsesGenericDriver(ProductID);
    };
    PCSC->OnGetDeviceRevision = [](uint16_t ProductID, const std::string& Serial, int& Major,
                                   int& Minor) {
        Major = Minor = 0;
        if (ProductID == 0)
            return false;
        TDeviceChecker checker;
        return checker.GetDeviceRevision(ProductID, Serial, Major, Minor);
    };
    PCSC->OnGetDeviceLocation = [](uint16_t VendorID, uint16_t ProductID, const std::string& Serial,
                                   std::string& Location) {
        TDeviceChecker checker;
        return checker.GetDeviceLocation(VendorID, ProductID, Serial, Location);
    };
}

TPCSCReader* TFWController::IdentifyAgain(const TListedIdentity& Listed, bool Version) {
    // The monitor keeps a reader's identity for as long as its name is
    // listed: a device that took the name between two polls would go by the
    // identity of the one that left. Its own refresh stays out meanwhile.
    TRestore restore{Refreshing, Refreshing};
    Refreshing = true;
    PCSC->RemoveReader(PCSC->FindReader(Listed.Name));
    PCSC->Refresh(true);
    TPCSCReader* reader = PCSC->FindReader(Listed.Name);
    if (reader && Listed.Matches(*reader, Version))
        return reader;
    // In a retry the failed update's own line follows and names the reader:
    // standard error gets that one only.
    const std::string line = "Card reader not found: " + Listed.Name;
    Version ? WriteFailure(line) : WriteLog(line);
    return nullptr;
}

bool TFWController::EnableEscapeHandler() {
    // A list only looks: it changes no driver setting and restarts no
    // service (cutting off every other smart card client), and asks nobody
    // for a password; such a reader is listed as needing the setting.
    // A run told to leave the generic driver's readers out changes nothing
    // for them either (one that warns about them needs their escapes to
    // tell which of them the image would update).
    if (Params->List || Params->IgnoreCCID || !FirmwareUsable)
        return false;
    TCCIDEscapeEnabler enabler(Firmware->VendorID);
    bool result = true;
    for (uint16_t id : Firmware->ProductIDs) {
        result = enabler.Enable(id, EscapeMode);
        if (!result)
            break;
    }
    return result;
}

void TFWController::RefreshReaderList(bool Force) {
    if (Updating || Refreshing)
        return;
    Refreshing = true;
    TResetFlag reset{Refreshing};
    const bool changed = PCSC->Refresh(true);
    if (Force || changed) {
        BuildMatchingReaderList();
        std::vector<std::string> names;
        for (const auto& entry : MatchingReaders)
            names.push_back(entry.first);
        View.SetItems(names);
    }
    View.ShowListPage(!View.Items().empty());
}

void TFWController::BuildMatchingReaderList() {
    HasDFUDevice = false;
    MatchingReaders.clear();
    std::set<std::string> serials; // compared without regard to case
    const bool filter = View.CompatibleChecked();
    for (int i = 0; i < PCSC->Readers.Count(); ++i) {
        TPCSCReader* r = PCSC->Readers.Objects(i);
        if (r->GenericDriver && Params->IgnoreCCID)
            continue;
        if (!r->HasReaderKind())
            continue;
        const bool validDFU = r->ReaderKind == 3 && r->BootState == 2;
        const bool matches = !filter || Firmware->HasProductID(r->ProductID);
        if (!matches) {
            if (validDFU && !Params->IgnoreDFU) {
                HasDFUDevice = true;
                // A run that was ended in the middle of an update left it
                // there; nobody may be there to start the window.
                if (Params->Silent)
                    MatchingReaders.push_back({r->Name, r});
            }
            continue;
        }
        if (validDFU) {
            if (Params->IgnoreDFU)
                continue;
            HasDFUDevice = true;
            MatchingReaders.push_back({r->Name, r});
        } else if (!r->SerialNumber.empty()) {
            if (serials.insert(AsciiLower(r->SerialNumber)).second)
                MatchingReaders.push_back({r->Name, r});
        } else if (r->ReaderKind == 2) {
            if (!ContainsNoCase(r->Name, "contactless"))
                MatchingReaders.push_back({r->Name, r});
        }
    }
    std::stable_sort(MatchingReaders.begin(), MatchingReaders.end(),
                     [](const auto& a, const auto& b) { return TLessNoCase()(a.first, b.first); });
}

std::string TFWController::DriverWarningText(bool HP) {
    const TLangText first = HP ? ltGenericCCIDWarningHP : ltGenericCCIDWarning;
    const TLangText second = HP ? ltUseHPDriver : ltUseMakerDriver;
    return "<b>" + Text(first) + "</b><br><b>" + Text(second) + "</b>";
}

void TFWController::ReaderButtonClick(int Index) {
    View.FocusCompatibleCheckBox();
    const std::vector<std::string> items = View.Items();
    if (Index < 0 || Index >= static_cast<int>(items.size()))
        return;
    TPCSCReader* reader = PCSC->FindReader(items[Index]);
    if (!reader)
        return;
    const TListedIdentity identity = TListedIdentity::Of(*reader);
    // One update at a time on the machine. Another run's update changes
    // what the monitor knows: the list's refresh stays out while this one
    // waits, and the reader is identified after the wait.
    TUpdateLock lock;
    TUpdateLock::TResult taken;
    {
        TRestore updating{Updating, Updating};
        Updating = true;
        // The window stays alive while it waits, its list off.
        TSystemClock waiting;
        waiting.OnProcessMessages = [this] { View.ServeMessages(); };
        taken = lock.Take(Clock ? *Clock : waiting, [this](bool Waiting) {
            View.SetBusy(Waiting);
            View.SetListEnabled(!Waiting);
        });
    }
    if (taken != TUpdateLock::ulTaken) {
        if (taken == TUpdateLock::ulTimedOut)
            View.ShowError(
                FormatLangText(ltLockTimeout, {std::to_string(TUpdateLock::WaitLimit / 60000)}),
                nullptr);
        return;
    }
    // The row shows what was listed; only that device may be switched.
    reader = IdentifyAgain(identity, true);
    if (!reader) {
        RefreshReaderList(true);
        return;
    }
    if (CheckCardPresent(reader))
        return;
    const bool warn = reader->VendorID == HPVendorID || Params->WarnCCID;
    if (reader->GenericDriver && warn) {
        const std::string text = DriverWarningText(reader->VendorID == HPVendorID);
        WriteLog(text);
        View.ShowError(text, nullptr);
        return;
    }
    UpdateReader(reader, Index);
}

bool TFWController::CheckCardPresent(TPCSCReader* Reader) {
    if (Reader->IsDFU || !Reader->IsCardPresent())
        return false;
    View.ShowError(Text(ltCardPresent) + "<br>" + Text(ltRemoveCard), nullptr);
    return true;
}

void TFWController::ShowBadBootLoader() {
    WriteLog("This bootloader is not supported!");
    if (!Windowed())
        return;
    View.SetCompatibleChecked(false);
    RefreshReaderList(true);
    View.RepaintList();
    View.ShowError("<b>" + Text(ltBadBootLoader) + "</b><br><br>" + Text(ltCannotSwitchBack) +
                       "<br>" + Text(ltContactSupport) + "<br><br>" + Text(ltViewLog),
                   [this](int link) { BadBootLoaderLinkClick(link); });
}

void TFWController::BadBootLoaderLinkClick(int LinkIndex) {
    if (LinkIndex == 1)
        View.OpenURL(Text(ltSupportURL));
    else if (LinkIndex == 2)
        View.ShowLogFile();
}

void TFWController::DownloadProgress(int Percent) {
    if (!Windowed())
        return;
    View.SetUpdateProgress(Percent);
}

bool TFWController::UpdateReader(TPCSCReader* Reader, int Index) {
    if (!Reader)
        return false;
    WriteLog("");
    WriteLog(std::string(57, '#'));
    WriteLog("Starting FW download, device = " + Reader->Name);
    if (!Reader->IsDFU) {
        std::string model;
        GetModelName(Reader->VendorID, Reader->ProductID, model);
        WriteLog("  Device type = " + model);
        WriteLog("  Device driver = " + DeviceVersion(Reader->DriverMajor, Reader->DriverMinor));
        WriteLog("  Device firmware = " +
                 DeviceVersion(Reader->FirmwareMajor, Reader->FirmwareMinor));
        WriteLog("  Device PID = " + Hex4(Reader->ProductID));
        WriteLog("  Device VID = " + Hex4(Reader->VendorID));
        WriteLog("  Device serial = " + Reader->SerialNumber);
    } else {
        WriteLog("  Device type = DFU");
        WriteLog("  Device bootloader = " +
                 DeviceVersion(Reader->FirmwareMajor, Reader->FirmwareMinor));
    }
    LastUpdate = {};
    if (Reader->IsDFU && Reader->BootState != 2) {
        LastUpdate.Code = dcBadBootLoader;
        ShowBadBootLoader();
        return false;
    }
    if (Firmware->FirmwareType != ftSecure) {
        LastUpdate.Code = dcWrongImageType;
        return false;
    }

    // The engine polls the monitor, which frees readers that vanish or change
    // their names: after it ran, the reader is known by its name only.
    const std::string name = Reader->Name;
    const TListedIdentity listed = TListedIdentity::Of(*Reader);
    // From the switch on, through the retry, until the outcome is logged.
    TIrreversiblePhase phase;
    TDownload download(PCSC.get(), Reader, Firmware.get(), Clock);
    download.OnIrreversible = [&phase] { phase.Enter(); };
    View.SetListTimerEnabled(false);
    Updating = true;
    if (Windowed())
        View.SetListEnabled(false);
    // Runs on every way out, also when the engine throws.
    struct TFinally {
        TFWController& c;
        ~TFinally() {
            if (c.Windowed()) {
                c.View.SetListEnabled(true);
                c.View.SetListTimerEnabled(true);
            }
        }
    } finally{*this};

    bool animating = false;
    auto endAnimation = [&] {
        if (Windowed() && animating)
            View.EndItemUpdate();
        animating = false;
    };
    auto resultLink = [this](int) { View.ShowLogFile(); };

    int code = 0;
    bool ok = false;
    // What the report tells of an attempt: the engine's code and its last
    // line, which says where it stopped, and the version the reader came
    // back with, also when it was not the image's. Taken at once: looking
    // for the reader again frees the one the engine found.
    auto noteAttempt = [&] {
        LastUpdate.Code = code;
        LastUpdate.LastLogLine = LastLogText();
        LastUpdate.VersionAfter =
            (ok || code == dcVersionNotTaken) && download.Reader
                ? DeviceVersion(download.Reader->FirmwareMajor, download.Reader->FirmwareMinor)
                : std::string();
    };
    try {
        if (Windowed()) {
            download.OnProgress = [this](int percent) { DownloadProgress(percent); };
            View.BeginItemUpdate(Reader->Name, Index);
            animating = true;
        }
        View.RunEngine([&] { ok = download.Execute(code); });
        noteAttempt();
        if (ok) {
            endAnimation();
            Updating = false;
        } else if (code == dcBadBootLoader) {
            endAnimation();
            Updating = false;
            phase.Leave();
            ShowBadBootLoader();
            return false;
        } else {
            WriteLog("Firmware update failed (1).");
            Reader = nullptr;
            // The failed attempt may have left the reader at a new version:
            // the retry asks for the same device, not the same version.
            TPCSCReader* again = IdentifyAgain(listed, false);
            if (!again) {
                Updating = false;
                phase.Leave();
                if (Windowed()) {
                    endAnimation();
                    RefreshReaderList(true);
                    View.RepaintList();
                    View.ShowError(Text(ltReaderLost), nullptr);
                }
                return false;
            }
            View.RunEngine([&] { ok = download.Execute(again, code); });
            noteAttempt();
            endAnimation();
            Updating = false;
        }
    } catch (...) {
        endAnimation();
        Updating = false;
        throw;
    }

    if (ok) {
        WriteLog("Firmware successfully updated.");
        phase.Leave();
        if (Windowed()) {
            PCSC->RemoveReader(PCSC->FindReader(name));
            RefreshReaderList(true);
            View.RepaintList();
            View.ShowInformation(Text(ltUpdateSucceeded) + "<br><br>" + Text(ltViewLog),
                                 resultLink);
        }
        return true;
    }
    WriteLog("Firmware update failed (2).");
    phase.Leave();
    if (Windowed()) {
        View.SetCompatibleChecked(false);
        CompatibleCheckBoxChange();
        View.RepaintList();
        View.ShowError(Text(ltUpdateFailed) + "<br><br>" + Text(ltViewLog), resultLink);
    }
    return false;
}

bool TFWController::Outdated(const TPCSCReader& Reader) const {
    return !Reader.IsDFU && (Reader.FirmwareMajor < Firmware->VersionMajor ||
                             (Reader.FirmwareMajor == Firmware->VersionMajor &&
                              Reader.FirmwareMinor < Firmware->VersionMinor));
}

TPCSCReader* TFWController::FindListedReader(const std::string& Name,
                                             const std::string& Serial) const {
    if (TPCSCReader* reader = PCSC->FindReader(Name))
        return reader;
    // A reader plugged in again during an earlier update may carry another name.
    if (Serial.empty())
        return nullptr;
    for (int i = 0; i < PCSC->Readers.Count(); ++i) {
        TPCSCReader* reader = PCSC->Readers.Objects(i);
        if (EqualsNoCase(reader->SerialNumber, Serial))
            return reader;
    }
    return nullptr;
}

bool TFWController::FinishesUpdate(const TPCSCReader& Reader) const {
    return Params->Silent && !Params->IgnoreDFU && Reader.ReaderKind == 3 &&
           Reader.BootState == 2 && !Firmware->HasProductID(Reader.ProductID);
}

bool TFWController::NeedsDriverSetting(const TPCSCReader& Reader) const {
    // Without its escapes the reader cannot say who it is; what the driver
    // tells of it must not rule out the image.
    return !Reader.IsDFU && Reader.EscapeFailed && Reader.GenericDriver &&
           (Reader.ProductID == 0 || Firmware->HasProductID(Reader.ProductID)) &&
           (Reader.VendorID == 0 || Reader.VendorID == Firmware->VendorID);
}

std::string TFWController::Verdict(const TPCSCReader& Reader, bool Matching,
                                   std::string& Reason) const {
    const bool warn = Reader.VendorID == HPVendorID || Params->WarnCCID;
    if (Reader.GenericDriver && (Params->IgnoreCCID || (Matching && warn)))
        Reason = "generic driver";
    else if (NeedsDriverSetting(Reader))
        return Reason = "needs driver setting";
    else if (Matching && FinishesUpdate(Reader))
        return "will finish update";
    else if (Reader.IsDFU && (Params->IgnoreDFU || (Matching && !Params->IgnoreVersion)))
        Reason = "update mode";
    else if (!Matching)
        Reason = "not matching";
    else if (Outdated(Reader) || Params->IgnoreVersion)
        return "would update";
    else
        return "up to date";
    return Reason == "not matching" ? Reason : "skipped: " + Reason;
}

void TFWController::DescribeReaders() {
    Report.Readers.clear();
    std::vector<TPCSCReader*> readers;
    for (int i = 0; i < PCSC->Readers.Count(); ++i)
        readers.push_back(PCSC->Readers.Objects(i));
    std::stable_sort(readers.begin(), readers.end(),
                     [](const auto* a, const auto* b) { return TLessNoCase()(a->Name, b->Name); });
    for (const TPCSCReader* r : readers) {
        const bool matching = std::any_of(MatchingReaders.begin(), MatchingReaders.end(),
                                          [r](const auto& entry) { return entry.second == r; });
        TReportReader entry;
        entry.Name = r->Name;
        ReaderId(*r, entry.Id, entry.IdKind);
        entry.VendorID = r->VendorID;
        entry.ProductID = r->ProductID;
        entry.Serial = r->SerialNumber;
        entry.Version = DeviceVersion(r->FirmwareMajor, r->FirmwareMinor);
        entry.Driver = r->GenericDriver ? "MS CCID" : DeviceVersion(r->DriverMajor, r->DriverMinor);
        entry.UpdateMode = r->IsDFU;
        std::string reason;
        entry.Verdict = Verdict(*r, matching, reason);
        if (!matching) {
            entry.Outcome = "skipped";
            entry.Reason = reason;
        }
        Report.Readers.push_back(entry);
    }
}

TReportReader* TFWController::ReportedReader(const std::string& Name) {
    for (TReportReader& entry : Report.Readers)
        if (entry.Name == Name)
            return &entry;
    return nullptr;
}

void TFWController::NoteService() {
    Report.ServiceReachable = PCSC->ServiceReachable();
    Report.ServiceStatus = PCSC->ServiceStatus;
}

void TFWController::TakeStock() {
    PCSC->Refresh(true);
    NoteService();
    BuildMatchingReaderList();
    DescribeReaders();
}

int TFWController::RunList() {
    Refreshing = true;
    TResetFlag reset{Refreshing};
    // With the report on standard output, the lines keep out of its way.
    std::FILE* const out = Params->ReportFile == ReportToStandardOutput ? stderr : stdout;
    TakeStock();
    std::string lines;
    for (TReportReader& entry : Report.Readers) {
        entry.Outcome = "listed";
        entry.Reason.clear();
        lines += ListLine(entry);
    }
    // An empty list looks like a list that failed to arrive; a service out of
    // reach has said so already.
    if (Report.Readers.empty() && PCSC->ServiceReachable()) {
        WriteLog(LangTexts[ltNoReaderFound][1]);
        std::fprintf(stderr, "%s\n", LangText(ltNoReaderFound));
    }
    // A closed pipe or a full disk: the list did not reach its reader, which
    // must not pass for a list that did.
    if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size() || std::fflush(out) != 0) {
        WriteFailure(std::string("Unable to write the list: ") + std::strerror(errno));
        return ListNotWritten;
    }
    return MatchingReaders.empty() ? 2 : 0;
}

int TFWController::RunSilent() {
    Refreshing = true;
    TResetFlag reset{Refreshing};
    // One update at a time on the machine, and the readers looked at once
    // no other run is changing them: a device that another run is flashing
    // would pass for one left in update mode.
    TUpdateLock lock;
    switch (lock.Take(RunClock())) {
    case TUpdateLock::ulTaken:
        break;
    case TUpdateLock::ulStopped:
        WriteFailure(
            FormatLangText(ltStopped, {platform::StopRequestName(platform::PendingStopRequest())}));
        return 3;
    case TUpdateLock::ulTimedOut:
        return 3;
    }
    // What the monitor knows is from before the other run's update, which
    // may have restarted the service too: the readers are looked at afresh,
    // as by a run started now.
    if (lock.Waited()) {
        MatchingReaders.clear();
        PCSC = std::make_unique<TPCSC>();
        InstallDeviceCallbacks();
        View.SetMonitor(PCSC.get());
    }
    TakeStock();
    if (MatchingReaders.empty())
        return 2;
    bool allOk = true, warned = false, hp = false, missed = false, stopped = false;
    // Each update polls the monitor, which frees readers that vanished: each
    // entry is looked up again when its turn comes, by what was known of it
    // now.
    struct TListed {
        TListedIdentity Identity;
        bool Needed; // outdated (or any version is taken) and not left out
    };
    std::vector<TListed> listed;
    for (const auto& [name, reader] : MatchingReaders) {
        const bool skipped = reader->GenericDriver && (Params->IgnoreCCID || Params->WarnCCID ||
                                                       reader->VendorID == HPVendorID);
        listed.push_back(
            {TListedIdentity::Of(*reader),
             (Outdated(*reader) || Params->IgnoreVersion || FinishesUpdate(*reader)) && !skipped});
    }
    for (const TListed& entry : listed) {
        const std::string& name = entry.Identity.Name;
        TReportReader none;
        TReportReader* found = ReportedReader(name);
        TReportReader& report = found ? *found : none;
        const auto notFound = [&] {
            missed = missed || entry.Needed;
            report.Outcome = "not found";
        };
        TPCSCReader* reader = FindListedReader(name, entry.Identity.Serial);
        if (!reader) {
            WriteFailure("Card reader not found: " + name);
            notFound();
            continue;
        }
        if (!Outdated(*reader) && !Params->IgnoreVersion && !FinishesUpdate(*reader)) {
            report.Outcome = reader->IsDFU ? "skipped" : "up to date";
            report.Reason = reader->IsDFU ? "update mode" : "";
            continue;
        }
        if (reader->VendorID == HPVendorID)
            hp = true;
        const bool warn = reader->VendorID == HPVendorID || Params->WarnCCID;
        if (reader->GenericDriver) {
            if (warn) {
                WriteLog("Skipping and Warning for MS CCID reader VIDPID " +
                         Hex4(reader->VendorID) + Hex4(reader->ProductID));
                warned = true;
            }
            if (Params->IgnoreCCID || warn) {
                report.Outcome = "skipped";
                report.Reason = "generic driver";
                continue;
            }
        }
        if (!allOk) {
            report.Outcome = "not updated";
            report.Reason = "an earlier update failed";
            continue;
        }
        // Asked to stop: the reader updated last is safe, the next one is
        // left as it is.
        const platform::TStopRequest stop = platform::PendingStopRequest();
        if (stop != platform::srNone) {
            if (!stopped)
                WriteFailure(FormatLangText(ltStopped, {platform::StopRequestName(stop)}));
            stopped = missed = true;
            report.Outcome = "not updated";
            report.Reason = "stop requested";
            continue;
        }
        // Found again by its name or serial number: right before it is
        // switched, it must still be the device that was listed.
        TListedIdentity identity = entry.Identity;
        identity.Name = reader->Name;
        reader = IdentifyAgain(identity, true);
        if (!reader) {
            notFound();
            continue;
        }
        if (FinishesUpdate(*reader))
            WriteLog(FormatLangText(ltFinishUpdate, {reader->Name}));
        const auto started = std::chrono::steady_clock::now();
        allOk = UpdateReader(reader, 0);
        report.DurationMs =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count());
        report.VersionAfter = LastUpdate.VersionAfter;
        report.VersionExpected = DeviceVersion(Firmware->VersionMajor, Firmware->VersionMinor);
        if (allOk) {
            report.Outcome = "updated";
        } else {
            report.Outcome = "failed";
            report.ResultCode = LastUpdate.Code;
            report.LastLogLine = LastUpdate.LastLogLine;
            // The engine's lines say where it stopped; this one says which
            // reader and how, in one line a script can keep.
            WriteFailure("Firmware update failed, device = " + name +
                         ", result = " + std::to_string(LastUpdate.Code) + " (" +
                         ResultMeaning(LastUpdate.Code) + ")");
        }
    }
    if (warned) {
        const std::string text = DriverWarningText(hp);
        WriteLog(text);
        // A run asked to stop ends now, not after a dialog nobody may close.
        if (!stopped)
            View.ShowError(text, nullptr);
    }
    // A reader that needed the image and could not be found again was not
    // updated: the run did not do its work.
    return allOk && !missed ? 0 : 3;
}

#include "shell/FW_Controller.h"

#include <filesystem>

#include "device/CCID_Enabler.h"
#include "device/Device_Check.h"
#include "platform/OSInfo.h"
#include "platform/Process.h"
#include "platform/Utf8Path.h"
#include "shell/FW_SilentRun.h"
#include "shell/FW_Startup.h"
#include "support/FW_Bytes.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "support/FW_OSVersion.h"
#include "support/FW_Sha256.h"

namespace {

std::string Text(TLangText id) {
    return LangText(id);
}

// Sets a flag back to what it was on every way out of a block.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : flag_(Flag), was_(Flag) { flag_ = true; }
    ~TFlagScope() { flag_ = was_; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
    const bool was_;
};

} // namespace

// The window's side of an update: the row's animation and progress, the list
// and its timer held still meanwhile.
class TFWController::TWindowProgress : public IUpdateProgress {
public:
    TWindowProgress(TFWController& Controller, int Index) : c_(Controller), index_(Index) {}
    ~TWindowProgress() override {
        if (begun_) {
            c_.View.SetListEnabled(true);
            c_.View.SetListTimerEnabled(true);
        }
    }
    void Begin(const std::string& ReaderName) override {
        begun_ = true;
        c_.View.SetListTimerEnabled(false);
        c_.Updating = true;
        c_.View.SetListEnabled(false);
        c_.View.BeginItemUpdate(ReaderName, index_);
    }
    // On the thread that RunEngine runs the engine on.
    void Progress(int Percent) override { c_.View.SetUpdateProgress(Percent); }
    void RunEngine(const std::function<void()>& Work) override { c_.View.RunEngine(Work); }
    void End() override {
        c_.View.EndItemUpdate();
        c_.Updating = false;
    }

private:
    TFWController& c_;
    const int index_;
    bool begun_ = false;
};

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
    Inventory = {};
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

    EscapeMode = EscapeModeByProduct;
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
    Updating = Refreshing = false;

    TUpdateLock lock; // held to the run's end
    if (Params->Silent && !Params->List && FirmwareUsable) {
        if (const std::optional<int> code = LockForSilentRun(lock, Clock)) {
            FinishReport(*code);
            return code;
        }
    }
    RefreshReaderList(true);
    Report.ServiceReachable = PCSC->ServiceReachable();
    Report.ServiceStatus = PCSC->ServiceStatus;
    if (!PCSC->ServiceReachable())
        // The log is English whatever the window speaks.
        WriteFailure(FormatText(LangTexts[ltServiceUnavailable][1], {Hex8(PCSC->ServiceStatus)}));
    // Only a device in update mode of another product: show it.
    if (Inventory.Empty() && Inventory.HasDFUDevice()) {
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
    EscapeMode = EscapeModeByProduct;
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

bool TFWController::EnableEscapeHandler() {
    // A list only looks: it changes no driver setting and restarts no
    // service (cutting off every other smart card client), and asks nobody
    // for a password; such a reader is listed as needing the setting.
    // A run told to leave the generic driver's readers out changes nothing
    // for them either (one that warns about them needs their escapes to
    // tell which of them the image would update).
    if (Params->List || Params->IgnoreCCID || !FirmwareUsable)
        return false;
    TCCIDEscapeEnabler enabler(Firmware->VendorID,
                               EnablerBackend ? EnablerBackend() : CreateEnablerBackend());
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
    TFlagScope refreshing(Refreshing);
    const bool changed = PCSC->Refresh(true);
    if (Force || changed) {
        BuildMatchingReaderList();
        View.SetItems(Inventory.Names());
    }
    View.ShowListPage(!Inventory.Empty());
}

void TFWController::BuildMatchingReaderList() {
    Inventory.Build(*PCSC, *Firmware, *Params, View.CompatibleChecked());
}

void TFWController::ReaderButtonClick(int Index) {
    View.FocusCompatibleCheckBox();
    // The row's index goes down once: to the listed entry, whose identity
    // names the device that may be switched.
    const auto& entries = Inventory.Entries();
    if (Index < 0 || Index >= static_cast<int>(entries.size()))
        return;
    const TReaderId listed = entries[static_cast<size_t>(Index)].Id;
    // One update at a time on the machine. The window stays alive while it
    // waits, its list off and its close box ignored; the reader is
    // identified after the wait, as another run's update changes it.
    TUpdateLock lock;
    TUpdateLock::TResult taken;
    {
        TFlagScope updating(Updating);
        // Real time, serving the window's messages between its slices.
        struct TServingClock : TSystemClock {
            explicit TServingClock(IFWView& AView) : View(AView) {}
            void ProcessMessages() override { View.ServeMessages(); }
            IFWView& View;
        } waiting(View);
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
    TPCSCReader* reader = nullptr;
    {
        // Identification may let the window handle its messages (the escape
        // setting); its own refresh stays out meanwhile.
        TFlagScope refreshing(Refreshing);
        reader = IdentifyAgain(*PCSC, listed, true);
    }
    if (!reader) {
        RefreshReaderList(true);
        return;
    }
    // Held for the switch, and with it every other client kept from the
    // reader: a refusal lets it go before its message waits for the user.
    const bool cardInside = !reader->IsDFU && reader->IsCardPresent();
    const TVerdict verdict = ReaderVerdict(*reader, *Firmware, *Params, true);
    if (cardInside || verdict.SkippedForDriver()) {
        reader->Disconnect(PCSC_LEAVE_CARD);
        if (cardInside) {
            View.ShowError(Text(ltCardPresent) + "<br>" + Text(ltRemoveCard), nullptr);
            return;
        }
        const std::string text = DriverWarningText(verdict.HP);
        WriteLog(text);
        View.ShowError(text, nullptr);
        return;
    }
    // The engine may free the reader object; the connection is its own now.
    UpdateReader(reader, Index);
}

void TFWController::ShowBadBootLoader() {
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

bool TFWController::UpdateReader(TPCSCReader* Reader, int Index) {
    if (!Reader)
        return false;
    const std::string name = Reader->Name;
    TSessionResult result;
    {
        TWindowProgress progress(*this, Index);
        TUpdateSession session(*PCSC, *Firmware, Clock, &progress);
        result = session.Run(*Reader);
        const auto resultLink = [this](int) { View.ShowLogFile(); };
        switch (result.End) {
        case TSessionEnd::Updated:
            PCSC->RemoveReader(PCSC->FindReader(name));
            RefreshReaderList(true);
            View.RepaintList();
            View.ShowInformation(Text(ltUpdateSucceeded) + "<br><br>" + Text(ltViewLog),
                                 resultLink);
            break;
        case TSessionEnd::Failed:
            View.SetCompatibleChecked(false);
            CompatibleCheckBoxChange();
            View.RepaintList();
            View.ShowError(Text(ltUpdateFailed) + "<br><br>" + Text(ltViewLog), resultLink);
            break;
        case TSessionEnd::Lost:
            RefreshReaderList(true);
            View.RepaintList();
            View.ShowError(Text(ltReaderLost), nullptr);
            break;
        case TSessionEnd::BadBootLoader:
            ShowBadBootLoader();
            break;
        case TSessionEnd::WrongImage:
            break;
        }
    }
    return result.End == TSessionEnd::Updated;
}

TRunContext TFWController::RunContext() {
    return {*PCSC, *Firmware, *Params, Report, Clock};
}

int TFWController::RunList() {
    TFlagScope refreshing(Refreshing);
    TRunContext run = RunContext();
    return ::RunList(run);
}

int TFWController::RunSilent() {
    TFlagScope refreshing(Refreshing);
    TRunContext run = RunContext();
    return ::RunSilent(run, [this](const std::string& text) { View.ShowError(text, nullptr); });
}

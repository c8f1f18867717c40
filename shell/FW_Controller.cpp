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
            c_.view_.SetListEnabled(true);
            c_.view_.SetListTimerEnabled(true);
        }
    }
    void Begin(const std::string& ReaderName) override {
        begun_ = true;
        c_.view_.SetListTimerEnabled(false);
        c_.updating_ = true;
        c_.view_.SetListEnabled(false);
        c_.view_.BeginItemUpdate(ReaderName, index_);
    }
    // On the thread that RunEngine runs the engine on.
    void Progress(int Percent) override { c_.view_.SetUpdateProgress(Percent); }
    void RunEngine(const std::function<void()>& Work) override { c_.view_.RunEngine(Work); }
    void End() override {
        c_.view_.EndItemUpdate();
        c_.updating_ = false;
    }

private:
    TFWController& c_;
    const int index_;
    bool begun_ = false;
};

TFWController::TFWController(IFWView& AView)
    : view_(AView), firmware_(std::make_unique<TFirmware>()),
      params_(std::make_unique<TParams>(std::vector<std::string>{})) {}

TFWController::TFWController(IFWView& AView, std::unique_ptr<TPCSC> Monitor,
                             std::unique_ptr<TParams> AParams, const TFirmware& Image, bool Usable)
    : view_(AView), pcsc_(std::move(Monitor)), firmware_(std::make_unique<TFirmware>(Image)),
      firmwareUsable_(Usable), params_(std::move(AParams)) {}

TFWController::~TFWController() = default;

std::optional<int> TFWController::Start(const std::vector<std::string>& Arguments,
                                        const TFirmwareSources& ASources) {
    (void)ProgramVersion();
    // A list piped into a program that stops reading must still end as a
    // run does, with its report and an exit code.
    platform::IgnoreBrokenPipes();
    Inventory = {};
    pcsc_ = std::make_unique<TPCSC>();
    InstallDeviceCallbacks();
    params_ = std::make_unique<TParams>(Arguments);
    Sources = ASources;
    report_ = {};
    report_.Started = ReportTimestamp();
    report_.Mode = params_->List ? "list" : "silent";
    WriteLogHead();
    LogUnknownSwitches(*params_);
    report_.OS = OSDescription();
    report_.Host = platform::HostName();
    view_.SetMonitor(pcsc_.get());

    escapeMode_ = EscapeModeByProduct;
    firmwareName_.clear();
    firmwareUsable_ = false;
    const TFirmwareChoice choice = ChooseFirmwareFile(*params_, Sources);
    tempFileName_ = choice.TempFileName;
    firmwareName_ = choice.FirmwareName;
    escapeMode_ = choice.EscapeMode;
    LoadChosenFirmware(choice.FileName);
    report_.ImageSource = choice.Source;
    report_.ImagePath = choice.TempFileName.empty() ? choice.FileName : choice.Source;
    // Nothing reads the extracted copy again: gone now, it cannot be left
    // behind by a run that is killed. The log keeps its name.
    if (!tempFileName_.empty()) {
        std::error_code error;
        std::filesystem::remove(platform::PathFromUtf8(tempFileName_), error);
    }
    updating_ = refreshing_ = false;

    TUpdateLock lock; // held to the run's end
    if (params_->Silent && !params_->List && firmwareUsable_) {
        if (const std::optional<int> code = LockForSilentRun(lock, clock_)) {
            FinishReport(*code);
            return code;
        }
    }
    RefreshReaderList(true);
    report_.ServiceReachable = pcsc_->ServiceReachable();
    report_.ServiceStatus = pcsc_->ServiceStatus;
    if (!pcsc_->ServiceReachable())
        // The log is English whatever the window speaks.
        WriteFailure(FormatText(LangTexts[ltServiceUnavailable][1], {Hex8(pcsc_->ServiceStatus)}));
    // Only a device in update mode of another product: show it.
    if (Inventory.Empty() && Inventory.HasDFUDevice()) {
        view_.SetCompatibleChecked(false);
        CompatibleCheckBoxChange();
    }
    if (params_->Silent) {
        view_.SetCompatibleChecked(true);
        WriteLog("Silent mode");
        int code = 1;
        if (!firmwareUsable_)
            WriteLog("Halt.");
        else
            code = params_->List ? RunList() : RunSilent();
        FinishReport(code);
        return code;
    }
    view_.SetListTimerEnabled(true);
    return std::nullopt;
}

void TFWController::LoadChosenFirmware(const std::string& File) {
    WriteLog("FW File = " + File);
    firmwareUsable_ = LoadFirmware(*firmware_, File, firmwareName_, &report_.ImageLoaded);
    report_.ImageUsable = firmwareUsable_;
    report_.ImageVersion = report_.ImageLoaded ? FormatFirmwareVersion(firmware_->VersionMajor,
                                                                       firmware_->VersionMinor)
                                               : std::string();
    report_.ImageVendorID = report_.ImageLoaded ? firmware_->VendorID : 0;
    report_.ImageSha256 =
        report_.ImageLoaded ? Sha256Hex(firmware_->Data.data(), firmware_->Data.size()) : "";
    report_.ImageProductIDs = report_.ImageLoaded ? firmware_->ProductIDs : std::vector<uint16_t>{};
    view_.FirmwareChanged();
}

void TFWController::FinishReport(int ExitCode) {
    report_.ExitCode = ExitCode;
    report_.Ended = ReportTimestamp();
    if (!params_->ReportAsked)
        return;
    if (params_->ReportFile.empty())
        WriteFailure("Unable to write report: (no file name)");
    else if (!WriteReport(params_->ReportFile, report_))
        WriteFailure("Unable to write report: " + params_->ReportFile);
}

void TFWController::LoadFirmwareLabelLinkClicked() {
    const std::string file = view_.AskFirmwareFile(Sources.ProgramFolder);
    if (!file.empty())
        LoadAnotherFirmware(file);
}

bool TFWController::LoadAnotherFirmware(const std::string& File) {
    std::error_code error;
    if (!std::filesystem::exists(platform::PathFromUtf8(File), error))
        return false;
    if (!IsValidFirmwareFile(File)) {
        view_.ShowError("The seleted file doesn't contain a valid firmware.", nullptr);
        return false;
    }
    WriteLog("FW File changed");
    // The new image names itself; a container's name and mode were the old one's.
    firmwareName_.clear();
    escapeMode_ = EscapeModeByProduct;
    LoadChosenFirmware(File);
    CompatibleCheckBoxChange();
    return true;
}

void TFWController::InstallDeviceCallbacks() {
    pcsc_->OnEnableEscape = [this] { return EnableEscapeHandler(); };
    pcsc_->OnCheckGenericDriver = [](uint16_t ProductID) {
        if (ProductID == 0)
            return false;
        TDeviceChecker checker;
        return checker.UsesGenericDriver(ProductID);
    };
    pcsc_->OnGetDeviceRevision = [](uint16_t ProductID, const std::string& Serial, int& Major,
                                    int& Minor) {
        Major = Minor = 0;
        if (ProductID == 0)
            return false;
        TDeviceChecker checker;
        return checker.GetDeviceRevision(ProductID, Serial, Major, Minor);
    };
    pcsc_->OnGetDeviceLocation = [](uint16_t VendorID, uint16_t ProductID,
                                    const std::string& Serial, std::string& Location) {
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
    if (params_->List || params_->IgnoreCCID || !firmwareUsable_)
        return false;
    TCCIDEscapeEnabler enabler(firmware_->VendorID,
                               EnablerBackend ? EnablerBackend() : CreateEnablerBackend());
    bool result = true;
    for (uint16_t id : firmware_->ProductIDs) {
        result = enabler.Enable(id, escapeMode_);
        if (!result)
            break;
    }
    return result;
}

void TFWController::RefreshReaderList(bool Force) {
    if (updating_ || refreshing_)
        return;
    TFlagScope refreshing(refreshing_);
    const bool changed = pcsc_->Refresh(true);
    if (Force || changed) {
        BuildMatchingReaderList();
        view_.SetItems(Inventory.Names());
    }
    view_.ShowListPage(!Inventory.Empty());
}

void TFWController::BuildMatchingReaderList() {
    Inventory.Build(*pcsc_, *firmware_, *params_, view_.CompatibleChecked());
}

void TFWController::ReaderButtonClick(int Index) {
    view_.FocusCompatibleCheckBox();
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
        TFlagScope updating(updating_);
        // Real time, serving the window's messages between its slices.
        struct TServingClock : TSystemClock {
            explicit TServingClock(IFWView& AView) : view_(AView) {}
            void ProcessMessages() override { view_.ServeMessages(); }
            IFWView& view_;
        } waiting(view_);
        taken = lock.Take(clock_ ? *clock_ : waiting, [this](bool Waiting) {
            view_.SetBusy(Waiting);
            view_.SetListEnabled(!Waiting);
        });
    }
    if (taken != TUpdateLock::ulTaken) {
        if (taken == TUpdateLock::ulTimedOut)
            view_.ShowError(
                FormatLangText(ltLockTimeout, {std::to_string(TUpdateLock::WaitLimit / 60000)}),
                nullptr);
        return;
    }
    std::shared_ptr<TPCSCReader> reader;
    {
        // Identification may let the window handle its messages (the escape
        // setting); its own refresh stays out meanwhile.
        TFlagScope refreshing(refreshing_);
        reader = IdentifyAgain(*pcsc_, listed, true);
    }
    if (!reader) {
        RefreshReaderList(true);
        return;
    }
    // Held for the switch, and with it every other client kept from the
    // reader: a refusal lets it go before its message waits for the user.
    const bool cardInside = !reader->IsDFU && reader->IsCardPresent();
    const TVerdict verdict = ReaderVerdict(*reader, *firmware_, *params_, true);
    if (cardInside || verdict.SkippedForDriver()) {
        reader->Disconnect(PCSC_LEAVE_CARD);
        if (cardInside) {
            view_.ShowError(Text(ltCardPresent) + "<br>" + Text(ltRemoveCard), nullptr);
            return;
        }
        const std::string text = DriverWarningText(verdict.HP);
        WriteLog(text);
        view_.ShowError(text, nullptr);
        return;
    }
    UpdateReader(std::move(reader), Index);
}

void TFWController::ShowBadBootLoader() {
    view_.SetCompatibleChecked(false);
    RefreshReaderList(true);
    view_.RepaintList();
    view_.ShowError("<b>" + Text(ltBadBootLoader) + "</b><br><br>" + Text(ltCannotSwitchBack) +
                        "<br>" + Text(ltContactSupport) + "<br><br>" + Text(ltViewLog),
                    [this](int link) { BadBootLoaderLinkClick(link); });
}

void TFWController::BadBootLoaderLinkClick(int LinkIndex) {
    if (LinkIndex == 1)
        view_.OpenURL(Text(ltSupportURL));
    else if (LinkIndex == 2)
        view_.ShowLogFile();
}

bool TFWController::UpdateReader(std::shared_ptr<TPCSCReader> Reader, int Index) {
    if (!Reader)
        return false;
    const std::string name = Reader->Name;
    TSessionResult result;
    {
        TWindowProgress progress(*this, Index);
        TUpdateSession session(*pcsc_, *firmware_, clock_, &progress);
        result = session.Run(std::move(Reader));
        const auto resultLink = [this](int) { view_.ShowLogFile(); };
        switch (result.End) {
        case TSessionEnd::Updated:
            pcsc_->RemoveReader(pcsc_->FindReader(name));
            RefreshReaderList(true);
            view_.RepaintList();
            view_.ShowInformation(Text(ltUpdateSucceeded) + "<br><br>" + Text(ltViewLog),
                                  resultLink);
            break;
        case TSessionEnd::Failed:
            view_.SetCompatibleChecked(false);
            CompatibleCheckBoxChange();
            view_.RepaintList();
            view_.ShowError(Text(ltUpdateFailed) + "<br><br>" + Text(ltViewLog), resultLink);
            break;
        case TSessionEnd::Lost:
            RefreshReaderList(true);
            view_.RepaintList();
            view_.ShowError(Text(ltReaderLost), nullptr);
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
    return {*pcsc_, *firmware_, *params_, report_, clock_};
}

int TFWController::RunList() {
    TFlagScope refreshing(refreshing_);
    TRunContext run = RunContext();
    return ::RunList(run);
}

int TFWController::RunSilent() {
    TFlagScope refreshing(refreshing_);
    TRunContext run = RunContext();
    return ::RunSilent(run, [this](const std::string& text) { view_.ShowError(text, nullptr); });
}

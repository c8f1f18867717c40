#include "shell/FW_Run.h"

#include <filesystem>
#include <optional>

#include "device/Device_Check.h"
#include "platform/OSInfo.h"
#include "platform/Process.h"
#include "platform/Utf8Path.h"
#include "shell/FW_Startup.h"
#include "support/FW_Bytes.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "support/FW_OSVersion.h"
#include "support/FW_Sha256.h"
#include "update/FW_UpdateGuards.h"

TFWRun::TFWRun(IFWRunView& View)
    : view_(View), firmware_(std::make_unique<TFirmware>()),
      params_(std::make_unique<TParams>(std::vector<std::string>{})) {}

TFWRun::TFWRun(IFWRunView& View, std::unique_ptr<TPCSC> Monitor, std::unique_ptr<TParams> Switches,
               const TFirmware& Image, bool Usable)
    : view_(View), pcsc_(std::move(Monitor)), firmware_(std::make_unique<TFirmware>(Image)),
      firmwareUsable_(Usable), params_(std::move(Switches)) {}

TFWRun::~TFWRun() = default;

void TFWRun::Begin(const std::vector<std::string>& Arguments, const TFirmwareSources& Sources) {
    (void)ProgramVersion();
    // A list piped into a program that stops reading must still end as a
    // run does, with its report and an exit code.
    platform::IgnoreBrokenPipes();
    pcsc_ = std::make_unique<TPCSC>();
    InstallDeviceCallbacks();
    params_ = std::make_unique<TParams>(Arguments);
    sources_ = Sources;
    report_ = {};
    report_.Started = ReportTimestamp();
    report_.Mode = params_->List ? "list" : "silent";
    WriteLogHead();
    LogUnknownSwitches(*params_);
    report_.OS = OSDescription();
    report_.Host = platform::HostName();

    const TFirmwareChoice choice = ChooseFirmwareFile(*params_, sources_);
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
}

int TFWRun::RunSilently() {
    TUpdateLock lock; // held to the run's end
    if (params_->Silent && !params_->List && firmwareUsable_) {
        if (const std::optional<int> code = LockForSilentRun(lock, clock_)) {
            FinishReport(*code);
            return *code;
        }
    }
    pcsc_->Refresh(true);
    NoteService();
    WriteLog("Silent mode");
    int code = 1;
    if (!firmwareUsable_)
        WriteLog("Halt.");
    else
        code = params_->List ? RunList() : RunSilent();
    FinishReport(code);
    return code;
}

int TFWRun::Start(const std::vector<std::string>& Arguments, const TFirmwareSources& Sources) {
    Begin(Arguments, Sources);
    return RunSilently();
}

void TFWRun::NoteService() {
    report_.ServiceReachable = pcsc_->ServiceReachable();
    report_.ServiceStatus = pcsc_->ServiceStatus;
    if (!pcsc_->ServiceReachable())
        // The log is English whatever the window speaks.
        WriteFailure(FormatText(LangTexts[ltServiceUnavailable][1], {Hex8(pcsc_->ServiceStatus)}));
}

void TFWRun::LoadChosenFirmware(const std::string& File) {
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
}

void TFWRun::FinishReport(int ExitCode) {
    report_.ExitCode = ExitCode;
    report_.Ended = ReportTimestamp();
    if (!params_->ReportAsked)
        return;
    if (params_->ReportFile.empty())
        WriteFailure("Unable to write report: (no file name)");
    else if (!WriteReport(params_->ReportFile, report_))
        WriteFailure("Unable to write report: " + params_->ReportFile);
}

bool TFWRun::LoadAnotherFirmware(const std::string& File) {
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
    return true;
}

void TFWRun::InstallDeviceCallbacks() {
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

bool TFWRun::EnableEscapeHandler() {
    // A list only looks: it changes no driver setting and restarts no
    // service (cutting off every other smart card client), and asks nobody
    // for a password; such a reader is listed as needing the setting.
    // A run told to leave the generic driver's readers out changes nothing
    // for them either (one that warns about them needs their escapes to
    // tell which of them the image would update).
    if (params_->List || params_->IgnoreCCID || !firmwareUsable_)
        return false;
    TCCIDEscapeEnabler enabler(firmware_->VendorID,
                               enablerBackend_ ? enablerBackend_() : CreateEnablerBackend());
    bool result = true;
    for (uint16_t id : firmware_->ProductIDs) {
        result = enabler.Enable(id, escapeMode_);
        if (!result)
            break;
    }
    return result;
}

TRunContext TFWRun::RunContext() {
    return {*pcsc_, *firmware_, *params_, report_, clock_};
}

int TFWRun::RunList() {
    TRunContext run = RunContext();
    return ::RunList(run);
}

int TFWRun::RunSilent() {
    TRunContext run = RunContext();
    return ::RunSilent(run, [this](const std::string& text) { view_.ShowError(text, nullptr); });
}

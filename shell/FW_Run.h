#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/CCID_Enabler.h"
#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "shell/FW_Params.h"
#include "shell/FW_Report.h"
#include "shell/FW_SilentRun.h"
#include "shell/FW_Sources.h"
#include "shell/FW_UpdateSession.h"
#include "update/FW_Download.h"

// What any run shows besides its log: messages with markup, and what their
// links open. A run without a window has one message at most, the driver
// warning; the window's view adds its controls to these.
class IFWRunView {
public:
    virtual ~IFWRunView() = default;
    // Modal messages with markup; a link of the text calls OnLink with its
    // number, counted from 1.
    virtual void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) = 0;
    virtual void ShowError(const std::string& Text, std::function<void(int)> OnLink) = 0;
    virtual void OpenURL(const std::string& URL) = 0;
    virtual void ShowLogFile() = 0;
};

// One run of the program, with a window or without: it owns the monitor, the
// image and the command line, and runs the start-up that every run shares
// (the command line, the log head, the monitor, the image's choice and
// loading), and then, for a silent run or a list, the rest of the run. The
// window's logic (TFWController) builds on it; a run without a window needs
// nothing else.
class TFWRun {
public:
    explicit TFWRun(IFWRunView& View);
    // Already begun with this monitor, command line and image, usable or not
    // (tests drive the steps after start-up this way).
    TFWRun(IFWRunView& View, std::unique_ptr<TPCSC> Monitor, std::unique_ptr<TParams> Switches,
           const TFirmware& Image, bool Usable);
    ~TFWRun();
    TFWRun(const TFWRun&) = delete;
    TFWRun& operator=(const TFWRun&) = delete;

    // The start-up every run shares, up to its first look at the readers:
    // the command line, the log head, the monitor with its callbacks, and the
    // image chosen and loaded (an extracted copy is deleted at once).
    void Begin(const std::vector<std::string>& Arguments, const TFirmwareSources& Sources);
    // What a silent run or a list goes on with after Begin: the machine's
    // update lock where it may flash, the first look at the readers, the
    // run itself and its report. Its exit code.
    int RunSilently();
    // A whole run without a window: Begin, then RunSilently.
    int Start(const std::vector<std::string>& Arguments, const TFirmwareSources& Sources);
    // After a first look at the readers: whether the service answered goes
    // to the report, and to the log when it did not.
    void NoteService();

    // Loads File in place of the current image. False when the file is
    // missing or refused (said in a message); the current image then stays.
    bool LoadAnotherFirmware(const std::string& File);

    int RunSilent();
    int RunList();
    // The update of one reader on this run's monitor, image and clock.
    TUpdateSession Session(IUpdateProgress* Progress) {
        return TUpdateSession(*pcsc_, *firmware_, clock_, Progress);
    }

    // Installs the monitor's callbacks to the USB device layer.
    void InstallDeviceCallbacks();
    bool EnableEscapeHandler();
    // Where the escape enabler changes drivers; the running system's unless
    // set (tests hand in fakes).
    void SetEnablerBackend(std::function<TEnablerBackend()> Make) {
        enablerBackend_ = std::move(Make);
    }

    const TParams& Switches() const { return *params_; }
    bool Silent() const { return params_->Silent; }
    const TFirmware& Image() const { return *firmware_; }
    const std::string& ImageName() const { return firmwareName_; }
    bool FirmwareUsable() const { return firmwareUsable_; }
    // How the escape enabler changes the generic driver's setting for the
    // image's products.
    uint8_t EscapeMode() const { return escapeMode_; }
    // The file an image was extracted to from the program ("" for none);
    // deleted as soon as the image was loaded from it.
    const std::string& TempFileName() const { return tempFileName_; }
    // Where the user is asked for another image first.
    const std::string& ProgramFolder() const { return sources_.ProgramFolder; }
    // The monitor, once Begin created it.
    TPCSC& PCSC() { return *pcsc_; }
    // The engine's time; nullptr gives real time.
    TDownloadClock* Clock() const { return clock_; }
    void SetClock(TDownloadClock* AClock) { clock_ = AClock; }

private:
    void LoadChosenFirmware(const std::string& File);
    void FinishReport(int ExitCode);
    TRunContext RunContext();

    IFWRunView& view_;
    std::unique_ptr<TPCSC> pcsc_;
    std::unique_ptr<TFirmware> firmware_;
    bool firmwareUsable_ = false;
    std::unique_ptr<TParams> params_;
    uint8_t escapeMode_ = EscapeModeByProduct;
    std::string firmwareName_;
    std::string tempFileName_;
    TDownloadClock* clock_ = nullptr;
    // What a silent run or a list did, for "/report=FILE".
    TReport report_;
    TFirmwareSources sources_;
    std::function<TEnablerBackend()> enablerBackend_;
};

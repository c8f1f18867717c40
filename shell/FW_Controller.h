#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/CCID_Enabler.h"
#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "shell/FW_Inventory.h"
#include "shell/FW_Params.h"
#include "shell/FW_Report.h"
#include "shell/FW_SilentRun.h"
#include "shell/FW_Sources.h"
#include "shell/FW_UpdateSession.h"
#include "shell/FW_Verdict.h"
#include "update/FW_Download.h"

// What the main window's logic needs from the window: its controls, its
// messages and the system's viewers. The window implements it with Qt; tests
// with a recording fake.
class IFWView {
public:
    virtual ~IFWView() = default;
    virtual bool CompatibleChecked() const = 0;
    // Sets the check box without running its change handler.
    virtual void SetCompatibleChecked(bool Checked) = 0;
    virtual void FocusCompatibleCheckBox() {}
    virtual void SetItems(const std::vector<std::string>& Names) = 0;
    virtual std::vector<std::string> Items() const = 0;
    virtual void ShowListPage(bool List) = 0;
    virtual void BeginItemUpdate(const std::string& Text, int Index) = 0;
    virtual void EndItemUpdate() = 0;
    // Called on the thread that RunEngine runs the engine on.
    virtual void SetUpdateProgress(int Percent) = 0;
    virtual void SetListEnabled(bool Enabled) = 0;
    virtual void SetListTimerEnabled(bool Enabled) = 0;
    virtual void RepaintList() = 0;
    // Runs Work, an update's engine, and returns when it is done. The window
    // runs it on a thread of its own and serves its messages meanwhile: the
    // one place where they are served during an update. Without a window it
    // runs right here.
    virtual void RunEngine(const std::function<void()>& Work) { Work(); }
    // Modal messages with markup; a link of the text calls OnLink with its
    // number, counted from 1.
    virtual void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) = 0;
    virtual void ShowError(const std::string& Text, std::function<void(int)> OnLink) = 0;
    virtual void OpenURL(const std::string& URL) = 0;
    virtual void ShowLogFile() = 0;
    // The monitor whose readers the list shows, once start-up created it.
    virtual void SetMonitor(TPCSC* Monitor) { (void)Monitor; }
    // An image was loaded: the list's version marks and every text that names
    // the image follow it.
    virtual void FirmwareChanged() {}
    // Asks for another image file, starting in Folder; "" when cancelled.
    virtual std::string AskFirmwareFile(const std::string& Folder) {
        (void)Folder;
        return {};
    }
    // While another run's update holds the machine's update lock and this
    // one waits for it.
    virtual void SetBusy(bool Busy) { (void)Busy; }
    // Lets the window handle its messages while it waits for that lock,
    // before any update of its own runs.
    virtual void ServeMessages() {}
};

// The main window's logic: the start-up, the reader list, the update of one
// reader through the window, loading another image; a silent run or a list
// is handed to their own runs (FW_SilentRun.h). It owns the monitor, the
// image and the command line; the window only renders what it is told and
// forwards its events here. Its name stays the one the window's code knows.
class TFWController {
public:
    explicit TFWController(IFWView& View);
    // Already started with this monitor, command line and image, usable or
    // not (tests drive the steps after start-up this way).
    TFWController(IFWView& View, std::unique_ptr<TPCSC> Monitor, std::unique_ptr<TParams> AParams,
                  const TFirmware& Image, bool Usable);
    ~TFWController();
    TFWController(const TFWController&) = delete;
    TFWController& operator=(const TFWController&) = delete;

    // The whole start-up: command line, log head, the image's choice and
    // loading, the monitor, the first look at the readers (showing a hidden
    // update-mode device), and then either the silent run, whose exit code
    // is returned, or the list timer for the window (nothing returned).
    std::optional<int> Start(const std::vector<std::string>& Arguments,
                             const TFirmwareSources& Sources);

    // What the window shows of the run.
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
    // The monitor, once start-up created it.
    TPCSC& PCSC() { return *pcsc_; }
    // An update runs (the window ignores its close box), or the list is
    // being refreshed.
    bool Updating() const { return updating_; }
    bool Refreshing() const { return refreshing_; }
    // The engine's time; nullptr gives real time.
    void SetClock(TDownloadClock* AClock) { clock_ = AClock; }

    // The no-device page's link: another image chosen by the user.
    void LoadFirmwareLabelLinkClicked();
    // Loads File in place of the current image, as the link does once a file
    // was chosen. False when the file is missing or refused; the current image
    // then stays.
    bool LoadAnotherFirmware(const std::string& File);

    // Installs the monitor's callbacks to the USB device layer.
    void InstallDeviceCallbacks();

    void RefreshReaderList(bool Force);
    void BuildMatchingReaderList();
    void CompatibleCheckBoxChange() { RefreshReaderList(true); }
    void ReaderListTimerTimer() { RefreshReaderList(false); }
    // The rows the list shows, with their verdicts.
    const TReaderInventory& Listed() const { return Inventory; }
    bool HasDFUDevice() const { return Inventory.HasDFUDevice(); }

    void ReaderButtonClick(int Index);
    // The update of a reader identified anew, with the window's animation
    // and the message that tells how it ended.
    bool UpdateReader(std::shared_ptr<TPCSCReader> Reader, int Index);
    int RunSilent();
    int RunList();

    bool EnableEscapeHandler();
    // Where the escape enabler changes drivers; the running system's unless
    // set (tests hand in fakes).
    void SetEnablerBackend(std::function<TEnablerBackend()> Make) {
        EnablerBackend = std::move(Make);
    }

private:
    class TWindowProgress;

    void LoadChosenFirmware(const std::string& File);
    void FinishReport(int ExitCode);
    void ShowBadBootLoader();
    void BadBootLoaderLinkClick(int LinkIndex);
    TRunContext RunContext();

    IFWView& view_;
    std::unique_ptr<TPCSC> pcsc_;
    std::unique_ptr<TFirmware> firmware_;
    bool firmwareUsable_ = false;
    bool updating_ = false;
    bool refreshing_ = false;
    std::unique_ptr<TParams> params_;
    uint8_t escapeMode_ = EscapeModeByProduct;
    std::string firmwareName_;
    std::string tempFileName_;
    TDownloadClock* clock_ = nullptr;
    // What a silent run or a list did, for "/report=FILE".
    TReport report_;
    TFirmwareSources Sources;
    TReaderInventory Inventory;
    std::function<TEnablerBackend()> EnablerBackend;
};

#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pcsc/FW_SimplePCSC.h"
#include "shell/FW_Inventory.h"
#include "shell/FW_Run.h"
#include "shell/FW_UpdateSession.h"

// What the main window's logic needs from the window: its controls, besides
// the messages and viewers every run has. The window implements it with Qt; tests
// with a recording fake.
class IFWView : public IFWRunView {
public:
    virtual bool CompatibleChecked() const = 0;
    // Sets the check box without running its change handler.
    virtual void SetCompatibleChecked(bool Checked) = 0;
    virtual void FocusCompatibleCheckBox() {}
    virtual void SetItems(const std::vector<std::string>& Names) = 0;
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

// The main window's logic: the reader list, the update of one reader through
// the window with its messages, another image through the no-device page's
// link. The start-up and a silent run or a list are the run's (TFWRun),
// which it owns with the monitor, the image and the command line; the
// window only renders what it is told and forwards its events here. Its
// name stays the one the window's code knows.
class TFWController {
public:
    explicit TFWController(IFWView& View);
    // Already begun with this run (tests drive the steps after start-up
    // this way).
    TFWController(IFWView& View, std::unique_ptr<TFWRun> Begun);
    ~TFWController();
    TFWController(const TFWController&) = delete;
    TFWController& operator=(const TFWController&) = delete;

    // The whole start-up: the run's own (command line, log head, the
    // monitor, the image's choice and loading), then either the silent run,
    // whose exit code is returned, or the window's first look at the readers
    // (showing a hidden update-mode device) and its list timer (nothing
    // returned).
    std::optional<int> Start(const std::vector<std::string>& Arguments,
                             const TFirmwareSources& Sources);

    // The run with its image, switches and monitor.
    TFWRun& Run() { return *run_; }
    const TFWRun& Run() const { return *run_; }
    // What the window shows of the run.
    bool Silent() const { return run_->Silent(); }
    const TFirmware& Image() const { return run_->Image(); }
    const std::string& ImageName() const { return run_->ImageName(); }
    // An update runs (the window ignores its close box), or the list is
    // being refreshed.
    bool Updating() const { return updating_; }
    bool Refreshing() const { return refreshing_; }
    // The engine's time; nullptr gives real time.
    void SetClock(TDownloadClock* Clock) { run_->SetClock(Clock); }

    // The no-device page's link: another image chosen by the user.
    void LoadFirmwareLabelLinkClicked();
    // Loads File in place of the current image, as the link does once a file
    // was chosen. False when the file is missing or refused; the current image
    // then stays.
    bool LoadAnotherFirmware(const std::string& File);

    void RefreshReaderList(bool Force);
    void BuildMatchingReaderList();
    void CompatibleCheckBoxChange() { RefreshReaderList(true); }
    void ReaderListTimerTimer() { RefreshReaderList(false); }
    // The rows the list shows, with their verdicts.
    const TReaderInventory& Listed() const { return inventory_; }
    bool HasDFUDevice() const { return inventory_.HasDFUDevice(); }

    void ReaderButtonClick(int Index);
    // The update of a reader identified anew, with the window's animation
    // and the message that tells how it ended.
    bool UpdateReader(std::shared_ptr<TPCSCReader> Reader, int Index);

private:
    class TWindowProgress;

    void ShowBadBootLoader();
    void BadBootLoaderLinkClick(int LinkIndex);

    IFWView& view_;
    std::unique_ptr<TFWRun> run_;
    bool updating_ = false;
    bool refreshing_ = false;
    TReaderInventory inventory_;
};

#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "shell/FW_Params.h"
#include "shell/FW_Report.h"
#include "shell/FW_Sources.h"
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

// What the run saw of a reader when it listed it.
struct TListedIdentity {
    std::string Name;
    uint16_t VendorID = 0, ProductID = 0;
    std::string Serial;
    int FirmwareMajor = 0, FirmwareMinor = 0;
    std::string Location; // "" when the device layer could not tell

    static TListedIdentity Of(const TPCSCReader& Reader);
    // Whether Reader is this device: the same serial number when it had one;
    // else none, the same IDs, the same USB location when it was known, and,
    // with Version, the same version.
    bool Matches(const TPCSCReader& Reader, bool Version) const;
};

// The main window's logic: the start-up, the reader list, the update of one
// reader with its retry, loading another image, and the silent run. It owns
// the monitor, the image and the command line; the window only renders what
// it is told and forwards its events here.
class TFWController {
public:
    explicit TFWController(IFWView& View);
    // Already started with this monitor and command line (tests drive the
    // steps after start-up this way).
    TFWController(IFWView& View, std::unique_ptr<TPCSC> Monitor, std::unique_ptr<TParams> AParams);
    ~TFWController();
    TFWController(const TFWController&) = delete;
    TFWController& operator=(const TFWController&) = delete;

    // The whole start-up: command line, log head, the image's choice and
    // loading, the monitor, the first look at the readers (showing a hidden
    // update-mode device), and then either the silent run, whose exit code
    // is returned, or the list timer for the window (nothing returned).
    std::optional<int> Start(const std::vector<std::string>& Arguments,
                             const TFirmwareSources& Sources);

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

    void ReaderButtonClick(int Index);
    bool CheckCardPresent(TPCSCReader* Reader);
    bool UpdateReader(TPCSCReader* Reader, int Index);
    void ShowBadBootLoader();
    int RunSilent();
    // "/list": prints one line a reader with what the silent run would do
    // with it, and updates nothing. 0 when a reader matches, else 2;
    // ListNotWritten when standard output refused the lines.
    int RunList();
    static constexpr int ListNotWritten = 4;

    bool EnableEscapeHandler();

    // The driver warning shown instead of updating a reader on the generic
    // CCID driver; the HP wording for HP keyboards.
    static std::string DriverWarningText(bool HP);

    IFWView& View;
    std::unique_ptr<TPCSC> PCSC;
    bool HasDFUDevice = false;
    std::unique_ptr<TFirmware> Firmware;
    bool FirmwareUsable = false;
    std::vector<std::pair<std::string, TPCSCReader*>> MatchingReaders;
    bool Updating = false;
    bool Refreshing = false;
    std::unique_ptr<TParams> Params;
    uint8_t EscapeMode = 255;
    std::string FirmwareName;
    // The file an image was extracted to from the program ("" for none);
    // deleted as soon as the image was loaded from it.
    std::string TempFileName;
    // The engine's time; nullptr gives real time.
    TDownloadClock* Clock = nullptr;
    // What a silent run or a list did, for "/report=FILE".
    TReport Report;
    // The last UpdateReader's result: the engine's code and last log line,
    // and the version the reader came back with (after a success or result 13).
    struct TUpdateResult {
        int Code = 0;
        std::string LastLogLine;
        std::string VersionAfter;
    } LastUpdate;

private:
    void LoadChosenFirmware(const std::string& File);
    // The reader listed under Name, identified anew when it is the device
    // that was listed; nullptr (with the log line of a reader not found)
    // when it has gone or another device holds its name now.
    TPCSCReader* IdentifyAgain(const TListedIdentity& Listed, bool Version);
    // Older than the image (a device in update mode never is).
    bool Outdated(const TPCSCReader& Reader) const;
    // A reader of the silent run's list: by its name, else by its serial
    // number.
    TPCSCReader* FindListedReader(const std::string& Name, const std::string& Serial) const;
    // A device in update mode that the image's products hide, which a
    // silent run updates all the same: an update cut short left it there.
    bool FinishesUpdate(const TPCSCReader& Reader) const;
    // A reader on the generic driver that refuses the vendor escape, which
    // the image may fit once the driver lets the escape through.
    bool NeedsDriverSetting(const TPCSCReader& Reader) const;
    // What the silent run would do with a reader; Reason says why it skips it.
    std::string Verdict(const TPCSCReader& Reader, bool Matching, std::string& Reason) const;
    // Every reader of the monitor into the report, in name order, with its
    // identity and verdict; readers that do not match are marked skipped.
    void DescribeReaders();
    TReportReader* ReportedReader(const std::string& Name);
    // A silent run's first look: the readers now, which of them match, and
    // each into the report.
    void TakeStock();
    // Whether the service could be reached, for the report.
    void NoteService();
    void FinishReport(int ExitCode);

    // The engine's clock, real time unless a test set one.
    TDownloadClock& RunClock() { return Clock ? *Clock : realClock_; }
    void DownloadProgress(int Percent);
    void BadBootLoaderLinkClick(int LinkIndex);
    bool Windowed() const { return !Params->Silent; }

    TFirmwareSources Sources;
    TSystemClock realClock_;
};

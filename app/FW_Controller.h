#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/FW_Params.h"
#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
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
    virtual void SetUpdateProgress(int Percent) = 0;
    virtual void SetListEnabled(bool Enabled) = 0;
    virtual void SetListTimerEnabled(bool Enabled) = 0;
    virtual void RepaintList() = 0;
    virtual void ProcessMessages() = 0;
    // Modal messages with markup; a link of the text calls OnLink with its
    // number, counted from 1.
    virtual void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) = 0;
    virtual void ShowError(const std::string& Text, std::function<void(int)> OnLink) = 0;
    virtual void OpenURL(const std::string& URL) = 0;
    virtual void ShowLogFile() = 0;
};

// The main window's logic: the reader list, the update of one reader with
// its retry, and the silent run. It owns the monitor, the image and the
// command line.
class TFWController {
public:
    TFWController(IFWView& View, std::unique_ptr<TPCSC> Monitor, std::unique_ptr<TParams> AParams);
    ~TFWController();
    TFWController(const TFWController&) = delete;
    TFWController& operator=(const TFWController&) = delete;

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
    // The engine's time; nullptr gives real time.
    TDownloadClock* Clock = nullptr;

private:
    void DownloadProgress(int Percent);
    void BadBootLoaderLinkClick(int LinkIndex);
    bool Windowed() const { return !Params->Silent; }
};

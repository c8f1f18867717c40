#pragma once
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FW_Controller.h"
#include "ui/FW_BusyCursor.h"
#include "update/FW_Download.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class TQXLabel;
class TQXPanel;
class TQXPicture;
class TReaderListBox;

// The main window, shipped as it is: "TFWTestForm" is the name the rest of
// the design knows the window by, kept so that both read alike; it is no
// test form. It is the view of TFWController, which runs the start-up from
// the window's creation and gets every event of the window. The window only
// renders what the controller tells it and what it reads back from it.
class TFWTestForm : public QWidget, public IFWView {
    Q_OBJECT
public:
    explicit TFWTestForm(const std::vector<std::string>& Arguments, QWidget* parent = nullptr);
    ~TFWTestForm() override;

    // Set when start-up ran silently: the process ends with this code. (The
    // program runs silently without any window; tests start it in one.)
    std::optional<int> SilentExitCode() const { return silentExitCode_; }

    // The window's logic, there from the end of the constructor to the
    // destructor.
    TFWController& Controller() { return *controller_; }
    const TFWController& Controller() const { return *controller_; }

    QCheckBox* CompatibleCheckBox = nullptr;
    TQXLabel* CopyrightLabel = nullptr;
    QLabel* PIDLabel = nullptr;
    TQXLabel* LoadFirmwareLabel = nullptr;
    TQXLabel* VersionLabel = nullptr;
    TQXPicture* Image1 = nullptr;
    QLabel* CheckBoxLabel = nullptr;
    QScrollArea* ReaderScrollBox = nullptr;
    QLabel* VIDLabel = nullptr;
    QLabel* WarningLabel = nullptr;
    TQXLabel* LanguageLabel = nullptr;
    TQXLabel* SubTitleLabel = nullptr;
    QStackedWidget* ReaderNotebook = nullptr;
    QWidget* NoDataPage = nullptr;
    QWidget* ListboxPage = nullptr;
    QTimer* ReaderListTimer = nullptr;
    QWidget* MainPanel = nullptr;
    TQXPanel* Panel2 = nullptr;
    TQXPanel* StatusPanel = nullptr;
    QWidget* CaptionPanel = nullptr;
    QWidget* NoDevicePanel = nullptr;
    QLabel* NoDeviceCapLabel = nullptr;
    TQXPicture* IDLogoImage = nullptr;
    TReaderListBox* ReaderListBox = nullptr;

    // Fills every text of the window in the language in effect and places
    // the labels that depend on their widths.
    void UpdateTexts();
    void UpdateIDLabels();
    void LanguageLabelLinkClicked();
    void SubTitleLabelLinkClicked();
    void CopyrightLabelLinkClicked();
    void IDLogoImageClick();
    // One about dialog at a time; whatever it throws ends with it.
    void ShowAbout();
    // Opens an address under the busy cursor, which comes back whatever
    // happens.
    void OpenURLWait(const std::string& URL);

    // Opens an address with the desktop's handler; true when it took it.
    // Tests replace it.
    std::function<bool(const std::string& URL)> URLOpener;

    // IFWView
    bool CompatibleChecked() const override;
    void SetCompatibleChecked(bool Checked) override;
    void FocusCompatibleCheckBox() override;
    void SetItems(const std::vector<std::string>& Names) override;
    void ShowListPage(bool List) override;
    void BeginItemUpdate(const std::string& Text, int Index) override;
    void EndItemUpdate() override;
    void SetUpdateProgress(int Percent) override;
    void SetListEnabled(bool Enabled) override;
    void SetListTimerEnabled(bool Enabled) override;
    void RepaintList() override;
    void RunEngine(const std::function<void()>& Work) override;
    void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) override;
    void ShowError(const std::string& Text, std::function<void(int)> OnLink) override;
    void OpenURL(const std::string& URL) override;
    void ShowLogFile() override;
    void SetMonitor(TPCSC* Monitor) override;
    void FirmwareChanged() override;
    std::string AskFirmwareFile(const std::string& Folder) override;
    void SetBusy(bool Busy) override;
    void ServeMessages() override;

protected:
    // Shows the engine's progress, on the window's thread.
    virtual void ShowUpdateProgress(int Percent);
    void changeEvent(QEvent* event) override;
    // Closing the window during an update is ignored: the reader would be
    // left in the middle of it.
    void closeEvent(QCloseEvent* event) override;
#ifdef _WIN32
    // A shut-down during an update is answered with the reason it must wait.
    bool nativeEvent(const QByteArray& EventType, void* Message, qintptr* Result) override;
#endif
    bool focusNextPrevChild(bool Next) override;

private:
    void CreateControls();
    void ConnectEvents();
    // The widgets that Tab visits, in their order.
    std::vector<QWidget*> TabStops() const;
    void FitNoDevicePanel();
    // The names, link purposes and language that screen readers read, in
    // the language in effect.
    void DescribeForScreenReaders();

    std::unique_ptr<TFWController> controller_;
    std::optional<TBusyCursor> busy_;
#ifdef _WIN32
    bool shutdownBlocked_ = false;
#endif
    std::optional<int> silentExitCode_;
};

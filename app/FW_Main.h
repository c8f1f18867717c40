#pragma once
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FW_Controller.h"
#include "update/FW_Download.h"

class QCheckBox;
class QScrollArea;
class QStackedWidget;
class QTimer;
class TQXLabel;
class TReaderListBox;

// The main window: the view of TFWController, which runs the start-up from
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

    std::unique_ptr<TFWController> Controller;

    QCheckBox* CompatibleCheckBox = nullptr;
    QTimer* ReaderListTimer = nullptr;
    QTimer* IdleTimer = nullptr;
    QStackedWidget* ReaderNotebook = nullptr;
    QWidget* NoDataPage = nullptr;
    QWidget* ListboxPage = nullptr;
    QScrollArea* ReaderScrollBox = nullptr;
    TReaderListBox* ReaderListBox = nullptr;
    TQXLabel* SubTitleLabel = nullptr;
    TQXLabel* NoDeviceLabel = nullptr;
    TQXLabel* LoadFirmwareLabel = nullptr;
    TQXLabel* CautionLabel = nullptr;
    TQXLabel* StatusLabel = nullptr;

    // IFWView
    bool CompatibleChecked() const override;
    void SetCompatibleChecked(bool Checked) override;
    void FocusCompatibleCheckBox() override;
    void SetItems(const std::vector<std::string>& Names) override;
    std::vector<std::string> Items() const override;
    void ShowListPage(bool List) override;
    void BeginItemUpdate(const std::string& Text, int Index) override;
    void EndItemUpdate() override;
    void SetUpdateProgress(int Percent) override;
    void SetListEnabled(bool Enabled) override;
    void SetListTimerEnabled(bool Enabled) override;
    void RepaintList() override;
    void ProcessMessages() override;
    void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) override;
    void ShowError(const std::string& Text, std::function<void(int)> OnLink) override;
    void OpenURL(const std::string& URL) override;
    void ShowLogFile() override;
    void SetMonitor(TPCSC* Monitor) override;
    void FirmwareChanged() override;
    std::string AskFirmwareFile(const std::string& Folder) override;

private:
    void CreateControls();
    void ConnectEvents();
    void UpdateTexts();
    void IdleTimerTimer();

    TSystemClock clock_;
    std::optional<int> silentExitCode_;
};

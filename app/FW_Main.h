#pragma once
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FW_Params.h"
#include "firmware/FW_Firmware.h"

class QLabel;

// The main window. Its creation is the whole start-up; a silent run ends
// there with an exit code and the window is never shown.
class TFWTestForm : public QWidget {
    Q_OBJECT
public:
    explicit TFWTestForm(const std::vector<std::string>& Arguments, QWidget* parent = nullptr);
    ~TFWTestForm() override;

    // Set when start-up ran silently: the process ends with this code.
    std::optional<int> SilentExitCode() const { return silentExitCode_; }

    std::unique_ptr<TFirmware> Firmware;
    bool FirmwareUsable = false;
    bool Updating = false;
    bool Refreshing = false;
    bool HasDFUDevice = false;
    std::string TempFileName;
    std::unique_ptr<TParams> Params;
    uint8_t EscapeMode = 255;
    std::string FirmwareName;

private:
    void FormCreate(const std::vector<std::string>& Arguments);
    void UpdateTexts();

    QLabel* infoLabel_ = nullptr;
    std::optional<int> silentExitCode_;
};

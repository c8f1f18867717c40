#include "app/FW_Main.h"

#include <QLabel>
#include <QVBoxLayout>

#include <QFile>
#include <filesystem>

#include "app/FW_Sources.h"
#include "app/FW_Startup.h"
#include "platform/ProgramFile.h"
#include "support/FW_Log.h"

TFWTestForm::TFWTestForm(const std::vector<std::string>& Arguments, QWidget* parent)
    : QWidget(parent) {
    FormCreate(Arguments);
}

TFWTestForm::~TFWTestForm() {
    if (!TempFileName.empty()) {
        std::error_code error;
        std::filesystem::remove(std::filesystem::path(TempFileName), error);
    }
}

namespace {

std::vector<uint8_t> BuiltInImage() {
    QFile resource(QStringLiteral(":/DEFAULTFIRMWARE"));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = resource.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

void TFWTestForm::FormCreate(const std::vector<std::string>& Arguments) {
    Params = std::make_unique<TParams>(Arguments);
    WriteLogHead();
    EscapeMode = 255;
    FirmwareName.clear();
    FirmwareUsable = false;
    const TFirmwareSources sources{platform::ProgramFolder(), platform::ProgramFilePath(),
                                   TemporaryFolder(), BuiltInImage};
    const TFirmwareChoice choice = ChooseFirmwareFile(*Params, sources);
    TempFileName = choice.TempFileName;
    FirmwareName = choice.FirmwareName;
    EscapeMode = choice.EscapeMode;
    const std::string& fileName = choice.FileName;
    WriteLog("FW File = " + fileName);
    Firmware = std::make_unique<TFirmware>();
    FirmwareUsable = LoadFirmware(*Firmware, fileName, FirmwareName);
    UpdateTexts();
    Updating = Refreshing = HasDFUDevice = false;
    if (Params->Silent) {
        WriteLog("Silent mode");
        if (FirmwareUsable) {
            // Updating every outdated reader comes with the reader monitor;
            // until then there is nothing to update.
            silentExitCode_ = 0;
        } else {
            WriteLog("Halt.");
            silentExitCode_ = 1;
        }
    }
}

void TFWTestForm::UpdateTexts() {
    if (Params->Silent)
        return;
    setWindowTitle(QString::fromUtf8(ProgramName) + " " + QString::fromStdString(ProgramVersion()));
    if (!infoLabel_) {
        infoLabel_ = new QLabel(this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(infoLabel_);
    }
    infoLabel_->setText(FirmwareUsable
                            ? QString::fromStdString(FirmwareName + " " +
                                                     FormatFirmwareVersion(Firmware->VersionMajor,
                                                                           Firmware->VersionMinor))
                            : QString());
}

#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "shell/FW_Usage.h"
#include "support/FW_Language.h"

class QLabel;
class QPushButton;
class QScrollArea;
class TFirmware;
class TQXLabel;
class TQXPanel;
class TQXPicture;

// The about dialog: program name and version, a short description, the
// loaded image's IDs, the maker's notice, the command-line usage and the
// links to the maker's pages. Its texts follow the language in effect when
// it opens.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    // Fills the firmware lines and every text, and shows the dialog modally,
    // centred on MainForm.
    void Execute(QWidget* MainForm, const TFirmware& Firmware);
    // Everything Execute does before it waits.
    void Prepare(QWidget* MainForm, const TFirmware& Firmware);
    void SetAboutTexts();

    // Opens an address of the links; the main window gives its own, which
    // shows the busy cursor.
    std::function<void(const std::string& URL)> OpenURLWait;

    // The page of everything above the buttons, and what scrolls it.
    QScrollArea* BodyScroll = nullptr;
    QWidget* Body = nullptr;
    TQXPanel* QXPanel1 = nullptr;
    TQXPicture* Image1 = nullptr;
    TQXPicture* Image2 = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* AboutCaptionLabel = nullptr;
    TQXLabel* AboutLabel = nullptr;
    QLabel* FirmwareCaptionLabel = nullptr;
    QLabel* VIDCaptionLabel = nullptr;
    QLabel* VIDLabel = nullptr;
    QLabel* PIDCaptionLabel = nullptr;
    QLabel* PIDLabel = nullptr;
    QLabel* CopyrightCaptionLabel = nullptr;
    QLabel* CopyrightLabel = nullptr;
    TQXLabel* TalvenixLabel = nullptr;
    QLabel* UsageCaptionLabel = nullptr;
    QLabel* UsageCommandLabel = nullptr;
    // One pair per entry of UsageLines: the fixed left text (nullptr for a
    // continuation line) and the language text.
    std::vector<QLabel*> UsageFixedLabels;
    std::vector<QLabel*> UsageTextLabels;
    QLabel* UpdateCaptionLabel = nullptr;
    TQXLabel* UpdateLabel = nullptr;
    TQXLabel* SupportLabel = nullptr;
    TQXPanel* ButtonPanel = nullptr;
    QPushButton* CloseButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OpenLink(TLangText Address);
    // As high as designed, or as the screen's free height allows, the page
    // then scrolling beside the buttons, which stay in view.
    void FitToScreen();
};

// The dialog while it is open, else nullptr: one at a time.
extern TAboutForm* AboutForm;
// Called with the dialog once it is filled and shown, before the modal loop
// waits: the seam through which tests and the screenshots read and close it.
extern std::function<void(TAboutForm*)> OnAboutShown;

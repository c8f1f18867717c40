#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class TQXLabel;
class TQXPanel;

enum TMessageKind { mkWarning = 0, mkInformation = 1, mkError = 2 };

using TLinkClickHandler =
    std::function<void(QObject* Sender, int LinkIndex, const QString& LinkText)>;

// The program's message dialog: a markup text with working links beside a
// picture of its kind, and one button.
class TFWMessageForm : public QDialog {
    Q_OBJECT
public:
    explicit TFWMessageForm(QWidget* parent = nullptr);

    // Fills, sizes and shows the dialog modally; returns when it is closed.
    void Execute(const QString& Caption, const QString& Text, QWidget* Owner, TMessageKind Kind);
    // Fills and sizes the dialog without showing it.
    void Prepare(const QString& Caption, const QString& Text, QWidget* Owner, TMessageKind Kind);

    TLinkClickHandler OnLinkClick;
    // When above 0, Execute closes the dialog by itself after that many
    // seconds; the button counts them down.
    int AutoCloseSeconds = 0;

    QPushButton* OKButton = nullptr;
    TQXPanel* ButtonPanel = nullptr;
    QLabel* InformationImage = nullptr;
    QLabel* ErrorImage = nullptr;
    QLabel* WarningImage = nullptr;
    TQXLabel* MessageLabel = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LabelLinkClicked(TQXLabel* Sender, int LinkIndex, const QString& LinkText);
    void ShowSecondsLeft(int Seconds);
};

// A message that was not shown because nobody can see it.
struct TUnshownMessage {
    TMessageKind Kind;
    std::string Text;
};

// The one front end for messages. One dialog at a time: a message asked for
// while one is open is dropped. Without an application object (a silent run)
// the toolkit is started for the first message that a display can show.
class TFWMessage {
public:
    void ShowInformation(const std::string& Text, QWidget* Owner = nullptr);
    void ShowError(const std::string& Text, QWidget* Owner = nullptr);
    void ShowMessageKind(const std::string& Caption, const std::string& Text, QWidget* Owner,
                         TMessageKind Kind);

    TFWMessageForm* Form = nullptr;
    std::string Caption;
    TLinkClickHandler OnLinkClick;
    // Handed to each dialog: a run that nobody may attend closes its dialogs
    // by themselves (0: only the user closes them).
    int AutoCloseSeconds = 0;

    // Without anyone to close a modal dialog (a silent run without a display,
    // or a test) messages are only recorded; a dialog would block forever.
    bool Interactive = true;
    std::vector<TUnshownMessage> Unshown;
    // Called with each dialog once it is filled and shown, before the modal
    // loop waits: the seam through which tests read and close a real dialog.
    std::function<void(TFWMessageForm*)> OnShown;
};

extern TFWMessage FWMessage;

// A link handler of the message front end that calls OnLink, when set, with
// the link's number.
TLinkClickHandler LinkHandler(std::function<void(int)> OnLink);

// What the links of messages and windows open: a web address, and the log
// (written out first) in the desktop's viewer.
bool OpenDesktopURL(const std::string& URL);
void OpenLogFile();

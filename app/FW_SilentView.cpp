/*
 * Routes a silent run's messages to the shared FWMessage front end with the program's caption, the
 * view's auto-close time and the message's own link handler, and opens links on the desktop.
 */
#include "app/FW_SilentView.h"

#include "shell/FW_Startup.h"

TFWSilentView::TFWSilentView(int MessageSeconds) : messageSeconds_(MessageSeconds) {
    FWMessage.Caption = ProgramName;
}

void TFWSilentView::Show(TMessageKind Kind, const std::string& Text,
                         std::function<void(int)> OnLink) {
    // Replaced on each message, so clicks reach only the latest message's OnLink.
    FWMessage.OnLinkClick = LinkHandler(std::move(OnLink));
    FWMessage.AutoCloseSeconds = messageSeconds_;
    // Set back on every way out: other views' messages wait for the user.
    struct TReset {
        ~TReset() { FWMessage.AutoCloseSeconds = 0; }
    } reset;
    FWMessage.ShowMessageKind(FWMessage.Caption, Text, nullptr, Kind);
}

void TFWSilentView::ShowInformation(const std::string& Text, std::function<void(int)> OnLink) {
    Show(mkInformation, Text, std::move(OnLink));
}

void TFWSilentView::ShowError(const std::string& Text, std::function<void(int)> OnLink) {
    Show(mkError, Text, std::move(OnLink));
}

void TFWSilentView::OpenURL(const std::string& URL) {
    OpenDesktopURL(URL);
}

void TFWSilentView::ShowLogFile() {
    OpenLogFile();
}

#include "app/FW_SilentView.h"

#include "app/FW_Message.h"
#include "app/FW_Startup.h"

TFWSilentView::TFWSilentView() {
    FWMessage.Caption = ProgramName;
}

void TFWSilentView::ShowInformation(const std::string& Text, std::function<void(int)> OnLink) {
    FWMessage.OnLinkClick = LinkHandler(std::move(OnLink));
    FWMessage.ShowInformation(Text);
}

void TFWSilentView::ShowError(const std::string& Text, std::function<void(int)> OnLink) {
    FWMessage.OnLinkClick = LinkHandler(std::move(OnLink));
    FWMessage.ShowError(Text);
}

void TFWSilentView::OpenURL(const std::string& URL) {
    OpenDesktopURL(URL);
}

void TFWSilentView::ShowLogFile() {
    OpenLogFile();
}

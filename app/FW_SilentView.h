#pragma once
#include <string>

#include "app/FW_ConsoleView.h"
#include "app/FW_Message.h"

// The view of a silent run of the window's program: its one message, the
// driver warning, goes to a dialog when a display can be opened; the toolkit
// is started for that dialog only. Nobody may be there to close it (an
// unattended run, a desktop nobody sees), so the dialog closes itself after
// MessageSeconds.
class TFWSilentView : public TFWConsoleView {
public:
    explicit TFWSilentView(int MessageSeconds = 60);

    void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) override;
    void ShowError(const std::string& Text, std::function<void(int)> OnLink) override;
    void OpenURL(const std::string& URL) override;
    void ShowLogFile() override;

private:
    void Show(TMessageKind Kind, const std::string& Text, std::function<void(int)> OnLink);

    int messageSeconds_;
};

#pragma once
#include <string>
#include <vector>

#include "shell/FW_Controller.h"
#include "app/FW_Message.h"

// The view of a silent run: no window, only the state the logic reads back.
// Its one message, the driver warning, goes to a dialog when a display can
// be opened; the toolkit is started for that dialog only. Nobody may be there
// to close it (an unattended run, a desktop nobody sees), so the dialog
// closes itself after MessageSeconds.
class TFWSilentView : public IFWView {
public:
    explicit TFWSilentView(int MessageSeconds = 60);

    bool CompatibleChecked() const override { return compatibleChecked_; }
    void SetCompatibleChecked(bool Checked) override { compatibleChecked_ = Checked; }
    void SetItems(const std::vector<std::string>& Names) override { items_ = Names; }
    std::vector<std::string> Items() const override { return items_; }
    void ShowListPage(bool) override {}
    void BeginItemUpdate(const std::string&, int) override {}
    void EndItemUpdate() override {}
    void SetUpdateProgress(int) override {}
    void SetListEnabled(bool) override {}
    void SetListTimerEnabled(bool) override {}
    void RepaintList() override {}
    void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) override;
    void ShowError(const std::string& Text, std::function<void(int)> OnLink) override;
    void OpenURL(const std::string& URL) override;
    void ShowLogFile() override;

private:
    void Show(TMessageKind Kind, const std::string& Text, std::function<void(int)> OnLink);

    int messageSeconds_;
    bool compatibleChecked_ = true;
    std::vector<std::string> items_;
};

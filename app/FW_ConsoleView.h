#pragma once
#include <string>
#include <vector>

#include "shell/FW_Controller.h"

// The view of a run without a window: only the state the logic reads back.
// Its messages are in the log already; with no window there is nobody to
// show them to, and nothing to open.
class TFWConsoleView : public IFWView {
public:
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
    void ShowInformation(const std::string&, std::function<void(int)>) override {}
    void ShowError(const std::string&, std::function<void(int)>) override {}
    void OpenURL(const std::string&) override {}
    void ShowLogFile() override {}

private:
    bool compatibleChecked_ = true;
    std::vector<std::string> items_;
};

#pragma once
#include <functional>
#include <string>

#include "shell/FW_Run.h"

// The view of a run without a window. Its messages are in the log already;
// with no window there is nobody to show them to, and nothing to open.
class TFWConsoleView : public IFWRunView {
public:
    void ShowInformation(const std::string&, std::function<void(int)>) override {}
    void ShowError(const std::string&, std::function<void(int)>) override {}
    void OpenURL(const std::string&) override {}
    void ShowLogFile() override {}
};

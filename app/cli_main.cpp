// The program without a window, for hosts without a desktop: the silent run,
// the list, help and version, as "FWUpdate" runs them, linking no toolkit.
#include <optional>
#include <string>
#include <vector>

#include "app/FW_ConsoleView.h"
#include "app/FW_ProgramRun.h"
#include "shell/FW_Params.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const TParams params(arguments);
    if (const std::optional<int> answered = AnswerHelpOrVersion(params, "fwupdate-cli"))
        return *answered;
    StartProgramLog();
    if (!params.Silent)
        return RefuseWindow(params, "fwupdate-cli", "This program has no window.",
                            "It runs only with /silent or /list; FWUpdate shows the window.");
    TFWConsoleView view;
    return RunWithoutWindow(view, arguments);
}

#include <QApplication>
#include <string>
#include <vector>

#include "app/FW_Main.h"
#include "app/FW_Params.h"
#include "platform/Environment.h"
#include "support/FW_Log.h"

int main(int argc, char** argv) {
    // The log knows its file before anything else runs.
    ProgramLog();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
#ifndef _WIN32
    // A silent run shows nothing; it must also run where there is no display.
    if (TParams(arguments).Silent && platform::GetEnv("QT_QPA_PLATFORM").empty() &&
        platform::GetEnv("DISPLAY").empty() && platform::GetEnv("WAYLAND_DISPLAY").empty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication application(argc, argv);
    TFWTestForm form(arguments);
    if (const auto code = form.SilentExitCode())
        return *code;
    form.show();
    return application.exec();
}

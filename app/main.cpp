#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/FW_Controller.h"
#include "app/FW_Display.h"
#include "app/FW_Main.h"
#include "shell/FW_Params.h"
#include "app/FW_ProgramSources.h"
#include "app/FW_SilentView.h"
#include "shell/FW_Startup.h"
#include "platform/Environment.h"
#include "support/FW_Log.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A window nobody can see: a mistyped switch in a script, say. The run ends
// like any other, with its log and an exit code, and says how to run without
// a display.
int RefuseWindowWithoutDisplay() {
    WriteLogHead();
    WriteLog("No display available: the window cannot be shown.");
    std::fprintf(stderr,
                 "No display available: the window cannot be shown.\n"
                 "Usage: %s\n"
                 "Without a display the program runs only with /silent.\n",
                 CommandLineUsage().c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The log knows its file before anything else runs.
    ProgramLog();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const TParams params(arguments); params.Silent) {
#ifdef _WIN32
        // A window program has no console of its own: a list goes to the one
        // it was started from, if any, and nowhere visible otherwise.
        if (params.List && AttachConsole(ATTACH_PARENT_PROCESS)) {
            std::FILE* stream = nullptr;
            freopen_s(&stream, "CONOUT$", "w", stdout);
        }
#endif
        // No window and no application object: the toolkit starts only if a
        // message has to be shown on a display.
        TFWSilentView view;
        TFWController controller(view);
        return controller.Start(arguments, ProgramFirmwareSources()).value_or(0);
    }
    // Asked for by name, the platform without a display is meant (tests,
    // pictures of the window); reached as the fallback, no display opened.
    const bool withoutDisplayAsked =
        platform::GetEnv("QT_QPA_PLATFORM").find("offscreen") != std::string::npos;
    if (!PrepareDisplay())
        return RefuseWindowWithoutDisplay();
    QApplication application(argc, argv);
    if (!OnDisplay() && !withoutDisplayAsked)
        return RefuseWindowWithoutDisplay();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.svg")));
#ifdef FW_APP_ID
    // The desktop ties the window to its menu entry by this name (the app id
    // on Wayland); on X11 the entry names the window's class, "FWUpdate".
    QGuiApplication::setDesktopFileName(QStringLiteral(FW_APP_ID));
#endif
    TFWTestForm form(arguments);
    form.show();
    return application.exec();
}

#include <QApplication>
#include <QIcon>
#include <optional>
#include <string>
#include <vector>

#include "app/FW_Display.h"
#include "app/FW_Main.h"
#include "app/FW_ProgramRun.h"
#include "app/FW_SilentView.h"
#include "platform/Environment.h"
#include "platform/StopRequests.h"
#include "shell/FW_Params.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include "platform/MachineLock.h"
#include "platform/WideText.h"
#endif

namespace {

#ifdef _WIN32
// The arguments as Windows holds them, in UTF-16, turned into UTF-8: argv
// is in the ANSI code page, which loses every character outside it (a file
// in C:\Users\Prüfstand-Ω) where the manifest's UTF-8 code page is not
// honoured (Windows before 10 1903).
std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(platform::Utf8FromWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

// A window program has no console of its own: what a silent run prints (the
// list, a report to standard output, errors) goes to the console it was
// started from, unless the stream is redirected to a file or a pipe already.
void UseParentConsole() {
    const auto missing = [](DWORD Which) {
        const HANDLE handle = GetStdHandle(Which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
               GetFileType(handle) == FILE_TYPE_UNKNOWN;
    };
    const bool out = missing(STD_OUTPUT_HANDLE);
    const bool err = missing(STD_ERROR_HANDLE);
    if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::FILE* stream = nullptr;
    if (out)
        freopen_s(&stream, "CONOUT$", "w", stdout);
    if (err)
        freopen_s(&stream, "CONOUT$", "w", stderr);
}
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The setup program refuses to replace the files of a running program;
    // it finds this mutex, which lives while any instance holds it open
    // (a second instance finds it taken and keeps its handle all the same).
    platform::TMachineLock running("Global\\FWUpdate.Running");
    std::string notRunning;
    running.TryTake(notRunning);
    const std::vector<std::string> arguments = CommandLineArguments();
#else
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    const TParams params(arguments);
#ifdef _WIN32
    if (params.Silent || params.Help || params.Version)
        UseParentConsole();
#endif
    if (const std::optional<int> answered = AnswerHelpOrVersion(params, "FWUpdate"))
        return *answered;
    StartProgramLog();
    if (params.Silent) {
        // No window and no application object: the toolkit starts only if a
        // message has to be shown on a display.
        TFWSilentView view;
        return RunWithoutWindow(view, arguments);
    }
    // The window holds a stop request while it updates a reader, and ends
    // as asked once the reader is safe.
    platform::CatchStopRequests(false);
    // Asked for by name, the platform without a display is meant (tests,
    // pictures of the window); reached as the fallback, no display opened.
    const bool withoutDisplayAsked =
        platform::GetEnv("QT_QPA_PLATFORM").find("offscreen") != std::string::npos;
    // A window nobody can see: a mistyped switch in a script, say.
    const auto refuse = [&params] {
        return RefuseWindow(params, "FWUpdate", "No display available: the window cannot be shown.",
                            "Without a display the program runs only with /silent.");
    };
    if (!PrepareDisplay())
        return refuse();
    HoldToolkitMessages();
    QApplication application(argc, argv);
    const bool refused = !OnDisplay() && !withoutDisplayAsked;
    ReleaseToolkitMessages(!refused);
    if (refused)
        return refuse();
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

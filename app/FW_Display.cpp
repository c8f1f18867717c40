#include "app/FW_Display.h"

#include <QApplication>

#include "platform/Environment.h"
#include "ui/FW_Accessible.h"

namespace {

const char* const NoDisplayPlatform = "offscreen";

} // namespace

std::string DisplayPlatforms(const std::string& Chosen, const std::string& X11Display,
                             const std::string& WaylandDisplay) {
    if (!Chosen.empty())
        return Chosen.find(NoDisplayPlatform) == std::string::npos
                   ? Chosen + ";" + NoDisplayPlatform
                   : Chosen;
    if (X11Display.empty() && WaylandDisplay.empty())
        return {};
    return std::string(WaylandDisplay.empty() ? "xcb" : "wayland;xcb") + ";" + NoDisplayPlatform;
}

bool PrepareDisplay() {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    const std::string platforms =
        DisplayPlatforms(platform::GetEnv("QT_QPA_PLATFORM"), platform::GetEnv("DISPLAY"),
                         platform::GetEnv("WAYLAND_DISPLAY"));
    if (platforms.empty())
        return false;
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platforms));
    return true;
#endif
}

bool OnDisplay() {
    return QGuiApplication::platformName() != QLatin1String(NoDisplayPlatform);
}

bool StartApplicationOnDisplay() {
    if (QCoreApplication::instance())
        return OnDisplay();
    if (!PrepareDisplay())
        return false;
    static int argc = 1;
    static char name[] = "FWUpdate";
    static char* argv[] = {name, nullptr};
    // Never destroyed: its end would race the toolkit's own exit handlers.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
    InstallAccessibleFactory();
    return OnDisplay();
}

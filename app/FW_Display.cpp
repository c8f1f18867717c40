#include "app/FW_Display.h"

#include <QApplication>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "ui/FW_Accessible.h"

namespace {

const char* const NoDisplayPlatform = "offscreen";

#if !defined(_WIN32) && !defined(__APPLE__)
// Whether the display server named by the environment takes a connection,
// asked through the client library the toolkit would load itself. A failed
// attempt of the toolkit's own writes its messages to standard error and,
// on its way to the platform without a display, creates a runtime folder:
// a window that cannot be shown must leave neither. Unknown (true) when the
// library is missing; the toolkit then finds out.
bool ServerAnswers(bool Wayland) {
    platform::TDynamicLibrary library;
    if (Wayland) {
        if (!library.Open("libwayland-client.so.0"))
            return true;
        using TConnect = void* (*)(const char*);
        using TDisconnect = void (*)(void*);
        const auto connect = library.Function<TConnect>("wl_display_connect");
        const auto disconnect = library.Function<TDisconnect>("wl_display_disconnect");
        if (!connect || !disconnect)
            return true;
        void* display = connect(nullptr);
        if (display)
            disconnect(display);
        return display != nullptr;
    }
    if (!library.Open("libxcb.so.1"))
        return true;
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    const auto connect = library.Function<TConnect>("xcb_connect");
    const auto hasError = library.Function<THasError>("xcb_connection_has_error");
    const auto disconnect = library.Function<TDisconnect>("xcb_disconnect");
    if (!connect || !hasError || !disconnect)
        return true;
    // Never null: a failed connection is an object that says so.
    void* connection = connect(nullptr, nullptr);
    const bool answers = hasError(connection) == 0;
    disconnect(connection);
    return answers;
}

bool DisplayAnswers(const std::string& X11Display, const std::string& WaylandDisplay) {
    return (!WaylandDisplay.empty() && ServerAnswers(true)) ||
           (!X11Display.empty() && ServerAnswers(false));
}
#endif

// What the toolkit says while it opens the display: kept back until it is
// known whether a display opened; without one the run's own line says it.
QtMessageHandler heldBy = nullptr;
struct THeldMessage {
    QtMsgType Type;
    QString Category, Text;
};
std::vector<THeldMessage>& HeldMessages() {
    static std::vector<THeldMessage> held;
    return held;
}

void HoldMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (Type == QtFatalMsg) {
        heldBy(Type, Context, Text);
        return;
    }
    HeldMessages().push_back({Type, QString::fromUtf8(Context.category), Text});
}

} // namespace

void HoldToolkitMessages() {
    HeldMessages().clear();
    heldBy = qInstallMessageHandler(HoldMessage);
}

void ReleaseToolkitMessages(bool Say) {
    qInstallMessageHandler(heldBy);
    if (Say) {
        for (const THeldMessage& message : HeldMessages()) {
            const QByteArray category = message.Category.toUtf8();
            const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
            heldBy(message.Type, context, message.Text);
        }
    }
    HeldMessages().clear();
}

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
    // Only where the usual platforms are tried: a platform chosen by name is
    // left to the toolkit.
    if (platform::GetEnv("QT_QPA_PLATFORM").empty() &&
        !DisplayAnswers(platform::GetEnv("DISPLAY"), platform::GetEnv("WAYLAND_DISPLAY")))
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
    HoldToolkitMessages();
    // Never destroyed: its end would race the toolkit's own exit handlers.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
    ReleaseToolkitMessages(OnDisplay());
    InstallAccessibleFactory();
    return OnDisplay();
}

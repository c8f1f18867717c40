/*
 * Takes a logind block inhibitor for shutdown and sleep over the system bus, calling libdbus
 * through functions looked up at run time. TDBus loads the library and resolves each needed
 * function once per process. Take opens a private connection, sends Inhibit with four strings,
 * takes the descriptor from the reply and closes the connection again. The descriptor alone holds
 * the inhibitor: Release closes it, and the destructor calls Release.
 */
#include "platform/ShutdownInhibitor.h"

#include "platform/DynamicLibrary.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The few parts of libdbus's interface used here, as its ABI has them
// since 1.0; no header of it is needed to build.
struct TDBusError {
    // The layout must match the library's error structure, since ErrorInit fills one kept on the
    // stack; message stays null until an error is set.
    const char* name;
    const char* message;
    unsigned int dummy;
    void* padding;
};
struct TDBusConnection;
struct TDBusMessage;
// Passed as the bus type to dbus_bus_get_private.
constexpr int DBusBusSystem = 1;
// These are D-Bus type codes: 0 ends each argument list, 's' marks a string, and 'h' marks a Unix
// file descriptor.
constexpr int DBusTypeInvalid = 0;
constexpr int DBusTypeString = 's';
constexpr int DBusTypeUnixFd = 'h';
// A stuck bus must not hold the update up for long.
constexpr int ReplyTimeoutMs = 3000;

struct TDBus {
    TDynamicLibrary library;
    void (*ErrorInit)(TDBusError*) = nullptr;
    void (*ErrorFree)(TDBusError*) = nullptr;
    TDBusConnection* (*BusGetPrivate)(int, TDBusError*) = nullptr;
    void (*SetExitOnDisconnect)(TDBusConnection*, unsigned) = nullptr;
    void (*ConnectionClose)(TDBusConnection*) = nullptr;
    void (*ConnectionUnref)(TDBusConnection*) = nullptr;
    TDBusMessage* (*NewMethodCall)(const char*, const char*, const char*, const char*) = nullptr;
    unsigned (*AppendArgs)(TDBusMessage*, int, ...) = nullptr;
    TDBusMessage* (*SendWithReplyAndBlock)(TDBusConnection*, TDBusMessage*, int,
                                           TDBusError*) = nullptr;
    unsigned (*GetArgs)(TDBusMessage*, TDBusError*, int, ...) = nullptr;
    void (*MessageUnref)(TDBusMessage*) = nullptr;

    // True only when the library opened and every function was found; a single null member fails
    // it.
    bool Load() {
        if (!library.Open("libdbus-1.so.3"))
            return false;
        ErrorInit = library.Function<decltype(ErrorInit)>("dbus_error_init");
        ErrorFree = library.Function<decltype(ErrorFree)>("dbus_error_free");
        BusGetPrivate = library.Function<decltype(BusGetPrivate)>("dbus_bus_get_private");
        SetExitOnDisconnect = library.Function<decltype(SetExitOnDisconnect)>(
            "dbus_connection_set_exit_on_disconnect");
        ConnectionClose = library.Function<decltype(ConnectionClose)>("dbus_connection_close");
        ConnectionUnref = library.Function<decltype(ConnectionUnref)>("dbus_connection_unref");
        NewMethodCall = library.Function<decltype(NewMethodCall)>("dbus_message_new_method_call");
        AppendArgs = library.Function<decltype(AppendArgs)>("dbus_message_append_args");
        SendWithReplyAndBlock = library.Function<decltype(SendWithReplyAndBlock)>(
            "dbus_connection_send_with_reply_and_block");
        GetArgs = library.Function<decltype(GetArgs)>("dbus_message_get_args");
        MessageUnref = library.Function<decltype(MessageUnref)>("dbus_message_unref");
        return ErrorInit && ErrorFree && BusGetPrivate && SetExitOnDisconnect && ConnectionClose &&
               ConnectionUnref && NewMethodCall && AppendArgs && SendWithReplyAndBlock && GetArgs &&
               MessageUnref;
    }
};

} // namespace

bool TShutdownInhibitor::Take(const std::string& Who, const std::string& Why, std::string& Error) {
    // A second Take while held asks nothing new and keeps the same descriptor.
    if (held_)
        return true;
    // Loaded once and never unloaded: libdbus keeps process-wide state (and
    // the window's toolkit may share the same copy), which unloading would
    // cut off from under it.
    static TDBus* const loaded = [] {
        auto* d = new TDBus;
        if (!d->Load()) {
            delete d;
            return static_cast<TDBus*>(nullptr);
        }
        return d;
    }();
    if (!loaded) {
        Error = "libdbus-1.so.3 not available";
        return false;
    }
    TDBus& dbus = *loaded;
    TDBusError error;
    dbus.ErrorInit(&error);
    // A connection of its own, closed again at once: the lock lives in the
    // descriptor logind hands out, not in the connection.
    TDBusConnection* bus = dbus.BusGetPrivate(DBusBusSystem, &error);
    if (!bus) {
        Error = error.message ? error.message : "no system bus";
        dbus.ErrorFree(&error);
        return false;
    }
    // This keeps a lost bus from ending the whole program.
    dbus.SetExitOnDisconnect(bus, 0);
    TDBusMessage* call = dbus.NewMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "shutdown:sleep";
    const char* who = Who.c_str();
    const char* why = Why.c_str();
    const char* mode = "block";
    int fd = -1;
    // AppendArgs takes the address of each string pointer, not the pointer itself.
    if (!call || !dbus.AppendArgs(call, DBusTypeString, &what, DBusTypeString, &who, DBusTypeString,
                                  &why, DBusTypeString, &mode, DBusTypeInvalid)) {
        Error = "out of memory";
    } else if (TDBusMessage* reply =
                   dbus.SendWithReplyAndBlock(bus, call, ReplyTimeoutMs, &error)) {
        // The descriptor read from the reply is owned by the caller; when the read fails, fd is
        // reset so nothing is kept.
        if (!dbus.GetArgs(reply, &error, DBusTypeUnixFd, &fd, DBusTypeInvalid))
            fd = -1;
        dbus.MessageUnref(reply);
    }
    // An Error that is already set keeps its text; otherwise the library's message, if there is
    // one, explains the failure.
    if (fd < 0 && Error.empty())
        Error = error.message ? error.message : "no answer";
    if (call)
        dbus.MessageUnref(call);
    dbus.ErrorFree(&error);
    // A private connection is closed before its last reference goes.
    dbus.ConnectionClose(bus);
    dbus.ConnectionUnref(bus);
    // From here the descriptor is owned: it is marked close-on-exec so programs started later do
    // not inherit the inhibitor, and is then kept in fd_.
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
    held_ = true;
    return true;
}

void TShutdownInhibitor::Release() {
    // Closing the descriptor ends the inhibitor; a second call finds fd_ at -1 and only clears the
    // flag.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    held_ = false;
}

} // namespace platform

#pragma once

namespace platform {

// Requests from outside to end the process: SIGTERM, SIGINT and SIGHUP on
// POSIX; Ctrl+C, Ctrl+Break and the console's close (also log-off and
// shut-down) on Windows.
enum TStopRequest : int {
    srNone = 0,
    srTerminate,
    srInterrupt,
    srHangUp,
    srBreak,
    srConsoleClose,
};

// Installs the handlers (again: only the mode changes). From then on the
// first request is noted; it ends the process at once, as it would have
// without the handlers, unless requests are held or the program ends by
// itself when it sees one (Deferred: it looks at PendingStopRequest at its
// own pace, to end with its report written). A further request while none
// is held ends the process at once, so a program stuck elsewhere can still
// be stopped.
void CatchStopRequests(bool Deferred);

// While held, no request ends the process, however many come; only a kill
// that cannot be caught does. Letting go of them with a request pending
// ends a process that does not end by itself (not Deferred) as that
// request asks.
void HoldStopRequests(bool Hold);

// The first request since the handlers were installed; srNone when none.
TStopRequest PendingStopRequest();

// How the log names a request: "SIGTERM", "Ctrl+C", "console close", ...
const char* StopRequestName(TStopRequest Request);

// Seconds the system still gives the process after Request before it ends
// it anyway (Windows' console close: about 5); 0 when it waits.
int StopRequestGraceSeconds(TStopRequest Request);

// Ends the process the way Request asks, as the system's own handling
// would (POSIX: the signal's default action).
[[noreturn]] void EndAsRequested(TStopRequest Request);

} // namespace platform

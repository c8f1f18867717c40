#include "platform/StopRequests.h"

#include <atomic>
#include <windows.h>

namespace platform {

namespace {

std::atomic<int> pending{srNone};
std::atomic<bool> held{false};
std::atomic<bool> deferred{false};
std::atomic<bool> installed{false};

// The console gives about this long after its close before it ends the
// process, whatever the handler does.
constexpr int CloseGraceSeconds = 5;

TStopRequest FromControl(DWORD Type) {
    switch (Type) {
    case CTRL_C_EVENT:
        return srInterrupt;
    case CTRL_BREAK_EVENT:
        return srBreak;
    default:
        return srConsoleClose;
    }
}

// Runs in a thread of its own that the system starts for each event.
BOOL WINAPI Handler(DWORD Type) {
    const TStopRequest request = FromControl(Type);
    int none = srNone;
    const bool first = pending.compare_exchange_strong(none, request);
    if (!held && !(first && deferred))
        return FALSE; // the system's own handling: the process ends
    if (request == srConsoleClose) {
        // The process ends as soon as this returns: keep it alive for the
        // few seconds the system allows, while the run ends by itself.
        for (;;)
            Sleep(1000);
    }
    return TRUE;
}

} // namespace

void CatchStopRequests(bool Deferred) {
    deferred = Deferred;
    if (!installed.exchange(true))
        SetConsoleCtrlHandler(Handler, TRUE);
}

void HoldStopRequests(bool Hold) {
    held = Hold;
    if (!Hold && !deferred && pending != srNone)
        EndAsRequested(static_cast<TStopRequest>(pending.load()));
}

TStopRequest PendingStopRequest() {
    return static_cast<TStopRequest>(pending.load());
}

const char* StopRequestName(TStopRequest Request) {
    switch (Request) {
    case srInterrupt:
        return "Ctrl+C";
    case srBreak:
        return "Ctrl+Break";
    case srConsoleClose:
        return "console close";
    case srTerminate:
        return "termination";
    case srHangUp:
        return "hang-up";
    default:
        return "";
    }
}

int StopRequestGraceSeconds(TStopRequest Request) {
    return Request == srConsoleClose ? CloseGraceSeconds : 0;
}

void EndAsRequested(TStopRequest) {
    // What the system's handler ends a process with after Ctrl+C.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

} // namespace platform

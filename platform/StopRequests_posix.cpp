/*
 * Maps SIGTERM, SIGINT and SIGHUP onto stop requests through one handler that touches only these
 * sig_atomic_t flags. The handler records the first signal in pending, then returns when requests
 * are held or the first arrives in deferred mode, and otherwise ends the process by the signal's
 * default action. HoldStopRequests and EndAsRequested take the same DefaultAction path, so the
 * parent sees a run ended as if killed by that signal.
 */
#include "platform/StopRequests.h"

#include <csignal>
#include <unistd.h>

namespace platform {

namespace {

// Read and written by the handler: nothing but these flags.
volatile std::sig_atomic_t pending = srNone;
volatile std::sig_atomic_t held = 0;
volatile std::sig_atomic_t deferred = 0;

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

TStopRequest FromSignal(int Signal) {
    switch (Signal) {
    case SIGINT:
        return srInterrupt;
    case SIGHUP:
        return srHangUp;
    default:
        return srTerminate;
    }
}

// srBreak has no POSIX signal of its own and ends as SIGINT; srConsoleClose and srNone fall to
// SIGTERM.
int ToSignal(TStopRequest Request) {
    switch (Request) {
    case srInterrupt:
    case srBreak:
        return SIGINT;
    case srHangUp:
        return SIGHUP;
    default:
        return SIGTERM;
    }
}

[[noreturn]] void DefaultAction(int Signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(Signal, &action, nullptr);
    // Inside the handler the signal is blocked; unblocking it lets the raise below act at once
    // instead of after the handler returns.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, Signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(Signal);
    // A signal whose default is not to end the process cannot reach here.
    ::_exit(128 + Signal);
}

void Handler(int Signal) {
    // Only the first signal is kept: SIGTERM then SIGINT leaves pending at srTerminate.
    const bool first = pending == srNone;
    if (first)
        pending = FromSignal(Signal);
    if (held || (first && deferred))
        return;
    DefaultAction(Signal);
}

} // namespace

void CatchStopRequests(bool Deferred) {
    deferred = Deferred ? 1 : 0;
    struct sigaction action = {};
    action.sa_handler = Handler;
    // Waits in the middle of an exchange with the service go on; the
    // request is looked at afterwards.
    action.sa_flags = SA_RESTART;
    // Blocking all three while the handler runs keeps a second signal from interrupting its update
    // of pending.
    sigemptyset(&action.sa_mask);
    for (const int signal : Signals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : Signals)
        ::sigaction(signal, &action, nullptr);
}

void HoldStopRequests(bool Hold) {
    held = Hold ? 1 : 0;
    if (!Hold && !deferred && pending != srNone)
        EndAsRequested(static_cast<TStopRequest>(pending));
}

TStopRequest PendingStopRequest() {
    return static_cast<TStopRequest>(pending);
}

const char* StopRequestName(TStopRequest Request) {
    switch (Request) {
    case srTerminate:
        return "SIGTERM";
    case srInterrupt:
        return "SIGINT";
    case srHangUp:
        return "SIGHUP";
    default:
        return "";
    }
}

int StopRequestGraceSeconds(TStopRequest) {
    return 0;
}

void EndAsRequested(TStopRequest Request) {
    DefaultAction(ToSignal(Request));
}

} // namespace platform

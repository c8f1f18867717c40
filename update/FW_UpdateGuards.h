#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/MachineLock.h"
#include "platform/ShutdownInhibitor.h"
#include "update/FW_Download.h"

// The part of an update that must not be cut short: from the switch into
// update mode until the configuration records are written or the update
// has failed. Meanwhile a stop request (SIGTERM, SIGINT, SIGHUP; Ctrl+C and
// the console's close on Windows) is held, not acted on, and the machine is
// kept from shutting down or sleeping where the system allows it. Leaving
// it lets a held request end the run.
class TIrreversiblePhase {
public:
    TIrreversiblePhase() = default;
    ~TIrreversiblePhase() { Leave(); }
    TIrreversiblePhase(const TIrreversiblePhase&) = delete;
    TIrreversiblePhase& operator=(const TIrreversiblePhase&) = delete;

    // Both may be called again; only the first has an effect.
    void Enter();
    void Leave();
    bool Entered() const { return entered_; }

    // Says once a run, in the log and on standard error, that a stop
    // request came and is held until the reader is safe. Every wait of the
    // engine calls it.
    static void NoteHeldStop();

private:
    bool entered_ = false;
    platform::TShutdownInhibitor inhibitor_;
};

// The machine-wide lock that keeps two updates from running at once (two
// runs that reach the switch would fight over one device). Released when
// the object goes.
class TUpdateLock {
public:
    enum TResult { ulTaken, ulTimedOut, ulStopped };
    // At most ten minutes.
    static constexpr uint32_t WaitLimit = 10 * 60 * 1000;

    // The machine's lock (platform::UpdateLockName), or the file the test
    // seam FWUPDATE_LOCK_FILE names.
    TUpdateLock() : TUpdateLock(MachineLockName()) {}
    explicit TUpdateLock(std::string Name) : lock_(std::move(Name)) {}

    // Takes the lock, waiting on Clock for at most WaitLimit while another
    // run holds it, and saying once in the log and on standard error that
    // it waits. OnWait(true) when the wait begins and OnWait(false) when it
    // ends. ulStopped when a stop request came meanwhile. A lock that
    // cannot be had at all (its file refused, say) is logged and the run
    // goes on without it: ulTaken.
    TResult Take(TDownloadClock& Clock, const std::function<void(bool)>& OnWait = {});
    void Release() { lock_.Release(); }
    bool Held() const { return lock_.Held(); }
    // The last Take had to wait: another run may have changed the readers
    // meanwhile.
    bool Waited() const { return waited_; }

private:
    static std::string MachineLockName();
    platform::TMachineLock lock_;
    bool waited_ = false;
};

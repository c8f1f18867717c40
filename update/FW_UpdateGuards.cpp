/*
 * Provides two guards around an update. TIrreversiblePhase holds off system stop requests and
 * takes a shutdown-and-sleep inhibitor. A process-wide count means nested phases stop holding
 * requests only when the last one leaves. TUpdateLock polls a lock shared across the machine until
 * it is taken, cannot be had, a stop is requested, or the wait limit passes.
 */
#include "update/FW_UpdateGuards.h"

#include "platform/StopRequests.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "support/FW_TestSeams.h"

namespace {

// Phases entered now; the held request is said while one is.
int entered = 0;
// Set once and never cleared in this file, so the held-request message is written at most once per
// process.
bool heldStopSaid = false;

constexpr uint32_t LockPollInterval = 500;

std::string Minutes(uint32_t Milliseconds) {
    return std::to_string(Milliseconds / 60000);
}

} // namespace

// Entering twice with one object counts once, because entered_ guards both Enter and Leave.
void TIrreversiblePhase::Enter() {
    if (entered_)
        return;
    entered_ = true;
    ++entered;
    platform::HoldStopRequests(true);
    std::string error;
    if (inhibitor_.Take("FWUpdate", LangText(ltDoNotDisconnect), error))
        WriteLog("Shutdown and sleep held off while the reader is updated.");
    else
        WriteLog("Shutdown and sleep cannot be held off: " + error);
}

void TIrreversiblePhase::Leave() {
    if (!entered_)
        return;
    entered_ = false;
    inhibitor_.Release();
    if (--entered == 0)
        // A request held meanwhile ends a window here, as it asked.
        platform::HoldStopRequests(false);
}

void TIrreversiblePhase::NoteHeldStop() {
    const platform::TStopRequest request = platform::PendingStopRequest();
    // Silent outside every phase, after the first report, and when no request is pending.
    if (entered == 0 || heldStopSaid || request == platform::srNone)
        return;
    heldStopSaid = true;
    std::string text = FormatLangText(ltStopHeld, {platform::StopRequestName(request)});
    // A nonzero grace period adds how many seconds are left.
    if (const int grace = platform::StopRequestGraceSeconds(request))
        text += " " + FormatLangText(ltStopClosing, {std::to_string(grace)});
    WriteFailure(text);
}

std::string TUpdateLock::MachineLockName() {
    const std::string seam = TestSeam("FWUPDATE_LOCK_FILE");
    // A non-empty test seam value replaces the platform's lock name.
    return seam.empty() ? platform::UpdateLockName() : seam;
}

// A lock that cannot be had counts as taken, with a log line. OnWait(true) is called once, at the
// first busy answer, and OnWait(false) is called on every return after that. A pending stop
// request is checked before the time limit, so it wins when both apply.
TUpdateLock::TResult TUpdateLock::Take(TDownloadClock& Clock,
                                       const std::function<void(bool)>& OnWait) {
    std::string error;
    // Through this alias, waited_ keeps after the return whether any wait took place.
    bool& waiting = waited_;
    waiting = false;
    const auto endWait = [&] {
        if (waiting && OnWait)
            OnWait(false);
    };
    const uint32_t start = Clock.GetTicks();
    for (;;) {
        switch (lock_.TryTake(error)) {
        case platform::TMachineLock::mlTaken:
            endWait();
            return ulTaken;
        case platform::TMachineLock::mlUnavailable:
            endWait();
            WriteLog("Unable to take the update lock " + lock_.Name() + ": " + error +
                     "; going on without it.");
            return ulTaken;
        case platform::TMachineLock::mlBusy:
            break;
        }
        if (platform::PendingStopRequest() != platform::srNone) {
            endWait();
            return ulStopped;
        }
        if (!waiting) {
            waiting = true;
            WriteFailure(FormatLangText(ltLockWait, {Minutes(WaitLimit)}));
            if (OnWait)
                OnWait(true);
        }
        if (TicksElapsed(start, Clock.GetTicks()) >= WaitLimit) {
            endWait();
            WriteFailure(FormatLangText(ltLockTimeout, {Minutes(WaitLimit)}));
            return ulTimedOut;
        }
        // Delay processes messages, so the window stays served while the lock is busy.
        Delay(Clock, LockPollInterval);
    }
}

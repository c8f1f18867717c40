#pragma once
// What follows a silent update that was killed, or whose smart card service
// went away in the middle: the runs after it, silent and windowed, against
// the device as the earlier runs left it (READERSIM_STATE).
#include <functional>
#include <string>
#include <vector>

#include "SilentRun.h"

// The stages of an update at which the service stops and comes back, as
// rules of the reader.
struct TServiceStop {
    const char* What;
    const char* Rule;
    // The device shows the same name before and after: only the stop
    // restarts a pcscd that serves it.
    bool KeepsName;
};
extern const std::vector<TServiceStop> ServiceStops;

// The next windowed start, in this process with the simulator's library:
// the device in update mode is listed although its product is none of the
// image's (the filter unchecked), and updating it from there completes.
void FinishInWindow(const TCase& Case);

// First is a run in which the service stopped: it neither hung nor crashed,
// and either completed the update or failed with its lines and exit code 3,
// leaving the device where Again, the next silent run, finishes it: in
// normal mode or left in update mode.
void ExpectSurvived(const TCase& Case, const char* Stage, const TRun& First,
                    const std::function<TRun()>& Again);

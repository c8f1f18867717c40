#pragma once
// What follows a silent update that was killed, or whose smart card service
// went away in the middle: the runs after it, silent and windowed, against
// the device as the earlier runs left it (READERSIM_STATE).
#include <functional>
#include <string>
#include <vector>

#include "SilentRun.h"

bool Has(const std::vector<std::string>& Lines, const std::string& Line);

// Answers true once a run has taken longer than any update can: it hangs.
std::function<bool()> HangGuard();

// Runs each at the same time and returns their results in order: runs of
// an update mostly wait on their devices, and one after another they would
// take a minute.
std::vector<TRun> RunAll(const std::vector<std::function<TRun()>>& Runs);

// An outdated reader in a folder of its own, whose device the runs share
// through the state folder State (the folder's "state" when empty).
struct TCase {
    TCase(int AppearMs, const std::string& Rules, const std::string& State = "");
    std::vector<std::string> Args() const { return {"/s", reader.ImageFile}; }
    TEnvironment Environment() const;
    // A later silent run through the simulator's library, with a log of its
    // own.
    TRun Again(const TEnvironment& More = {}) const;

    TTempDir temp;
    TOutdatedReader reader;
    std::string state;
};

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
// leaving the device where the next runs finish it: Again, a silent run,
// for a reader in normal mode; for one left in update mode, which a silent
// run leaves alone (exit code 2), Window.
void ExpectSurvived(const TCase& Case, const char* Stage, const TRun& First,
                    const std::function<TRun()>& Again, const std::function<void()>& Window);

#pragma once
#include <functional>
#include <memory>
#include <string>

#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "update/FW_Download.h"

// What a window shows of an update while it runs; a silent run shows
// nothing.
class IUpdateProgress {
public:
    virtual ~IUpdateProgress() = default;
    virtual void Begin(const std::string& ReaderName) = 0;
    // 0 to 100, from the engine wherever it runs.
    virtual void Progress(int Percent) = 0;
    virtual void End() = 0;
    // Runs Work, the engine, and returns when it is done; a window runs it
    // on a thread of its own and serves its messages meanwhile.
    virtual void RunEngine(const std::function<void()>& Work) { Work(); }
};

// How an update of one reader ended.
enum class TSessionEnd {
    Updated,
    Failed,
    // The first attempt failed and the reader could not be found again for
    // the retry.
    Lost,
    BadBootLoader, // an update-mode device whose boot loader cannot take it
    WrongImage,
};

struct TSessionResult {
    TSessionEnd End = TSessionEnd::Failed;
    int Code = 0;             // the engine's result code
    std::string LastLogLine;  // the engine's last line of a failed attempt
    std::string VersionAfter; // what the reader reported when it came back
};

// The reader listed under Listed.Name, identified anew when it is the device
// that was listed; nullptr (with the log line of a reader not found) when it
// has gone or another device holds its name now. With Version the firmware
// version must match too (before a switch; a retry leaves it out, as the
// failed attempt may have changed it). A reader in normal mode is left
// connected: it was found to be the listed device on the connection that
// will send it the switch, inside a transaction where the service grants
// one, so that no device taking the name meanwhile can be switched in its
// place and no other client speaks to it in between. Disconnecting ends
// both.
// The reader is held: a refresh that drops it leaves the caller's object.
std::shared_ptr<TPCSCReader> IdentifyAgain(TPCSC& Monitor, const TReaderId& Listed, bool Version);

// The update of one reader: its log head, the engine with its switch, flash,
// records and version check, and one retry of the same device after a
// failure. The reader was just identified anew (IdentifyAgain); the session
// holds it to its end, as the engine's polls, or a window's refresh on its
// own thread, drop the monitor's reader objects, and keeps its identity by
// value to find the device again.
class TUpdateSession {
public:
    // Clock nullptr: real time. Progress nullptr: nothing shown.
    TUpdateSession(TPCSC& Monitor, TFirmware& Image, TDownloadClock* Clock,
                   IUpdateProgress* Progress)
        : monitor_(Monitor), image_(Image), clock_(Clock), progress_(Progress) {}

    TSessionResult Run(std::shared_ptr<TPCSCReader> Reader);

private:
    TPCSC& monitor_;
    TFirmware& image_;
    TDownloadClock* clock_;
    IUpdateProgress* progress_;
};

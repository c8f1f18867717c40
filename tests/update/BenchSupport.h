#pragma once
// What the real-time runs of a whole update share: the program's log
// written to a file of its own, a clock that adds up the waits, and the run
// itself, timed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/FW_Log.h"

#include "tests/common/TempDir.h"
#include "update/FW_Download.h"

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// The log goes to a real file, but not to the machine's own temporary folder.
struct TLogInTempDir {
    TTempDir dir;
    TLogInTempDir() {
        SetEnv("TEMP", dir.Path());
        SetEnv("TMP", dir.Path());
    }
};

// Real time, adding up what the engine asked to sleep and how long those
// sleeps really took.
class TMeasuringClock : public TSystemClock {
public:
    uint64_t Requested = 0;
    Clock::duration Slept{};

    void Sleep(uint32_t Milliseconds) override {
        Requested += Milliseconds;
        const auto start = Clock::now();
        TSystemClock::Sleep(Milliseconds);
        Slept += Clock::now() - start;
    }
};

// One whole update in real time: the engine's log lines go to the program's
// log file, timed apart, and to Lines when given.
struct TTimedUpdate {
    bool Ok = false;
    int Code = -1;
    double Wall = 0;      // ms from start to end
    double Slept = 0;     // ms the engine spent asleep in its waits
    double Requested = 0; // ms of sleep it asked for
    double Logged = 0;    // ms the log writer took
    size_t LogLines = 0;

    // What the engine, the service and the log cost beyond the waits.
    double OverWaits() const { return (Wall - Slept) / Slept * 100; }
    double OverWaitsWithoutLog() const { return (Wall - Slept - Logged) / Slept * 100; }

    void Print(const char* Others) const {
        std::printf("update took          %10.1f ms\n", Wall);
        std::printf("sleeps requested     %10.1f ms\n", Requested);
        std::printf("waits performed      %10.1f ms (time spent asleep)\n", Slept);
        std::printf("log writer           %10.1f ms for %zu lines (%s)\n", Logged, LogLines,
                    LogFileName().c_str());
        std::printf("%-20s %10.1f ms\n", Others, Wall - Slept - Logged);
        std::printf("over the waits       %10.2f %% in all, %.2f %% without the log writer\n",
                    OverWaits(), OverWaitsWithoutLog());
    }
};

inline TTimedUpdate TimeUpdate(TPCSC& Monitor, std::shared_ptr<TPCSCReader> Reader,
                               TFirmware& Image, std::vector<std::string>* Lines = nullptr) {
    TMeasuringClock clock;
    TDownload download(&Monitor, std::move(Reader), &Image, &clock);
    TTimedUpdate run;
    Clock::duration logging{};
    download.Log = [&](const std::string& Text) {
        const auto start = Clock::now();
        WriteLog(Text);
        logging += Clock::now() - start;
        ++run.LogLines;
        if (Lines)
            Lines->push_back(Text);
    };
    const auto start = Clock::now();
    run.Ok = download.Execute(run.Code);
    run.Wall = Milliseconds(Clock::now() - start);
    // The waits performed are the time the engine spent asleep in them; what
    // the system oversleeps is part of the wait, not of the engine's work.
    run.Slept = Milliseconds(clock.Slept);
    run.Requested = static_cast<double>(clock.Requested);
    run.Logged = Milliseconds(logging);
    return run;
}

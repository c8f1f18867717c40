#pragma once
// What the real-time benchmarks of a whole update share: the program's log
// written to a file of its own, and a clock that adds up the waits.
#include <chrono>
#include <cstdint>
#include <cstdlib>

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
#ifdef _WIN32
        _putenv_s("TEMP", dir.Path().c_str());
        _putenv_s("TMP", dir.Path().c_str());
#else
        setenv("TEMP", dir.Path().c_str(), 1);
        setenv("TMP", dir.Path().c_str(), 1);
#endif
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

#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A program started by us. Dropping the object neither stops the program nor
// waits for it.
class TChildProcess {
public:
    // What ExitCode reports while the program runs (STILL_ACTIVE on Windows).
    static constexpr uint32_t StillActive = 259;

    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts the program at Path, which is taken as it is and never searched
    // for, so blanks in it cannot name another program. It inherits no
    // handles and runs in a process group of its own; unless Show, it gets a
    // hidden window (on POSIX: its standard streams go to /dev/null). False
    // when it could not be started.
    bool Start(const std::string& Path, const std::vector<std::string>& Args, bool Show);
    // Waits at most Ms milliseconds for the program's end, returning early
    // when a window message arrives for the calling thread (Windows). True
    // when the program has ended.
    bool WaitForEndOrMessage(uint32_t Ms);
    bool Ended();
    // The exit code, StillActive while the program runs; on POSIX a program
    // ended by a signal reports 128 plus the signal number.
    uint32_t ExitCode();

private:
#ifdef _WIN32
    void* process_ = nullptr;
#else
    int pid_ = -1;
    bool reaped_ = false;
    uint32_t exitCode_ = StillActive;
#endif
};

// Takes every window message waiting for the calling thread, translates and
// dispatches it; nothing where the system has no message queue of its own.
void PumpNativeMessages();

// A write to a pipe whose reader has gone fails like any other write,
// instead of ending the process (SIGPIPE on POSIX; Windows has no such
// signal). Programs started later get the default back.
void IgnoreBrokenPipes();

} // namespace platform

#pragma once
#include <string>

namespace platform {

// A lock that one process of the whole machine holds at a time, whichever
// user runs it; released when the object goes or the process ends, however
// it ends. POSIX: flock on a file; Windows: a named mutex.
class TMachineLock {
public:
    enum TTry { mlTaken, mlBusy, mlUnavailable };

    // Name: the lock file's path (POSIX) or the mutex's name (Windows).
    explicit TMachineLock(std::string Name) : name_(std::move(Name)) {}
    ~TMachineLock() { Release(); }
    TMachineLock(const TMachineLock&) = delete;
    TMachineLock& operator=(const TMachineLock&) = delete;

    // Takes the lock without waiting: mlBusy while another process (or
    // another TMachineLock of this one) holds it, mlUnavailable with Error
    // when there is no such lock to take: the file cannot be opened, is a
    // link or not a plain file of its own (never followed or changed), or
    // the mutex cannot be made.
    TTry TryTake(std::string& Error);
    void Release();
    bool Held() const { return held_; }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    bool held_ = false;
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The lock every update of the machine's readers takes:
// "/run/lock/fwupdate.lock", or Windows' "Global\FWUpdate.Update".
std::string UpdateLockName();

} // namespace platform

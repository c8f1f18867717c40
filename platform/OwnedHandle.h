#pragma once
// The one owner of an open file descriptor (POSIX) or handle (Windows) for
// the platform's implementation files: closed on every way out.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32
class THandle {
public:
    explicit THandle(HANDLE handle) : handle_(handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return handle_; }
    // Failed opens give INVALID_HANDLE_VALUE, some calls nullptr.
    bool Valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    // False when the handle was open and closing it failed.
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return !handle || handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
    }

private:
    HANDLE handle_;
};
#else
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    // False when the descriptor was open and closing it failed.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};
#endif

} // namespace platform

#include "platform/MachineLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Never through a link, never blocking on a FIFO planted under the name.
constexpr int OpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

} // namespace

TMachineLock::TTry TMachineLock::TryTake(std::string& Error) {
    if (held_)
        return mlTaken;
    if (fd_ < 0) {
        // Made by this run: readable by every user, whatever the umask, so
        // that a run of another user can lock it too. A file that was there
        // is opened as it is and never changed.
        int fd = ::open(name_.c_str(), OpenFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
            ::fchmod(fd, 0644);
        else if (errno == EEXIST)
            fd = ::open(name_.c_str(), OpenFlags);
        if (fd < 0) {
            Error = std::strerror(errno);
            return mlUnavailable;
        }
        struct stat st = {};
        // A hard link to another file is no lock of ours either.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            Error = "not a plain file of its own";
            ::close(fd);
            return mlUnavailable;
        }
        fd_ = fd;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return mlTaken;
    }
    if (errno == EWOULDBLOCK || errno == EINTR)
        return mlBusy;
    Error = std::strerror(errno);
    return mlUnavailable;
}

void TMachineLock::Release() {
    if (fd_ >= 0) {
        // Closing the only descriptor of the open file lets the lock go.
        ::close(fd_);
        fd_ = -1;
    }
    held_ = false;
}

std::string UpdateLockName() {
    return "/run/lock/fwupdate.lock";
}

} // namespace platform

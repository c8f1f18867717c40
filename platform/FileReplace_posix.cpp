#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/OwnedHandle.h"

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
    TFileIdentity made;
    return ReplaceFileContents(path, bytes, made);
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, TFileIdentity& made) {
    std::string temp = path + ".XXXXXX";
    TFd fd(::mkstemp(temp.data()));
    if (fd.Get() < 0)
        return false;
    // Others may read the log, as they could a file created with the usual mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd.Get(), 0666 & ~mask);
    struct stat info {};
    if (::fstat(fd.Get(), &info) == 0)
        made = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (!WriteAll(fd.Get(), bytes) || !fd.Close() || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool AppendToOwnFile(const std::string& path, const TFileIdentity& made, std::string_view bytes) {
    TFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        return false;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        TFileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)} !=
            made)
        return false;
    return WriteAll(fd.Get(), bytes) && fd.Close();
}

bool OwnedByAnotherUser(const std::string& path) {
    const uid_t self = ::geteuid();
    struct stat file {};
    if (self == 0 || ::lstat(path.c_str(), &file) != 0 || file.st_uid == self)
        return false;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0)
        return false;
    return (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != self;
}

std::string CurrentUserId() {
    return std::to_string(static_cast<unsigned long>(::geteuid()));
}

} // namespace platform

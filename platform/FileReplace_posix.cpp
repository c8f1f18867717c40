#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <stdio.h>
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

enum class TFound { Nothing, RegularFile, Other };

// What the name itself is (a link is not followed); anything that cannot be
// told counts as Other.
TFound WhatIsAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? TFound::RegularFile : TFound::Other;
    return errno == ENOENT ? TFound::Nothing : TFound::Other;
}

// A new file beside path under a short name that nobody held: whatever
// length path's own name has, the new one fits the folder.
int CreateBeside(const std::string& path, std::string& temp) {
    const size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + ".fw";
        for (int i = 0; i < 10; ++i)
            temp += letters[pick(random)];
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Renames temp to path while path is still nothing or a regular file.
bool RenameOverRegularFile(const std::string& temp, const std::string& path) {
    switch (WhatIsAt(path)) {
    case TFound::RegularFile:
        return ::rename(temp.c_str(), path.c_str()) == 0;
    case TFound::Nothing:
        // Only while the name is still free, so that nothing put there since
        // the look is replaced; a file system that cannot promise this gets
        // the plain rename right after the look.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            return WhatIsAt(path) == TFound::RegularFile &&
                   ::rename(temp.c_str(), path.c_str()) == 0;
        return (errno == EINVAL || errno == ENOSYS) && ::rename(temp.c_str(), path.c_str()) == 0;
    case TFound::Other:
        break;
    }
    return false;
}

} // namespace

bool ReplaceRegularFile(const std::string& path, std::string_view bytes) {
    if (WhatIsAt(path) == TFound::Other)
        return false;
    std::string temp;
    TFd fd(CreateBeside(path, temp));
    if (fd.Get() < 0)
        return false;
    if (!WriteAll(fd.Get(), bytes) || !fd.Close() || !RenameOverRegularFile(temp, path)) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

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

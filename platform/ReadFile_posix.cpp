#include "platform/ReadFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/OwnedHandle.h"

namespace platform {

TReadFileResult ReadWholeFile(const std::string& Path, uint64_t MinSize, uint64_t MaxSize,
                              std::vector<uint8_t>& Bytes) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer forever.
    TFd fd(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? TReadFileResult::Missing
                                                   : TReadFileResult::NotOpened;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return TReadFileResult::ReadFailed;
    if (!S_ISREG(info.st_mode))
        return TReadFileResult::NotOpened;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size < MinSize || size > MaxSize)
        return TReadFileResult::WrongSize;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A file cut short meanwhile ends early; that is a failed read too.
        if (n <= 0)
            return TReadFileResult::ReadFailed;
        done += static_cast<size_t>(n);
    }
    Bytes = std::move(bytes);
    return TReadFileResult::Read;
}

} // namespace platform

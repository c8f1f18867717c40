/*
 * On POSIX, the temp folder is taken from FallbackTempFolder, private folders come from mkdtemp,
 * and new files are written through an exclusive create.
 */
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TempFolder.h"

namespace platform {

std::string SystemTempFolder() {
    return FallbackTempFolder();
}

bool CreatePrivateFolder(const std::string& Parent, std::string& Folder) {
    std::string path = Parent;
    if (!path.empty() && path.back() != '/')
        path += '/';
    // The six X's are replaced in place by the random part, which is why path.data() is passed; an
    // empty Parent places the folder in the working folder.
    path += "fwupdate-XXXXXX";
    // mkdtemp makes the folder 0700 under a fresh random name.
    if (!::mkdtemp(path.data()))
        return false;
    Folder = path + '/';
    return true;
}

bool WriteNewFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    // O_EXCL makes the open fail when Path exists, and O_NOFOLLOW makes it fail when Path is a
    // symbolic link; the umask reduces the mode.
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(Path.c_str());
    return ok;
}

} // namespace platform

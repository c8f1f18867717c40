#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at path with exactly these bytes. The new contents are
// written to a fresh file of our own beside it and then renamed over the old
// name, so a link planted at the path is replaced, never followed, and a
// reader never sees a half-written file. False when anything fails; the file
// at path is then left as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

// Writes a new file at path, or replaces the regular file there, with exactly
// these bytes, for files a user names (a report). Anything else at path (a
// link, a device, a pipe, a socket, a folder) is refused and left alone. The
// bytes go to a new file with a short name beside path, created exclusively
// and readable by all (0644 less the umask), which is then renamed to path,
// so a name of any legal length works and no reader sees half the bytes.
// False when refused or when anything failed; nothing is left behind then.
bool ReplaceRegularFile(const std::string& path, std::string_view bytes);

// Which file a name led to: the same file keeps its identity when renamed.
struct TFileIdentity {
    uint64_t Volume = 0;
    uint64_t Index = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// ReplaceFileContents that also tells which file it made.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, TFileIdentity& made);

// Appends to the file at path only while it is still the file we made: a
// link, or another file put in its place, is refused (false) and left alone.
bool AppendToOwnFile(const std::string& path, const TFileIdentity& made, std::string_view bytes);

// Whether the file at path belongs to another user who keeps it from being
// replaced by this process: in a shared folder with the sticky bit (/tmp),
// only a file's owner, the folder's owner and root may rename over it.
// Always false on Windows, whose temporary folders are the user's own.
bool OwnedByAnotherUser(const std::string& path);

// The current user's numeric ID as text; empty where there is none (Windows).
std::string CurrentUserId();

} // namespace platform

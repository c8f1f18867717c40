#pragma once
#include <string>

namespace platform {

// Keeps the machine from shutting down or going to sleep while it is held,
// where the system offers that to a program: on Linux a block inhibitor of
// logind ("shutdown:sleep") over the system bus, with libdbus loaded at run
// time; on Windows the request that the system stay awake (shut-down can
// only be delayed by a window). Released when the object goes.
class TShutdownInhibitor {
public:
    TShutdownInhibitor() = default;
    ~TShutdownInhibitor() { Release(); }
    TShutdownInhibitor(const TShutdownInhibitor&) = delete;
    TShutdownInhibitor& operator=(const TShutdownInhibitor&) = delete;

    // Who and Why as the system shows them to the user. False with Error
    // when there is nothing to ask (no libdbus, no system bus, no logind)
    // or the request was refused; the caller goes on without it.
    bool Take(const std::string& Who, const std::string& Why, std::string& Error);
    void Release();
    bool Held() const { return held_; }

private:
    bool held_ = false;
    int fd_ = -1; // POSIX: the inhibitor logind handed out
};

} // namespace platform

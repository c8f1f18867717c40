#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// The child cannot report through anything but this pipe once it has forked.
void ChildFailed(int pipeOut) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(pipeOut, &error, sizeof error);
    ::_exit(127);
}

} // namespace

TChildProcess::~TChildProcess() = default;

bool TChildProcess::Start(const std::string& Path, const std::vector<std::string>& Args,
                          bool Show) {
    if (pid_ >= 0 || Path.empty())
        return false;
    std::vector<std::string> args;
    args.push_back(Path);
    args.insert(args.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Tells the parent whether exec succeeded: the pipe closes silently on
    // success and carries errno on failure.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        if (!Show) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0)
                ChildFailed(report[1]);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Inherits nothing but the standard streams; the report pipe closes
        // on exec by itself.
        const unsigned keep = static_cast<unsigned>(report[1]);
        if ((keep > 3 && ::close_range(3, keep - 1, 0) != 0) ||
            ::close_range(keep + 1, ~0u, 0) != 0) {
            for (int fd = 3; fd < 65536; ++fd)
                if (fd != report[1])
                    ::close(fd);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(Path.c_str(), argv.data());
        ChildFailed(report[1]);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do
        n = ::read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    pid_ = pid;
    if (n > 0) {
        // The program never ran: the child is gone already.
        int status = 0;
        ::waitpid(pid, &status, 0);
        reaped_ = true;
        exitCode_ = 127;
        return false;
    }
    return true;
}

bool TChildProcess::Ended() {
    if (pid_ < 0)
        return true;
    if (reaped_)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        if (WIFEXITED(status))
            exitCode_ = static_cast<uint32_t>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            exitCode_ = 128u + static_cast<uint32_t>(WTERMSIG(status));
        return true;
    }
    if (r < 0 && errno != EINTR) {
        // Someone else reaped it; its code is lost, which must not read as success.
        reaped_ = true;
        exitCode_ = 255;
        return true;
    }
    return false;
}

bool TChildProcess::WaitForEndOrMessage(uint32_t Ms) {
    // No window messages to wake for here: look in short slices so that the
    // caller's own message handling runs often enough.
    constexpr uint32_t SliceMs = 10;
    if (Ended())
        return true;
    const uint32_t ms = Ms < SliceMs ? Ms : SliceMs;
    timespec pause{0, static_cast<long>(ms) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return Ended();
}

uint32_t TChildProcess::ExitCode() {
    Ended();
    return exitCode_;
}

void PumpNativeMessages() {}

void IgnoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform

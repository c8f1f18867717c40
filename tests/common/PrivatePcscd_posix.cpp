/*
 * Runs the readersim-pcscd supervisor as a child process, logs its output in the work folder, and
 * reads that log back. The constructor points the client library's socket name into the work
 * folder. Start removes the old log and socket, spawns the supervisor and waits for the socket to
 * appear. Stop ends the child with SIGTERM and, if that is not enough, SIGKILL. Events and Served
 * parse the START and STOP lines of the log.
 */
#include "tests/common/PrivatePcscd.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn, so the supervisor inherits the variables set in this process, among them
// the socket name and the preload path.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Loaded into pcscd before the reader driver: the sanitizer runtime an
// instrumented driver needs, in a sanitizer build.
#ifdef READERSIM_PCSCD_PRELOAD
const std::string kPreload = READERSIM_PCSCD_PRELOAD;
#else
// Empty in other builds, which skips the runtime check in Unavailable() and leaves
// READERSIM_PCSCD_PRELOAD unset in Start().
const std::string kPreload;
#endif

} // namespace

TPrivatePcscd::TPrivatePcscd(std::string Supervisor, std::string Driver, std::string WorkDir)
    : supervisor_(std::move(Supervisor)), driver_(std::move(Driver)), work_(std::move(WorkDir)) {
    fs::create_directories(work_);
    // Overwrites any socket name already set, so clients in this process look for
    // work/run/pcscd.comm.
    setenv("PCSCLITE_CSOCK_NAME", (fs::path(work_) / "run" / "pcscd.comm").c_str(), 1);
}

TPrivatePcscd::~TPrivatePcscd() {
    Stop();
}

std::string TPrivatePcscd::Unavailable() {
    if (access("/usr/sbin/pcscd", X_OK) != 0)
        return "pcscd is not installed (Debian package pcscd)";
    if (!kPreload.empty() && access(kPreload.c_str(), R_OK) != 0)
        return "the sanitizer runtime for pcscd is missing: " + kPreload;
    // Runs a throwaway unshare of true; any nonzero result, including unshare itself being
    // missing, counts as not permitted.
    if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
        return "unshare --mount is not permitted here (needs root or a user namespace that "
               "allows mounts)";
    return "";
}

bool TPrivatePcscd::Start(const std::string& Scenario, std::string& Error) {
    Stop();
    const fs::path work(work_);
    std::error_code ignored;
    // Removing the old socket stops the wait below from taking a leftover one as a running
    // service, and removing the log keeps Events() to this run.
    fs::remove(work / "supervisor.log", ignored);
    fs::remove(work / "run" / "pcscd.comm", ignored);
    // Each start begins with the devices as the scenario sets them up.
    unsetenv("READERSIM_STATE");
    if (!kPreload.empty())
        setenv("READERSIM_PCSCD_PRELOAD", kPreload.c_str(), 1);
    const std::string log = (work / "supervisor.log").string();
    std::vector<std::string> args = {supervisor_, Scenario, driver_, work_};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Standard input reads /dev/null, and standard output and error both append to the supervisor
    // log.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = 0;
        Error = "cannot start " + supervisor_;
        return false;
    }
    // Up once its socket is there (readers come up a moment later).
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(work / "run" / "pcscd.comm"))
            return true;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = 0;
            Error = "readersim-pcscd ended; see " + Logs();
            return false;
        }
        std::this_thread::sleep_for(25ms);
    }
    Error = "pcscd did not start within 5 s; see " + Logs();
    return false;
}

void TPrivatePcscd::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Allows up to 400 polls of 25 ms, 10 s in all, for a clean exit before SIGKILL.
    for (int i = 0; i < 400 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
        std::this_thread::sleep_for(25ms);
    if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
}

std::vector<std::string> TPrivatePcscd::Events() const {
    std::vector<std::string> events;
    std::ifstream file(fs::path(work_) / "supervisor.log");
    for (std::string line; std::getline(file, line);)
        if (line.find("\tSTART") != std::string::npos || line.find("\tSTOP") != std::string::npos)
            events.push_back(line);
    return events;
}

std::vector<std::string> TPrivatePcscd::Served() const {
    std::vector<std::string> served;
    for (const std::string& event : Events()) {
        const auto start = event.find("\tSTART");
        if (start == std::string::npos)
            continue;
        // Skips the six characters of "\tSTART" and then one separator, so "120\tSTART\tR1" gives
        // "R1" and "120\tSTART" gives "".
        std::string names = event.substr(start + 6);
        if (!names.empty())
            names.erase(0, 1);
        served.push_back(names);
    }
    return served;
}

std::string TPrivatePcscd::Logs() const {
    return (fs::path(work_) / "supervisor.log").string() + " and " +
           (fs::path(work_) / "pcscd.log").string();
}

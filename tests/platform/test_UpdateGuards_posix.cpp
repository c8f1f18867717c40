// The operating-system pieces that keep an update whole: the stop requests
// a run holds, the machine-wide lock, and logind's inhibitor (against a
// stand-in login1 service on a private bus).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/MachineLock.h"
#include "platform/ShutdownInhibitor.h"
#include "platform/StopRequests.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;
using platform::TMachineLock;

namespace {

// Runs Body in a child process and tells how the child ended: its exit code,
// or 128 + the signal that ended it.
int InChild(const std::function<int()>& Body) {
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // _exit skips atexit handlers and static destructors that the child copied from the test
    // process.
    if (pid == 0)
        ::_exit(Body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by SIGKILL (9) gives 137. A normal exit gives its own code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(StopRequests, AreHeldOrDeferredAsTheRunAsksAndASecondOneEndsAnUnheldRun) {
    // Deferred is passed to CatchStopRequests and Held to HoldStopRequests. Signals are sent to
    // the child itself in order.
    struct TCase {
        const char* What;
        bool Deferred;
        bool Held;
        std::vector<int> Signals;
        bool ReleaseHold; // let go of the held requests afterwards
        int Ends;         // exit code 0 (alive to the end), or 128 + signal
    };
    // An Ends of 128 + signal means the child died of that signal. An Ends of 0 means it lived and
    // noted the first signal. In the held-then-let-go case the first request ends the run once the
    // hold is released.
    const TCase cases[] = {
        {"window, not held: ends as without handlers", false, false, {SIGHUP}, false, 128 + SIGHUP},
        {"window, held: all three held", false, true, {SIGTERM, SIGINT, SIGHUP}, false, 0},
        {"window, held then let go: ends by the first",
         false,
         true,
         {SIGINT, SIGTERM},
         true,
         128 + SIGINT},
        {"silent, not held: the first is noted", true, false, {SIGTERM}, false, 0},
        {"silent, not held: a second ends it",
         true,
         false,
         {SIGTERM, SIGTERM},
         false,
         128 + SIGTERM},
        {"silent, held: a second does not override",
         true,
         true,
         {SIGTERM, SIGHUP, SIGTERM},
         true,
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const int ended = InChild([&] {
            // The handlers and the hold are set before any signal is sent, so each case sees only
            // the behaviour it configures.
            platform::CatchStopRequests(c.Deferred);
            platform::HoldStopRequests(c.Held);
            for (const int signal : c.Signals)
                ::kill(::getpid(), signal);
            if (c.ReleaseHold)
                platform::HoldStopRequests(false);
            // The first request is the one noted.
            const int first = c.Signals.front();
            // The cases send only SIGTERM, SIGINT and SIGHUP, so every first signal has a mapping.
            const platform::TStopRequest expected = first == SIGTERM  ? platform::srTerminate
                                                    : first == SIGINT ? platform::srInterrupt
                                                                      : platform::srHangUp;
            // A child reaching this line returns 1 when a different request was noted. A child
            // ended by a signal never gets here.
            return platform::PendingStopRequest() == expected ? 0 : 1;
        });
        EXPECT_EQ(ended, c.Ends);
    }
    EXPECT_STREQ(platform::StopRequestName(platform::srHangUp), "SIGHUP");
}

TEST(MachineLock, OneHolderAtATimeAcrossProcessesAndFreedWhenTheHolderDies) {
    TTempDir dir;
    const std::string path = dir.File("update.lock");
    std::string error;
    // The file is made readable for every user whatever the umask, so a run
    // of another user can lock it too.
    const mode_t umask = ::umask(077);
    TMachineLock first(path);
    ASSERT_EQ(first.TryTake(error), TMachineLock::mlTaken) << error;
    ::umask(umask);
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A second object on the same path is refused while the first holds it, even within one
    // process.
    TMachineLock second(path);
    EXPECT_EQ(second.TryTake(error), TMachineLock::mlBusy);
    first.Release();
    EXPECT_EQ(second.TryTake(error), TMachineLock::mlTaken) << error;
    second.Release();

    // Held by another process until it dies, however it dies.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        TMachineLock lock(path);
        std::string e;
        const char ok = lock.TryTake(e) == TMachineLock::mlTaken ? 'y' : 'n';
        // The child reports y or n. The write's result is deliberately ignored.
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    // The read blocks until the child's report arrives.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(second.TryTake(error), TMachineLock::mlBusy);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(second.TryTake(error), TMachineLock::mlTaken) << error;
}

TEST(MachineLock, NeverFollowsOrChangesWhatIsPlantedUnderItsName) {
    TTempDir dir;
    const std::string target = dir.File("target");
    std::ofstream(target) << "keep";
    ::chmod(target.c_str(), 0600);
    struct TPlant {
        const char* What;
        std::function<void(const std::string&)> Plant;
    };
    const TPlant plants[] = {
        {"a symbolic link to a file", [&](const std::string& p) { fs::create_symlink(target, p); }},
        {"a symbolic link to nothing",
         [&](const std::string& p) { fs::create_symlink(dir.File("absent"), p); }},
        {"a hard link", [&](const std::string& p) { fs::create_hard_link(target, p); }},
        {"a FIFO (must not block)", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const TPlant& plant : plants) {
        SCOPED_TRACE(plant.What);
        const std::string path = dir.File("planted.lock");
        // remove_all removes a link itself, not its target.
        fs::remove_all(path);
        plant.Plant(path);
        TMachineLock lock(path);
        std::string error;
        // Every planted entry makes the lock unavailable, with an error text explaining why.
        EXPECT_EQ(lock.TryTake(error), TMachineLock::mlUnavailable);
        EXPECT_FALSE(error.empty());
        // A lock that followed the dangling link would create "absent".
        EXPECT_FALSE(fs::exists(dir.File("absent")));
        fs::remove_all(path);
    }
    // After all the plants, the target's mode and contents must be unchanged, including through
    // the hard link.
    struct stat st = {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

TEST(ShutdownInhibitor, WithoutASystemBusItIsRefusedAtOnceAndNothingFails) {
    const int ended = InChild([] {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
        platform::TShutdownInhibitor inhibitor;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool taken = inhibitor.Take("FWUpdate", "Do not disconnect the device.", error);
        // A refusal must come in under two seconds.
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
        return !taken && !error.empty() && !inhibitor.Held() && quick ? 0 : 1;
    });
    EXPECT_EQ(ended, 0);
}

// A stand-in login1 on a private bus: it records each Inhibit call and
// when the descriptor it handed out was closed by every holder.
TEST(ShutdownInhibitor, TakesABlockInhibitorOfLogindAndLetsItGo) {
    // SYSTEM_PYTHON and LOGIN1_STANDIN are macros supplied by the build.
    const std::string python = SYSTEM_PYTHON;
    if (::system((python + " -c 'import dbus, gi' 2>/dev/null").c_str()) != 0 ||
        ::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "python3-dbus, python3-gi or dbus-daemon missing";
    TTempDir dir;
    const std::string record = dir.File("record.txt");
    const std::string address = dir.File("address.txt");
    const std::string command = python + " " + LOGIN1_STANDIN + " " + address + " " + record +
                                " > " + dir.File("standin.log") + " 2>&1 & echo $!";
    FILE* started = ::popen(command.c_str(), "r");
    ASSERT_TRUE(started);
    int standin = 0;
    ASSERT_EQ(std::fscanf(started, "%d", &standin), 1);
    ::pclose(started);
    struct TStop {
        int pid;
        ~TStop() { ::kill(pid, SIGTERM); }
    } stop{standin};
    const auto read = [](const std::string& File) {
        std::ifstream in(File);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The helper polls every 25 ms up to 200 times, giving about 5 seconds before it gives up.
    const auto waitFor = [&](const std::string& File, const std::string& Text) {
        for (int i = 0; i < 200; ++i) {
            if (read(File).find(Text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    ASSERT_TRUE(waitFor(address, "\n")) << read(dir.File("standin.log"));
    std::string bus = read(address);
    // The trailing newline is dropped before the address is used.
    bus.pop_back();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    {
        platform::TShutdownInhibitor inhibitor;
        std::string error;
        ASSERT_TRUE(inhibitor.Take("FWUpdate", "Do not disconnect the device.", error))
            << error << read(dir.File("standin.log"));
        EXPECT_TRUE(inhibitor.Held());
        // The record line holds tab-separated fields: the call, the what "shutdown:sleep", the
        // who, the why, and the mode "block".
        EXPECT_TRUE(waitFor(record, "inhibit\tshutdown:sleep\tFWUpdate\tDo not disconnect the "
                                    "device.\tblock\n"))
            << read(record);
        // Held while the object lives, not only while the call ran.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // 200 ms after Take returned, the descriptor must still be open.
        EXPECT_EQ(read(record).find("released"), std::string::npos);
    }
    EXPECT_TRUE(waitFor(record, "released\n")) << read(record);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

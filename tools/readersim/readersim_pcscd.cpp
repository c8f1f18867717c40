// Runs a private pcscd that serves a scenario's devices as they come, go and
// change their names:
//   readersim-pcscd SCENARIO.json DRIVER.so WORKDIR [pcscd options...]
//
// pcscd learns of readers that come and go only from USB hotplug, so this
// restarts it, with a new reader.conf, whenever the readers the devices show
// change (a reader switched into update mode, a reader back from its
// reboot), and stops it while the scenario's service is down. The devices'
// states outlive each pcscd in the state folder: READERSIM_STATE, or a fresh
// WORKDIR/state when that is unset. Clients reach pcscd with
// PCSCLITE_CSOCK_NAME=WORKDIR/run/pcscd.comm; its output goes to
// WORKDIR/pcscd.log.
//
// Standard output gets a line per start and stop, fields separated by tabs:
// the scenario's milliseconds, then "START" and the names served, or "STOP".
// Ends, stopping pcscd, on SIGTERM or SIGINT; exits 1 when pcscd ends by
// itself or the scenario cannot be used.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SimReaderConf.h"
#include "SimWorld.h"

using namespace readersim;
namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

// What pcscd should be doing: not running while the service is down, else
// serving these readers since this restart of the service.
struct TWanted {
    bool Up = false;
    uint32_t Epoch = 0;
    std::vector<TListedReader> Readers;
    bool operator==(const TWanted&) const = default;
};

// A change is acted on once it has lasted this long: a device that leaves
// after answering a command (the boot loader's final one) must have its
// answer delivered by the pcscd that is about to go.
constexpr auto kSettle = std::chrono::milliseconds(250);
constexpr auto kPoll = std::chrono::milliseconds(20);

class TSupervisor {
public:
    TSupervisor(TScenario Scenario, std::string Driver, std::string Work, std::string State,
                std::vector<std::string> Options)
        : scenario_(std::move(Scenario)), driver_(std::move(Driver)), work_(std::move(Work)),
          state_(std::move(State)), options_(std::move(Options)) {}

    int Run() {
        std::optional<TWanted> running;
        // Since when what is wanted differs from what runs, when it does.
        bool changed = false;
        auto changedAt = std::chrono::steady_clock::now();
        while (!gStop) {
            TWanted wanted;
            uint64_t now = 0;
            if (!Look(wanted, now))
                return Fail();
            const auto real = std::chrono::steady_clock::now();
            if (running && wanted == *running) {
                changed = false;
            } else if (running && !changed) {
                changed = true;
                changedAt = real;
            } else if (!running || real - changedAt >= kSettle) {
                Stop(now, running.has_value() && running->Up);
                if (wanted.Up && !Start(wanted, now))
                    return Fail();
                running = wanted;
                changed = false;
            }
            if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                std::fprintf(stderr, "readersim-pcscd: pcscd ended by itself; see %s\n",
                             (fs::path(work_) / "pcscd.log").c_str());
                return 1;
            }
            std::this_thread::sleep_for(kPoll);
        }
        Stop(lastNow_, running.has_value() && running->Up);
        return 0;
    }

private:
    // The service and the devices as they are now, from the scenario and
    // the states the drivers saved; this process only reads them.
    bool Look(TWanted& wanted, uint64_t& now) {
        TSimWorld world;
        if (!world.Load(scenario_, state_, error_))
            return false;
        now = lastNow_ = world.Now();
        wanted.Up = world.ServiceUp(now);
        wanted.Epoch = world.Epoch(now);
        if (wanted.Up)
            wanted.Readers = world.ListedReaders();
        return true;
    }

    bool Start(const TWanted& wanted, uint64_t now) {
        const std::string conf = (fs::path(work_) / "conf").string();
        if (!WriteReaderConf(wanted.Readers, driver_, conf, error_))
            return false;
        const std::string script = (fs::path(ProgramFolder()) / "private-pcscd.sh").string();
        const std::string log = (fs::path(work_) / "pcscd.log").string();
        std::vector<std::string> args = {"/bin/sh", script, work_, conf + "/reader.conf"};
        args.insert(args.end(), options_.begin(), options_.end());
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ < 0) {
            error_ = "cannot start pcscd";
            return false;
        }
        if (pid_ == 0) {
            // pcscd must not outlive this process, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::freopen("/dev/null", "r", stdin);
            std::freopen(log.c_str(), "a", stdout);
            dup2(fileno(stdout), 2);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::string line = std::to_string(now) + "\tSTART";
        for (const TListedReader& reader : wanted.Readers)
            line += "\t" + reader.Name;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return true;
    }

    void Stop(uint64_t now, bool report) {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(pid_, nullptr, WNOHANG) != pid_) {
                if (std::chrono::steady_clock::now() > limit) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = 0;
            // A socket left behind would let clients wait on a dead daemon.
            std::error_code ignored;
            fs::remove(fs::path(work_) / "run" / "pcscd.comm", ignored);
        }
        if (report) {
            std::printf("%llu\tSTOP\n", static_cast<unsigned long long>(now));
            std::fflush(stdout);
        }
    }

    int Fail() {
        std::fprintf(stderr, "readersim-pcscd: %s\n", error_.c_str());
        Stop(0, false);
        return 1;
    }

    static std::string ProgramFolder() {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
    }

    TScenario scenario_;
    std::string driver_;
    std::string work_;
    std::string state_;
    std::vector<std::string> options_;
    std::string error_;
    pid_t pid_ = 0;
    uint64_t lastNow_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: readersim-pcscd SCENARIO.json DRIVER.so WORKDIR [pcscd options...]\n");
        return 2;
    }
    std::error_code ec;
    const fs::path scenarioFile = fs::absolute(argv[1], ec);
    const fs::path driver = fs::absolute(argv[2], ec);
    const fs::path work = fs::absolute(argv[3], ec);
    fs::create_directories(work, ec);
    TScenario scenario;
    std::string error;
    if (!LoadScenarioFile(scenarioFile.string(), scenario, error)) {
        std::fprintf(stderr, "readersim-pcscd: %s\n", error.c_str());
        return 1;
    }
    const char* given = std::getenv("READERSIM_STATE");
    std::string state = given && *given ? given : "";
    if (state.empty()) {
        state = (work / "state").string();
        fs::remove_all(state, ec);
    }
    // The drivers inside pcscd read these.
    setenv("READERSIM_SCENARIO", scenarioFile.c_str(), 1);
    setenv("READERSIM_STATE", state.c_str(), 1);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Ends with whoever started it, as pcscd ends with this.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    return TSupervisor(std::move(scenario), driver.string(), work.string(), state,
                       std::vector<std::string>(argv + 4, argv + argc))
        .Run();
}

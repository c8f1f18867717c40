// The binding, the monitor and identification through the real service: a
// private pcscd in a mount namespace of its own serves the simulated readers
// through the simulator's reader driver, and the program reaches it through
// pcsc-lite's own libpcsclite.so.1, bound by its default name.

#include "pcsc/FW_SimplePCSC.h"

#include <gtest/gtest.h>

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

#include "tests/common/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs a program with its output into Log; its process ID, or 0.
pid_t Spawn(const std::vector<std::string>& Args, const std::string& Log) {
    std::vector<char*> argv;
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

bool RunToEnd(const std::vector<std::string>& Args, const std::string& Log) {
    const pid_t pid = Spawn(Args, Log);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

class PCSCThroughPcscd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new TTempDir;
        // Read once, at the client library's first call.
        setenv("PCSCLITE_CSOCK_NAME", work_->File("pcscd/run/pcscd.comm").c_str(), 1);
        unsetenv("FWUPDATE_PCSC_LIBRARY");
        setenv("READERSIM_TRACE", work_->File("trace.txt").c_str(), 1);
#ifdef READERSIM_PCSCD_PRELOAD
        setenv("READERSIM_PCSCD_PRELOAD", READERSIM_PCSCD_PRELOAD, 1);
#endif
        if (access("/usr/sbin/pcscd", X_OK) != 0)
            skip_ = "pcscd is not installed (Debian package pcscd)";
        else if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
            skip_ = "unshare --mount is not permitted here (needs root or a user namespace that "
                    "allows mounts)";
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
    }
    void TearDown() override {
        Stop();
    }

    // Starts pcscd serving the scenario's readers; false with the reason.
    testing::AssertionResult Start(const std::string& Name, const std::string& Json) {
        const std::string folder = work_->File(Name);
        std::filesystem::create_directories(folder);
        const std::string scenario = folder + "/scenario.json";
        std::ofstream(scenario) << Json;
        setenv("READERSIM_SCENARIO", scenario.c_str(), 1);
        const std::string log = folder + "/pcscd.log";
        if (!RunToEnd({READERSIM_CONF, scenario, READERSIM_DRIVER, folder}, log))
            return testing::AssertionFailure() << "readersim-conf failed; see " << log;
        pid_ = Spawn(
            {"/bin/sh", READERSIM_PRIVATE_PCSCD, work_->File("pcscd"), folder + "/reader.conf"},
            log);
        if (pid_ <= 0)
            return testing::AssertionFailure() << "cannot start pcscd";
        // Ready once its socket is there.
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists(work_->File("pcscd/run/pcscd.comm")))
                return testing::AssertionSuccess();
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return testing::AssertionFailure() << "pcscd ended at once; see " << log;
            }
            std::this_thread::sleep_for(25ms);
        }
        return testing::AssertionFailure() << "pcscd did not start within 5 s; see " << log;
    }

    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
            std::this_thread::sleep_for(25ms);
        if (kill(pid_, 0) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        std::error_code ignored;
        std::filesystem::remove(work_->File("pcscd/run/pcscd.comm"), ignored);
    }

    // Polls until the monitor lists Count readers, at most about 5 s: pcscd
    // brings its readers up after it opened its socket.
    void PollUntil(TPCSC& Monitor, int Count) {
        for (int i = 0; i < 100 && Monitor.Readers.Count() != Count; ++i) {
            Monitor.Refresh(true);
            if (Monitor.Readers.Count() != Count)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(Monitor.Readers.Count(), Count);
    }

    static TTempDir* work_;
    static std::string skip_;
    pid_t pid_ = 0;
};

TTempDir* PCSCThroughPcscd::work_ = nullptr;
std::string PCSCThroughPcscd::skip_;

TEST_F(PCSCThroughPcscd, IdentifiesAndRecoversAfterTheServiceRestarts) {
    ASSERT_TRUE(Start("normal", R"({"readers": [
        {"name": "KVX Microsystems Inc. Veyra 5100 F 00 00", "product_id": "5710",
         "serial": "AB12", "firmware": "2.10", "driver_version": "2.5",
         "vendor_name": "KVX Microsystems"},
        {"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00",
                                      "bootloader": {"version": "3.7"}}}]})"));
    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid) << "libpcsclite.so.1 was not bound or pcscd not reached";
    ASSERT_NO_FATAL_FAILURE(PollUntil(monitor, 2));

    const TPCSCReader* maker = monitor.FindReader("KVX Microsystems Inc. Veyra 5100 F 00 00");
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->ReaderKind, 2); // the escapes reached the driver
    EXPECT_EQ(maker->ProductID, 0x5710);
    EXPECT_EQ(maker->VendorID, 0x3A5C);
    EXPECT_EQ(maker->SerialNumber, "AB12");
    EXPECT_EQ(maker->FirmwareMajor, 2);
    EXPECT_EQ(maker->FirmwareMinor, 10);
    EXPECT_EQ(maker->DriverMajor, 2);
    EXPECT_EQ(maker->DriverMinor, 5);
    EXPECT_EQ(maker->VendorName, "KVX Microsystems");

    const TPCSCReader* dfu = monitor.FindReader("QDA7 DFU Adapter 00 00");
    ASSERT_NE(dfu, nullptr);
    EXPECT_EQ(dfu->ReaderKind, 3); // a shared connection and an APDU through the service
    EXPECT_EQ(dfu->BootState, 2);
    EXPECT_EQ(dfu->FirmwareMajor, 3);
    EXPECT_EQ(dfu->FirmwareMinor, 7);
    EXPECT_FALSE(monitor.Refresh(true));

    // The reader comes back under another name: pcscd cannot rescan its
    // configuration, so it is started anew. The monitor's context dies with
    // the old daemon and must be established again.
    Stop();
    ASSERT_TRUE(Start("renamed", R"({"readers": [
        {"name": "KVX Microsystems Inc. Veyra 5110 F 00 00", "product_id": "5711",
         "serial": "AB12", "firmware": "2.11"}]})"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(monitor, 1));
    const TPCSCReader* back = monitor.Readers.Objects(0);
    EXPECT_EQ(back->Name, "KVX Microsystems Inc. Veyra 5110 F 00 00");
    EXPECT_EQ(back->ProductID, 0x5711);
    EXPECT_EQ(back->FirmwareMinor, 11);
}

} // namespace

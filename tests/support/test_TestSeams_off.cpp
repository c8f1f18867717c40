// A build without test seams: this program links support/FW_TestSeams.cpp
// compiled with FWUPDATE_TEST_SEAMS=0 ahead of the libraries, as a package
// or a release build has it. The variables that aim a development build at
// fakes must change nothing here.

#include <gtest/gtest.h>

#include <fstream>

#include "pcsc/FW_SimplePCSC.h"
#include "support/FW_TestSeams.h"
#include "tests/common/TempDir.h"
#ifndef _WIN32
#include <chrono>
#include <thread>

#include "device/Device_Backend.h"
#include "tests/common/PrivatePcscd.h"
#endif

namespace {

TEST(TestSeamsOff, TheVariablesAreNotRead) {
    ASSERT_FALSE(TestSeamsBuiltIn());
    SetEnv("FWUPDATE_PCSC_LIBRARY", "/tmp/elsewhere/libevil.so");
    SetEnv("FWUPDATE_USB_SYSFS", "/tmp/elsewhere/sys");
    SetEnv("FWUPDATE_PCSC_DRIVERS", "/tmp/elsewhere/drivers");
    SetEnv("FWUPDATE_PCSCD_RESTART", "/tmp/elsewhere/restart now");
    EXPECT_EQ(TestSeam("FWUPDATE_PCSC_LIBRARY"), "");
#ifdef _WIN32
    EXPECT_EQ(PCSCLibraryName(), "winscard.dll");
#else
    EXPECT_EQ(PCSCLibraryName(), "libpcsclite.so.1");
    const TLinuxDeviceConfig defaults;
    const TLinuxDeviceConfig config = LinuxDeviceConfigFromEnvironment();
    EXPECT_EQ(config.SysfsRoot, defaults.SysfsRoot);
    EXPECT_EQ(config.DriversFolder, defaults.DriversFolder);
    EXPECT_EQ(config.ServiceRestart, defaults.ServiceRestart);
#endif
}

#ifndef _WIN32
// The proof through the service itself: the simulator's PC/SC library is
// named in FWUPDATE_PCSC_LIBRARY with a scenario of one reader, while a
// private pcscd serves another. The monitor must see pcscd's reader, reached
// through the real libpcsclite.so.1.
TEST(TestSeamsOff, TheRealClientLibraryReachesPcscd) {
    TTempDir work;
    // Before the client library's first call, which fixes the socket.
    TPrivatePcscd pcscd(READERSIM_PCSCD, READERSIM_DRIVER, work.File("pcscd"));
    if (const std::string why = TPrivatePcscd::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const std::string served = work.File("served.json");
    std::ofstream(served) << R"({"readers": [
        {"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "AB12",
         "firmware": "1.5"}]})";
    const std::string bait = work.File("bait.json");
    std::ofstream(bait) << R"({"readers": [
        {"name": "KVX Veyra 7100 F 00 00", "product_id": "5720", "serial": "ZZ99",
         "firmware": "1.1"}]})";
    std::string error;
    ASSERT_TRUE(pcscd.Start(served, error)) << error;
    SetEnv("FWUPDATE_PCSC_LIBRARY", READERSIM_LIBRARY);
    SetEnv("READERSIM_SCENARIO", bait);

    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid) << "libpcsclite.so.1 was not bound or pcscd not reached";
    for (int i = 0; i < 100 && monitor.Readers.Count() != 1; ++i) {
        monitor.Refresh(true);
        if (monitor.Readers.Count() != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(monitor.Readers.Count(), 1) << pcscd.Logs();
    EXPECT_EQ(monitor.Readers.Objects(0)->Name, "KVX Veyra 5100 F 00 00");
    EXPECT_EQ(monitor.FindReader("KVX Veyra 7100 F 00 00"), nullptr);
}
#endif

} // namespace

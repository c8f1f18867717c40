// A whole update through the real smart card service, in real time: a
// private pcscd serves the simulated reader through the simulator's reader
// driver, and is started anew whenever the device shows another name (into
// its update mode, and back from its reboot), as the service sees a USB
// device that re-enumerates. The engine and the monitor reach it through
// pcsc-lite's own libpcsclite.so.1 and have to recover from every restart.
// It takes as long as a real update, about 20 s.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "BenchSupport.h"
#include "UpdateScenario.h"
#include "tests/common/PrivatePcscd.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"
#include "update/FW_Download.h"

namespace {

const std::string ReaderName = "KVX Veyra 5100 F 00 00";
const std::string DFUName = "KVX QDA7 DFU 00 00";

// Refreshes the monitor until Name is listed, at most about 10 s: pcscd
// brings its readers up a moment after its socket.
std::shared_ptr<TPCSCReader> WaitFor(TPCSC& Monitor, const std::string& Name) {
    for (int i = 0; i < 200; ++i) {
        Monitor.Refresh(true);
        if (std::shared_ptr<TPCSCReader> reader = Monitor.HoldReader(Name))
            return reader;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

TEST(DownloadThroughPcscd, WholeUpdateInRealTimeAcrossServiceRestarts) {
    const std::string unavailable = TPrivatePcscd::Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    TLogInTempDir logInTempDir;
    TTempDir dir;
    TPrivatePcscd pcscd(READERSIM_PCSCD, READERSIM_DRIVER, dir.File("pcscd"));
    // The program's default: pcsc-lite's own client library.
    unsetenv("FWUPDATE_PCSC_LIBRARY");
    setenv("READERSIM_TRACE", dir.File("trace.txt").c_str(), 1);

    TSecureImageSpec spec;
    spec.EepromRecords = JoinRecords(StandardRecords());
    spec.CMACBlock1 = TBytes(16, 0x5C);
    spec.CMACBlock2 = TBytes(16, 0xA3);
    spec.VersionMajor = 2;
    spec.VersionMinor = 0x07;
    TFirmware image;
    image.Data = BuildSecureImage(spec);
    ASSERT_TRUE(image.Validate());
    WriteBytesToFile(dir.File("image.bin"), image.Data);

    // A reader needs about a second and a half for each change of mode.
    const std::string scenario = dir.File("scenario.json");
    std::ofstream(scenario) << R"({"readers": [{"name": ")" << ReaderName
                            << R"(", "product_id": "5710", "serial": "SN1", "firmware": "1.2",
        "records_file": ")" << dir.File("records.bin")
                            << R"(", "update": {"name": ")" << DFUName
                            << R"(", "appear_ms": 1500, "return_ms": 1500, "image": ")"
                            << dir.File("image.bin") << R"(", "flash_file": ")"
                            << dir.File("flash.bin") << R"(", "strict": true}}]})";
    std::string error;
    ASSERT_TRUE(pcscd.Start(scenario, error)) << error;

    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid) << "libpcsclite.so.1 was not bound";
    std::shared_ptr<TPCSCReader> reader = WaitFor(monitor, ReaderName);
    ASSERT_NE(reader, nullptr) << "not listed; see " << pcscd.Logs();
    EXPECT_EQ(reader->FirmwareMinor, 2);

    std::vector<std::string> log;
    const TTimedUpdate run = TimeUpdate(monitor, reader, image, &log);
    std::string text;
    for (const std::string& line : log)
        text += line + "\n";
    ASSERT_TRUE(run.Ok) << text << "see " << pcscd.Logs();
    EXPECT_EQ(run.Code, 0);

    EXPECT_NE(std::find(log.begin(), log.end(), "DFU device found (1)"), log.end()) << text;
    EXPECT_NE(std::find(log.begin(), log.end(), "Card reader found: " + ReaderName), log.end());
    EXPECT_EQ(log.back(), "EEPROM successfully updated");

    // What reached the device through the service is the image.
    TBytes flash(448 * 128, 0xFF);
    std::copy(image.Data.begin(), image.Data.begin() + flash.size(), flash.begin());
    EXPECT_EQ(ReadBytesFromFile(dir.File("flash.bin")), flash);
    EXPECT_EQ(ReadBytesFromFile(dir.File("records.bin")), JoinRecords(StandardRecords()));

    // pcscd was started anew for each name the device showed, and for the
    // time it showed none; the monitor found the reader again each time.
    EXPECT_EQ(pcscd.Served(), (std::vector<std::string>{ReaderName, "", DFUName, "", ReaderName}))
        << pcscd.Logs();
    const std::shared_ptr<TPCSCReader> back = WaitFor(monitor, ReaderName);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->IsDFU);
    EXPECT_EQ(back->FirmwareMajor, 2);
    EXPECT_EQ(back->FirmwareMinor, 7);

    run.Print("engine, monitor, pcscd and its restarts");
}

} // namespace

// A whole update in real time against the reader simulator, loaded as the
// program loads its PC/SC library, with the program's log written to a file.
// The device takes as long as a real one to change its mode; the engine's
// waits are the floor of the update, and this measures what the engine, the
// monitor and the binding add on top of them.
// Not part of the test run (it takes about 20 s); run it by hand:
//   build/tests/bench_FW_Download_readersim

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "BenchSupport.h"
#include "UpdateScenario.h"
#include "platform/DynamicLibrary.h"
#include "support/FW_Log.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"
#include "update/FW_Download.h"

namespace {

TLogInTempDir logInTempDir;

} // namespace

TEST(DownloadReaderSimBenchmark, EngineCostIsSmallBesideTheProtocolWaits) {
    TTempDir dir;
    platform::TDynamicLibrary sim;
    ASSERT_TRUE(sim.Open(READERSIM_LIBRARY)) << READERSIM_LIBRARY;
    auto reload = sim.Function<long (*)()>("ReaderSimReload");
    ASSERT_NE(reload, nullptr);

    TSecureImageSpec spec;
    spec.EepromRecords = JoinRecords(StandardRecords());
    const TBytes data = BuildSecureImage(spec);
    const std::string imageFile = dir.File("image.bin");
    WriteBytesToFile(imageFile, data);
    TFirmware image;
    image.Data = data;
    ASSERT_TRUE(image.Validate());

    // A reader needs about a second and a half for each change of mode.
    const std::string name = "KVX Veyra 5100 F 00 00";
    const std::string scenario = dir.File("scenario.json");
    std::ofstream(scenario) << R"({"readers": [{"name": ")" << name
                            << R"(", "product_id": "5710", "serial": "SN1",
        "records_file": ")" << JsonText(dir.File("records.bin"))
                            << R"(", "update": {"name": "KVX QDA7 DFU 00 00",
        "appear_ms": 1500, "return_ms": 1500, "image": ")"
                            << JsonText(imageFile) << R"(", "flash_file": ")"
                            << JsonText(dir.File("flash.bin")) << R"("}}]})";
    SetEnv("FWUPDATE_PCSC_LIBRARY", READERSIM_LIBRARY);
    SetEnv("READERSIM_SCENARIO", scenario);
    SetEnv("READERSIM_TRACE", "");
    ASSERT_EQ(reload(), 0);

    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid);
    monitor.Refresh(true);
    const TTimedUpdate run = TimeUpdate(monitor, monitor.HoldReader(name), image);
    ASSERT_TRUE(run.Ok);
    ASSERT_EQ(run.Code, 0);
    EXPECT_EQ(ReadBytesFromFile(dir.File("flash.bin")),
              TBytes(data.begin(), data.begin() + 448 * 128));
    EXPECT_EQ(ReadBytesFromFile(dir.File("records.bin")), JoinRecords(StandardRecords()));
    run.Print("engine, monitor, simulated service");
    EXPECT_LE(run.OverWaits(), 2.0);
}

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

void SetEnv(const char* Name, const std::string& Value) {
#ifdef _WIN32
    _putenv_s(Name, Value.c_str());
#else
    setenv(Name, Value.c_str(), 1);
#endif
}

std::string Json(const std::string& Text) {
    std::string out;
    for (char c : Text)
        out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return out;
}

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
        "records_file": ")" << Json(dir.File("records.bin"))
                            << R"(", "update": {"name": "KVX QDA7 DFU 00 00",
        "appear_ms": 1500, "return_ms": 1500, "image": ")"
                            << Json(imageFile) << R"(", "flash_file": ")"
                            << Json(dir.File("flash.bin")) << R"("}}]})";
    SetEnv("FWUPDATE_PCSC_LIBRARY", READERSIM_LIBRARY);
    SetEnv("READERSIM_SCENARIO", scenario);
    SetEnv("READERSIM_TRACE", "");
    ASSERT_EQ(reload(), 0);

    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid);
    monitor.Refresh(true);
    TMeasuringClock clock;
    TDownload download(&monitor, monitor.FindReader(name), &image, &clock);
    Clock::duration logging{};
    size_t lines = 0;
    download.Log = [&](const std::string& Text) {
        const auto start = Clock::now();
        WriteLog(Text);
        logging += Clock::now() - start;
        ++lines;
    };

    const auto start = Clock::now();
    int code = -1;
    const bool ok = download.Execute(code);
    const double wall = Milliseconds(Clock::now() - start);
    ASSERT_TRUE(ok);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(ReadBytesFromFile(dir.File("flash.bin")),
              TBytes(data.begin(), data.begin() + 448 * 128));
    EXPECT_EQ(ReadBytesFromFile(dir.File("records.bin")), JoinRecords(StandardRecords()));

    // The waits performed are the time the engine spent asleep in them; what
    // the system oversleeps is part of the wait, not of the engine's work.
    const double slept = Milliseconds(clock.Slept);
    const double logged = Milliseconds(logging);
    std::printf("update took          %10.1f ms\n", wall);
    std::printf("sleeps requested     %10.1f ms\n", static_cast<double>(clock.Requested));
    std::printf("waits performed      %10.1f ms (time spent asleep)\n", slept);
    std::printf("log writer           %10.1f ms for %zu lines (%s)\n", logged, lines,
                LogFileName().c_str());
    std::printf("engine, monitor, simulated service %10.1f ms\n", wall - slept - logged);
    std::printf("over the waits       %10.2f %% in all, %.2f %% without the log writer\n",
                (wall - slept) / slept * 100, (wall - slept - logged) / slept * 100);
    EXPECT_LE((wall - slept) / slept * 100, 2.0);
}

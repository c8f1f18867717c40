// A whole update in real time against the scripted service, with the
// program's log written to a file as in a real run. The protocol's waits are
// the floor of an update; this measures what the engine adds on top of them.
// Not part of the test run (it takes about 18 s); run it by hand:
//   build/tests/bench_FW_Download

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"
#include "ScriptedService.h"
#include "UpdateScenario.h"
#include "support/FW_Log.h"
#include "tests/common/TempDir.h"
#include "update/FW_Download.h"

namespace {

TLogInTempDir logInTempDir;

} // namespace

TEST(DownloadBenchmark, EngineCostIsSmallBesideTheProtocolWaits) {
    const auto begin = Clock::now();
    TScriptedService service(
        [begin] { return static_cast<uint64_t>(Milliseconds(Clock::now() - begin)); });
    TFirmware image = SecureImage(JoinRecords(StandardRecords()));
    const std::string name = "Talvenix Veyra 5100 F 00 00";
    TScriptedDevice& reader = AttachReader(service, name, "SN1");
    TScriptedDevice& dfu = UpdateModeDevice(service, "Talvenix QDA7 DFU 00 00", 1, 3);
    TScriptedDevice& back = service.Device(name);
    back.Serial = "SN1";
    ExpectDetach(service, reader, dfu, 1000);
    ExpectFlash(service, dfu, image, 448, &back, 1000);
    ExpectRecords(back, StandardRecords());

    TPCSC monitor(TScriptedService::MakeRaw());
    monitor.Refresh(true);
    TMeasuringClock clock;
    TDownload download(&monitor, monitor.FindReader(name), &image, &clock);
    // The program's log, timed apart: it rewrites its whole file after every
    // line, which costs what the file system makes it cost.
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

    // The waits performed are the time the engine spent asleep in them; what
    // the system oversleeps is part of the wait, not of the engine's work.
    const double slept = Milliseconds(clock.Slept);
    const double logged = Milliseconds(logging);
    const double own = wall - slept - logged;
    std::printf("update took          %10.1f ms\n", wall);
    std::printf("sleeps requested     %10.1f ms\n", static_cast<double>(clock.Requested));
    std::printf("waits performed      %10.1f ms (time spent asleep)\n", slept);
    std::printf("log writer           %10.1f ms for %zu lines (%s)\n", logged, lines,
                LogFileName().c_str());
    std::printf("engine and monitor   %10.1f ms\n", own);
    std::printf("over the waits       %10.2f %% in all, %.2f %% without the log writer\n",
                (wall - slept) / slept * 100, own / slept * 100);
    EXPECT_LE(own / slept * 100, 2.0);
}

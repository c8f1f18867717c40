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
#include "tests/common/ScriptedService.h"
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
    const TTimedUpdate run = TimeUpdate(monitor, monitor.HoldReader(name), image);
    ASSERT_TRUE(run.Ok);
    ASSERT_EQ(run.Code, 0);
    run.Print("engine and monitor");
    EXPECT_LE(run.OverWaitsWithoutLog(), 2.0);
}

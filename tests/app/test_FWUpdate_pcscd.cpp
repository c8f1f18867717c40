// The program updates a reader through the real smart card service: a
// private pcscd serves the simulated reader and is started anew each time
// the device shows another name, on its way into update mode and back under
// the name of its new firmware, as the service sees a USB device that
// re-enumerates. The program reaches it through pcsc-lite's own
// libpcsclite.so.1, in real time (about 20 s). tools/test-package.sh runs
// the same against the program the Debian package installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "SilentRun.h"
#include "tests/common/PrivatePcscd.h"

namespace {

TEST(ThroughPcscd, ASilentRunUpdatesAnOutdatedReader) {
    const std::string unavailable = TPrivatePcscd::Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    TTempDir temp;
    TTempDir work;
    TPrivatePcscd pcscd(READERSIM_PCSCD, READERSIM_DRIVER, work.File("pcscd"));
    // A real reader needs about a second and a half for each change of mode.
    const std::string returned = "KVX Veyra 5110 F 00 00";
    const TOutdatedReader reader(temp, 1500, returned);
    const std::string scenario = work.File("scenario.json");
    std::ofstream(scenario) << reader.Scenario;
    std::string error;
    ASSERT_TRUE(pcscd.Start(scenario, error)) << error;

    // The package test runs this against the installed program.
    const char* installed = std::getenv("FWUPDATE_PROGRAM_UNDER_TEST");
    const std::string program = installed && *installed ? installed : FWUPDATE_BINARY;
    const TRun run = RunSilent(temp, {"/s", reader.ImageFile}, program, reader.Scenario,
                               {{"FWUPDATE_PCSC_LIBRARY", std::nullopt},
                                {"READERSIM_SCENARIO", std::nullopt},
                                {"PCSCLITE_CSOCK_NAME", work.File("pcscd") + "/run/pcscd.comm"}});
    reader.ExpectUpdated(run);
    EXPECT_EQ(pcscd.Served(), (std::vector<std::string>{TOutdatedReader::Name, "",
                                                        TOutdatedReader::DFUName, "", returned}))
        << pcscd.Logs();
}

} // namespace

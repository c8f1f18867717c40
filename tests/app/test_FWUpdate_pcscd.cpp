// The program updates a reader through the real smart card service: a
// private pcscd serves the simulated reader and is started anew each time
// the device shows another name, on its way into update mode and back under
// the name of its new firmware, as the service sees a USB device that
// re-enumerates. The program reaches it through pcsc-lite's own
// libpcsclite.so.1, in real time (about 20 s). tools/test-package.sh runs
// the same against the program the Debian package installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "Recovery.h"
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

// Two silent runs at once on one machine with one outdated reader: the
// machine-wide lock lets one update it while the other waits, and the one
// that waited then finds it up to date. Both end with 0; the reader is
// switched and flashed once.
TEST(ThroughPcscd, TwoSilentRunsAtOnceUpdateOneReaderOnce) {
    const std::string unavailable = TPrivatePcscd::Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    TTempDir work;
    TPrivatePcscd pcscd(READERSIM_PCSCD, READERSIM_DRIVER, work.File("pcscd"));
    TTempDir first, second;
    const TOutdatedReader reader(first, 1500);
    const std::string scenario = work.File("scenario.json");
    std::ofstream(scenario) << reader.Scenario;
    std::string error;
    ASSERT_TRUE(pcscd.Start(scenario, error)) << error;
    // One machine: one lock for both runs.
    const TEnvironment through = {{"FWUPDATE_PCSC_LIBRARY", std::nullopt},
                                  {"READERSIM_SCENARIO", std::nullopt},
                                  {"FWUPDATE_LOCK_FILE", work.File("update.lock")},
                                  {"PCSCLITE_CSOCK_NAME", work.File("pcscd") + "/run/pcscd.comm"}};
    const auto run = [&](const TTempDir& Temp) {
        return [&] {
            return RunSilent(Temp, {"/s", reader.ImageFile}, FWUPDATE_BINARY, reader.Scenario,
                             through, HangGuard());
        };
    };
    const std::vector<TRun> runs = RunAll({run(first), run(second)});
    const std::string waiting = "Another firmware update is running on this computer; waiting "
                                "for it to end (at most 10 minutes).";
    int updated = 0, waited = 0;
    for (const TRun& r : runs) {
        ASSERT_FALSE(r.killed) << "hangs\n" << r.raw;
        EXPECT_EQ(r.exitCode, 0) << r.output << r.raw;
        updated += Has(r.lines, "Switching device to DFU mode");
        waited += Has(r.lines, waiting);
    }
    EXPECT_EQ(updated, 1) << runs[0].raw << runs[1].raw;
    EXPECT_EQ(waited, 1) << runs[0].raw << runs[1].raw;
    reader.ExpectWritten();
    // Once into update mode and back: one update.
    EXPECT_EQ(pcscd.Served(),
              (std::vector<std::string>{TOutdatedReader::Name, "", TOutdatedReader::DFUName, "",
                                        TOutdatedReader::Name}))
        << pcscd.Logs();
}

// pcscd stopped at each stage of an update and started again, besides the
// restarts that each change of the device's name brings. The stages run at
// the same time, each with a pcscd of its own. What a failed update leaves
// in update mode the next window finishes, through the simulator's library
// on the same device.
TEST(ThroughPcscd, PcscdStoppedAtEachStageOfASilentUpdate) {
    const std::string unavailable = TPrivatePcscd::Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    struct TServed {
        TTempDir work;
        std::unique_ptr<TPrivatePcscd> pcscd;
        std::unique_ptr<TCase> c;
        TEnvironment Through() const {
            return {{"FWUPDATE_PCSC_LIBRARY", std::nullopt},
                    {"READERSIM_SCENARIO", std::nullopt},
                    {"READERSIM_STATE", std::nullopt},
                    {"PCSCLITE_CSOCK_NAME", work.File("pcscd") + "/run/pcscd.comm"}};
        }
        TRun Run() const {
            return RunSilent(c->temp, c->Args(), FWUPDATE_BINARY, c->reader.Scenario, Through(),
                             HangGuard());
        }
    };
    std::vector<std::unique_ptr<TServed>> served;
    std::vector<std::function<TRun()>> runs;
    for (const TServiceStop& stop : ServiceStops) {
        auto s = std::make_unique<TServed>();
        s->pcscd = std::make_unique<TPrivatePcscd>(READERSIM_PCSCD, READERSIM_DRIVER,
                                                   s->work.File("pcscd"));
        s->c = std::make_unique<TCase>(1500, stop.Rule, s->work.File("pcscd") + "/state");
        const std::string scenario = s->work.File("scenario.json");
        std::ofstream(scenario) << s->c->reader.Scenario;
        std::string error;
        ASSERT_TRUE(s->pcscd->Start(scenario, error)) << error;
        runs.push_back([&s = *s] { return s.Run(); });
        served.push_back(std::move(s));
    }
    const std::vector<TRun> firsts = RunAll(runs);
    for (size_t i = 0; i < ServiceStops.size(); ++i) {
        SCOPED_TRACE(ServiceStops[i].What);
        const TServed& s = *served[i];
        ExpectSurvived(*s.c, ServiceStops[i].What, firsts[i], [&] { return s.Run(); });
        if (ServiceStops[i].KeepsName) {
            // pcscd went away and came back serving the same device.
            const std::vector<std::string> readers = s.pcscd->Served();
            EXPECT_NE(std::adjacent_find(readers.begin(), readers.end(),
                                         [](const std::string& a, const std::string& b) {
                                             return a == b && !a.empty();
                                         }),
                      readers.end())
                << s.pcscd->Logs();
        }
    }
}

} // namespace

/*
 * Holds the stages at which the smart card service is stopped, and the two checks that follow an
 * interrupted update. Each ServiceStops rule stops the service once when the reader meets the
 * given request. FinishInWindow loads the simulator in this process against the device state that
 * earlier runs left, and waits until the update-mode device is listed. It then drives the windowed
 * controller on a sped-up clock and checks the log and the bytes written. ExpectSurvived judges a
 * run that a stop interrupted and, when it failed, checks that the next silent run finishes the
 * update.
 */
#include "Recovery.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/FW_Main.h"
#include "app/FW_Message.h"
#include "app/FW_Controller.h"
#include "support/FW_Log.h"
#include "tests/common/FastClock.h"
#include "tests/common/ProgramState.h"
#include "tests/common/ReaderSimHarness.h"
#include "ui/FW_ReaderListBox.h"

// KeepsName is true only for the stop during the pages; the other two stops fall while the device
// is between normal and update mode.
const std::vector<TServiceStop> ServiceStops = {
    {"while waiting for the update-mode device",
     R"({"op": "control", "control": "escape", "request": "09 51 44 41 37", "times": 1,
         "stop_service_ms": 1500})",
     false},
    {"during the pages",
     R"({"op": "transmit", "mode": "update", "request": "E0 F1 20 00", "times": 1,
         "stop_service_ms": 1000})",
     true},
    {"while waiting for the reader to come back",
     R"({"op": "transmit", "mode": "update", "request": "E0 FF", "times": 1,
         "stop_service_ms": 1500})",
     false},
};

void FinishInWindow(const TCase& Case) {
    FWMessage.Interactive = false;
    TReaderSimHarness sim(READERSIM_LIBRARY);
    // READERSIM_STATE is set only around Load, so the simulator opens the device as the killed or
    // interrupted run left it; it is cleared again right after.
    SetEnv("READERSIM_STATE", Case.state);
    const bool loaded = sim.Load(Case.reader.FastScenario);
    SetEnv("READERSIM_STATE", "");
    ASSERT_TRUE(loaded) << sim.LastError();
    // The reader is on its way into update mode: the window starts once the
    // service lists it there, however long the machine takes.
    {
        TPCSC probe;
        std::vector<std::string> names;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // ListReaderNames refills names on each pass; the loop polls every 20 ms and gives up
        // after 20 s, and the assertion below then reports the failure.
        for (probe.ListReaderNames(names); !Has(names, TOutdatedReader::DFUName) &&
                                           std::chrono::steady_clock::now() < deadline;
             probe.ListReaderNames(names))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Has(names, TOutdatedReader::DFUName));
    }
    TFWTestForm form({Case.reader.ImageFile});
    ASSERT_FALSE(form.SilentExitCode());
    EXPECT_FALSE(form.CompatibleCheckBox->isChecked());
    // The list holds the update-mode device alone, which is why the unchecked filter matters: its
    // name belongs to none of the image's products.
    ASSERT_EQ(form.ReaderListBox->Model().Items(),
              std::vector<std::string>{TOutdatedReader::DFUName});
    // Ten times as fast: the engine's minute-long waits still outlast the
    // device's comings and goings of a second and a half.
    TFastClock clock(10);
    form.Controller().SetClock(&clock);
    // The log's length is noted before the click, so LogLinesSince returns only the lines this
    // update wrote.
    const size_t first = ProgramLog().Lines().size();
    form.Controller().ReaderButtonClick(0);
    const std::vector<std::string> lines = LogLinesSince(first);
    EXPECT_TRUE(Has(lines, "  Device type = DFU"));
    std::string log;
    for (const std::string& line : lines)
        log += line + "\n";
    EXPECT_TRUE(Has(lines, "Firmware successfully updated.")) << log;
    EXPECT_FALSE(Has(lines, "Firmware update failed (1)."));
    Case.reader.ExpectWritten();
}

void ExpectSurvived(const TCase& Case, const char* Stage, const TRun& First,
                    const std::function<TRun()>& Again) {
    // killed means the hang guard ended the run, not the service stop.
    ASSERT_FALSE(First.killed) << "hangs\n" << First.raw;
    // The stop came where it was meant to.
    ASSERT_NE(ReadTextFile(Case.state + "/device-0.json").find("\"service_stops\":[["),
              std::string::npos);
    if (First.exitCode == 0) {
        std::printf("[ service stopped %s: the update completed ]\n", Stage);
        Case.reader.ExpectUpdated(First);
        return;
    }
    std::printf("[ service stopped %s: the update failed ]\n", Stage);
    // 3 is the exit code of a failed update; anything else fails the test at once with the run's
    // output and log.
    ASSERT_EQ(First.exitCode, 3) << First.output << First.raw;
    EXPECT_TRUE(Has(First.lines, "Firmware update failed (1).")) << First.raw;
    EXPECT_FALSE(Has(First.lines, "Firmware successfully updated."));

    const TRun second = Again();
    ASSERT_FALSE(second.killed) << "hangs\n" << second.raw;
    // The second run either finds the device still in update mode and finishes it, or finds it
    // back in normal mode with its old firmware and updates it from the start.
    if (Has(second.lines, "Device is already in DFU mode"))
        Case.reader.ExpectFinished(second);
    else
        Case.reader.ExpectUpdated(second);
}

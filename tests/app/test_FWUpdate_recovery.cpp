// A silent update that is killed, or whose smart card service goes away in
// the middle, and the runs that come after it. The simulated device outlives
// each process through READERSIM_STATE, as a real one outlives the program.
// The next windowed start runs in this process, headless, as the program
// would run it: the window's start-up, its list and its update button.
#include <QCheckBox>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "SilentRun.h"
#include "app/FW_Controller.h"
#include "app/FW_Main.h"
#include "app/FW_Message.h"
#include "support/FW_Log.h"
#include "tests/common/FastClock.h"
#include "tests/common/ReaderSimHarness.h"
#include "ui/FW_ReaderListBox.h"

namespace {

bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// A run that takes longer than this hangs: the slowest whole update takes
// about 20 s on an idle machine.
constexpr auto kHangGuard = std::chrono::seconds(150);

std::function<bool()> HangGuard() {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    return [deadline] { return std::chrono::steady_clock::now() > deadline; };
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override { FWMessage.Interactive = false; }
    void TearDown() override { SetEnv("READERSIM_STATE", ""); }

    // The next windowed start, against the devices as the earlier runs left
    // them: the device in update mode is listed although its product is
    // none of the image's, and updating it from there completes.
    void FinishInWindow(const TTempDir& Temp, const TOutdatedReader& Reader) {
        SetEnv("READERSIM_STATE", Temp.File("state"));
        ASSERT_TRUE(sim.Load(Reader.FastScenario)) << sim.LastError();
        // The reader left for update mode shows up there within a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        TFWTestForm form({Reader.ImageFile});
        ASSERT_FALSE(form.SilentExitCode());
        EXPECT_FALSE(form.CompatibleCheckBox->isChecked());
        ASSERT_EQ(form.ReaderListBox->Items, std::vector<std::string>{TOutdatedReader::DFUName});
        TFastClock clock(50, [] { QCoreApplication::processEvents(); });
        form.Controller->Clock = &clock;
        const size_t first = ProgramLog().Lines().size();
        form.Controller->ReaderButtonClick(0);
        std::vector<std::string> lines;
        for (size_t i = first; i < ProgramLog().Lines().size(); ++i)
            lines.push_back(ProgramLog().Lines()[i].substr(14));
        EXPECT_TRUE(Has(lines, "  Device type = DFU"));
        EXPECT_TRUE(Has(lines, "Firmware successfully updated."));
        EXPECT_FALSE(Has(lines, "Firmware update failed (1)."));
        Reader.ExpectWritten();
    }

    TReaderSimHarness sim{READERSIM_LIBRARY};
};

} // namespace

namespace {

// One stage's device and the folder its runs share.
struct TCase {
    TCase(int AppearMs, const std::string& Rules) : reader(temp, AppearMs, "", Rules) {}
    TTempDir temp;
    TOutdatedReader reader;
    std::vector<std::string> Args() const { return {"/s", reader.ImageFile}; }
    TEnvironment Environment() const {
        return {{"READERSIM_STATE", temp.File("state")},
                {"READERSIM_TRACE", temp.File("trace.txt")}};
    }
    // A later run of the program, with a log of its own.
    TRun Again() const {
        std::filesystem::remove(temp.File("QXNFWULG.txt"));
        return RunSilent(temp, Args(), FWUPDATE_BINARY, reader.Scenario, Environment(),
                         HangGuard());
    }
};

// Each stage's first run, all at once: they mostly wait on the device, and
// one after another they would take a minute.
template <class TStage>
std::vector<TRun>
FirstRuns(const std::vector<std::unique_ptr<TCase>>& Cases, const std::vector<TStage>& Stages,
          const std::function<std::function<bool()>(const TCase&, const TStage&)>& KillWhen) {
    std::vector<std::future<TRun>> runs;
    for (size_t i = 0; i < Cases.size(); ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
            const TCase& c = *Cases[i];
            return RunSilent(c.temp, c.Args(), FWUPDATE_BINARY, c.reader.Scenario, c.Environment(),
                             KillWhen(c, Stages[i]));
        }));
    std::vector<TRun> done;
    for (auto& run : runs)
        done.push_back(run.get());
    return done;
}

} // namespace

TEST_F(Recovery, ADeviceLeftInUpdateModeByAKilledRunIsFinishedFromTheNextWindow) {
    struct TStage {
        const char* What;
        const char* Request; // the kill comes once the device answered it
    };
    const std::vector<TStage> stages = {
        {"during the wait for the update-mode device", "09 51 44 41 37"},
        {"in the middle of the pages", "E0 F1 20 00 80"},
    };
    std::vector<std::unique_ptr<TCase>> cases;
    for (size_t i = 0; i < stages.size(); ++i)
        cases.push_back(std::make_unique<TCase>(800, ""));
    const std::vector<TRun> firsts =
        FirstRuns<TStage>(cases, stages, [](const TCase& c, const TStage& stage) {
            const auto guard = HangGuard();
            return [&c, &stage, guard] {
                const std::string trace = ReadTextFile(c.temp.File("trace.txt"));
                return guard() || Traced(trace, "CONTROL", stage.Request) ||
                       Traced(trace, "TRANSMIT", stage.Request);
            };
        });
    for (size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE(stages[i].What);
        const TCase& c = *cases[i];
        ASSERT_TRUE(firsts[i].killed) << firsts[i].raw;
        // Killed at its stage, not by the hang guard.
        const std::string trace = ReadTextFile(c.temp.File("trace.txt"));
        ASSERT_TRUE(Traced(trace, "CONTROL", stages[i].Request) ||
                    Traced(trace, "TRANSMIT", stages[i].Request))
            << "hangs\n"
            << firsts[i].raw;

        // A silent run leaves the device in update mode alone: its
        // update-mode identity is no product of the image.
        const TRun second = c.Again();
        ASSERT_FALSE(second.killed) << "hangs\n" << second.raw;
        EXPECT_EQ(second.exitCode, 2) << second.raw;
        EXPECT_FALSE(Has(second.lines, "Switching device to DFU mode")) << second.raw;

        FinishInWindow(c.temp, c.reader);
    }
}

// The smart card service stops at a stage of the update and comes back: the
// program neither hangs nor crashes; the update completes, or ends with its
// failure lines and exit code 3 and leaves the device where the next run
// finishes it.
TEST_F(Recovery, TheServiceRestartedAtEachStageOfASilentUpdate) {
    struct TStage {
        const char* What;
        const char* Rule;
    };
    const std::vector<TStage> stages = {
        {"while waiting for the update-mode device",
         R"({"op": "control", "control": "escape", "request": "09 51 44 41 37", "times": 1,
             "stop_service_ms": 1500})"},
        {"during the pages",
         R"({"op": "transmit", "mode": "update", "request": "E0 F1 20 00", "times": 1,
             "stop_service_ms": 300})"},
        {"while waiting for the reader to come back",
         R"({"op": "transmit", "mode": "update", "request": "E0 FF", "times": 1,
             "stop_service_ms": 1500})"},
    };
    std::vector<std::unique_ptr<TCase>> cases;
    for (const TStage& stage : stages)
        cases.push_back(std::make_unique<TCase>(800, stage.Rule));
    const std::vector<TRun> firsts =
        FirstRuns<TStage>(cases, stages, [](const TCase&, const TStage&) { return HangGuard(); });
    for (size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE(stages[i].What);
        const TCase& c = *cases[i];
        const TRun& first = firsts[i];
        ASSERT_FALSE(first.killed) << "hangs\n" << first.raw;
        // The stop came where it was meant to.
        ASSERT_NE(
            ReadTextFile(c.temp.File("state") + "/device-0.json").find("\"service_stops\":[["),
            std::string::npos);
        if (first.exitCode == 0) {
            std::printf("[ service restarted %s: the update completed ]\n", stages[i].What);
            c.reader.ExpectUpdated(first);
            continue;
        }
        std::printf("[ service restarted %s: the update failed ]\n", stages[i].What);
        ASSERT_EQ(first.exitCode, 3) << first.output << first.raw;
        EXPECT_TRUE(Has(first.lines, "Firmware update failed (1).")) << first.raw;
        EXPECT_FALSE(Has(first.lines, "Firmware successfully updated."));

        const TRun second = c.Again();
        ASSERT_FALSE(second.killed) << "hangs\n" << second.raw;
        if (second.exitCode == 2) {
            // Left in update mode: the window finishes it.
            FinishInWindow(c.temp, c.reader);
        } else {
            c.reader.ExpectUpdated(second);
        }
    }
}

// A silent update that is killed, or whose smart card service goes away in
// the middle, and the runs that come after it. The simulated device outlives
// each process through READERSIM_STATE, as a real one outlives the program.
// The next windowed start runs in this process, headless, as the program
// would run it: the window's start-up, its list and its update button.
#include <gtest/gtest.h>

#include <memory>

#include "Recovery.h"

TEST(Recovery, ADeviceLeftInUpdateModeByAKilledRunIsFinishedFromTheNextWindow) {
    struct TStage {
        const char* What;
        const char* Request; // the kill comes once the device answered it
    };
    const std::vector<TStage> stages = {
        {"during the wait for the update-mode device", "09 51 44 41 37"},
        {"in the middle of the pages", "E0 F1 20 00 80"},
    };
    const auto reached = [](const TCase& c, const TStage& stage) {
        const std::string trace = ReadTextFile(c.temp.File("trace.txt"));
        return Traced(trace, "CONTROL", stage.Request) || Traced(trace, "TRANSMIT", stage.Request);
    };
    std::vector<std::unique_ptr<TCase>> cases;
    std::vector<std::function<TRun()>> runs;
    for (const TStage& stage : stages) {
        cases.push_back(std::make_unique<TCase>(800, ""));
        runs.push_back([&c = *cases.back(), &stage, &reached] {
            return c.Run([&] { return reached(c, stage); });
        });
    }
    const std::vector<TRun> firsts = RunAll(runs);
    for (size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE(stages[i].What);
        const TCase& c = *cases[i];
        ASSERT_TRUE(firsts[i].killed) << firsts[i].raw;
        // Killed at its stage, not by the hang guard.
        ASSERT_TRUE(reached(c, stages[i])) << "hangs\n" << firsts[i].raw;

        // Its update-mode identity is no product of the image: the window
        // shows it all the same.
        FinishInWindow(c);
    }
}

// The smart card service stops at a stage of the update and comes back.
TEST(Recovery, TheServiceRestartedAtEachStageOfASilentUpdate) {
    std::vector<std::unique_ptr<TCase>> cases;
    std::vector<std::function<TRun()>> runs;
    for (const TServiceStop& stop : ServiceStops) {
        cases.push_back(std::make_unique<TCase>(800, stop.Rule));
        runs.push_back([&c = *cases.back()] { return c.Run(); });
    }
    const std::vector<TRun> firsts = RunAll(runs);
    for (size_t i = 0; i < ServiceStops.size(); ++i) {
        SCOPED_TRACE(ServiceStops[i].What);
        const TCase& c = *cases[i];
        ExpectSurvived(c, ServiceStops[i].What, firsts[i], [&] { return c.Again(); });
    }
}

#include "DownloadFixture.h"

#include <chrono>

TEST(DownloadTicks, ElapsedTimeCountsAcrossTheWrap) {
    const struct {
        uint32_t Start;
        uint32_t Now;
        uint32_t Elapsed;
    } rows[] = {
        {100, 600, 500},
        {TicksModulus - 1, 0, 1},
        {TicksModulus - 10, 20, 30},
        {0, TicksModulus - 1, TicksModulus - 1},
        {5, 5, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TicksElapsed(row.Start, row.Now), row.Elapsed) << row.Start << " " << row.Now;
    EXPECT_LT(GetTicks(), TicksModulus);
}

TEST(DownloadDelay, EndsAfterItsDurationAndKeepsProcessingMessages) {
    for (uint32_t base : {7u, TicksModulus - 2000, TicksModulus - 1, TicksModulus - 5000}) {
        TFakeClock clock;
        clock.TickBase = base;
        Delay(clock, 5000);
        EXPECT_EQ(clock.Now, 5000u) << base;
        ASSERT_FALSE(clock.MessageTimes.empty());
        EXPECT_EQ(clock.MessageTimes.front(), 0u);
        EXPECT_EQ(clock.MessageTimes.back(), 5000u);
        for (size_t i = 1; i < clock.MessageTimes.size(); ++i)
            EXPECT_LE(clock.MessageTimes[i] - clock.MessageTimes[i - 1], 10u) << base;
    }
}

TEST(DownloadDelay, RealTimeWaitsAtLeastItsDuration) {
    struct TCountingClock : TSystemClock {
        void ProcessMessages() override { ++rounds; }
        int rounds = 0;
    } clock;
    int& rounds = clock.rounds;
    const auto start = std::chrono::steady_clock::now();
    Delay(clock, 40);
    const auto took = std::chrono::steady_clock::now() - start;
    // Ticks count whole milliseconds, so the wait may end up to one early.
    EXPECT_GE(took, std::chrono::milliseconds(39));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    // How many slices fit depends on the scheduler; a loaded machine may
    // oversleep each one. What must hold is that messages are processed
    // again after the wait began, not once around a single sleep.
    EXPECT_GE(rounds, 2);
}

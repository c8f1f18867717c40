// The wait for the machine-wide update lock, on a clock of the test's own:
// ten minutes pass in no time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/FW_Log.h"
#include "tests/common/TempDir.h"
#include "update/FW_UpdateGuards.h"

namespace {

// Time that moves only when the code under test sleeps.
class TStepClock : public TDownloadClock {
public:
    uint32_t Now = 0;
    std::function<void(uint32_t)> OnSleep;
    uint32_t GetTicks() override { return Now; }
    void Sleep(uint32_t Milliseconds) override {
        Now += Milliseconds;
        if (OnSleep)
            OnSleep(Now);
    }
    void ProcessMessages() override {}
};

// Holds the lock in a thread of its own (a mutex on Windows belongs to the
// thread that took it) until told to let it go.
class THolder {
public:
    explicit THolder(const std::string& Name)
        : thread_([this, Name] {
              platform::TMachineLock lock(Name);
              std::string error;
              std::unique_lock<std::mutex> hold(mutex_);
              taken_ = lock.TryTake(error) == platform::TMachineLock::mlTaken;
              ready_ = true;
              changed_.notify_all();
              changed_.wait(hold, [this] { return release_; });
          }) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return ready_; });
    }
    ~THolder() { Release(); }
    bool Taken() const { return taken_; }
    void Release() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false, taken_ = false, release_ = false;
    std::thread thread_;
};

std::vector<std::string> LinesSince(size_t From) {
    const auto& lines = ProgramLog().Lines();
    std::vector<std::string> texts;
    for (size_t i = From; i < lines.size(); ++i)
        texts.push_back(lines[i].substr(14));
    return texts;
}

} // namespace

TEST(UpdateLock, WaitsForAnotherRunSayingSoOnceAndGivesUpAfterTenMinutes) {
    TTempDir dir;
    const std::string name = dir.File("update.lock");
    const std::string waiting = "Another firmware update is running on this computer; waiting "
                                "for it to end (at most 10 minutes).";
    {
        THolder other(name);
        ASSERT_TRUE(other.Taken());
        TStepClock clock;
        std::vector<bool> waits;
        TUpdateLock lock(name);
        const size_t from = ProgramLog().Lines().size();
        EXPECT_EQ(lock.Take(clock, [&](bool Waiting) { waits.push_back(Waiting); }),
                  TUpdateLock::ulTimedOut);
        EXPECT_GE(clock.Now, TUpdateLock::WaitLimit);
        EXPECT_LT(clock.Now, TUpdateLock::WaitLimit + 1000);
        EXPECT_EQ(waits, (std::vector<bool>{true, false}));
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(LinesSince(from),
                  (std::vector<std::string>{waiting, "Another firmware update is still running "
                                                     "after 10 minutes; no card reader was "
                                                     "updated."}));

        // Let go by the other run after three minutes: taken then.
        TStepClock later;
        later.OnSleep = [&](uint32_t Now) {
            if (Now >= 180000)
                other.Release();
        };
        const size_t again = ProgramLog().Lines().size();
        EXPECT_EQ(lock.Take(later), TUpdateLock::ulTaken);
        EXPECT_TRUE(lock.Held());
        EXPECT_TRUE(lock.Waited());
        EXPECT_GE(later.Now, 180000u);
        EXPECT_LT(later.Now, 181000u);
        EXPECT_EQ(LinesSince(again), std::vector<std::string>{waiting});
    }
    // Nobody holds it: taken at once, without a word.
    TUpdateLock lock(name);
    TStepClock clock;
    const size_t from = ProgramLog().Lines().size();
    EXPECT_EQ(lock.Take(clock), TUpdateLock::ulTaken);
    EXPECT_FALSE(lock.Waited());
    EXPECT_EQ(clock.Now, 0u);
    EXPECT_TRUE(LinesSince(from).empty());
}

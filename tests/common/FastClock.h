#pragma once
// Engine time that runs Scale times faster than real time. The simulator's
// delays are real milliseconds, so with this clock the engine's waits and a
// device's comings and goings keep their order while a minute-long wait
// takes a second.
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "update/FW_Download.h"

class TFastClock : public TDownloadClock {
public:
    // A window under test passes its event processing, so it stays alive
    // through the engine's waits.
    explicit TFastClock(uint32_t AScale = 50, std::function<void()> OnMessages = {})
        : Scale(AScale), onMessages_(std::move(OnMessages)) {}

    const uint32_t Scale;

    uint32_t GetTicks() override {
        const auto real = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start_);
        return static_cast<uint32_t>(static_cast<uint64_t>(real.count()) * Scale / 1000 %
                                     TicksModulus);
    }
    void Sleep(uint32_t Milliseconds) override {
        std::this_thread::sleep_for(std::chrono::microseconds(Milliseconds * 1000 / Scale));
    }
    void ProcessMessages() override {
        if (onMessages_)
            onMessages_();
    }

private:
    std::function<void()> onMessages_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

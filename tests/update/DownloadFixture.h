#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "UpdateScenario.h"
#include "tests/common/ScriptedService.h"
#include "update/FW_Download.h"

// Time that passes only when the engine sleeps. A run that waits longer than
// any update could is stopped, so a wait that never ends fails instead of
// hanging the test.
class TFakeClock : public TDownloadClock {
public:
    uint64_t Now = 0;      // milliseconds since the test began
    uint32_t TickBase = 7; // GetTicks at Now 0
    std::vector<uint32_t> Sleeps;
    std::vector<uint64_t> MessageTimes;
    std::function<void()> OnMessages;

    uint32_t GetTicks() override { return static_cast<uint32_t>((TickBase + Now) % TicksModulus); }
    void Sleep(uint32_t Milliseconds) override {
        Sleeps.push_back(Milliseconds);
        Now += Milliseconds;
        if (Now > 3600 * 1000)
            throw std::runtime_error("the engine waited an hour");
    }
    void ProcessMessages() override {
        MessageTimes.push_back(Now);
        if (OnMessages)
            OnMessages();
    }
    int SleepsOf(uint32_t Milliseconds) const {
        int n = 0;
        for (uint32_t s : Sleeps)
            n += s == Milliseconds;
        return n;
    }
};

// Readers in normal mode and devices in update mode, as the service names them.
inline const std::string ReaderA = "Talvenix Veyra 5100 F 00 00";
inline const std::string ReaderA2 = "Talvenix Veyra 5100 F 00 01";
inline const std::string ReaderB = "Talvenix Veyra 5300 F 01 00";
inline const std::string ReaderC = "Talvenix Veyra 5310 R 02 00";
inline const std::string DFU1 = "Talvenix QDA7 DFU 00 00";
inline const std::string DFU0 = "Talvenix QDA7 DFU 01 00";

class DownloadTest : public testing::Test {
protected:
    TFakeClock clock;
    TScriptedService service{[this] { return clock.Now; }};
    std::unique_ptr<TPCSC> monitor;
    TFirmware image = SecureImage(JoinRecords(StandardRecords()));
    std::vector<int> progress;
    std::vector<std::string> log;

    // The monitor's first look at the devices listed so far.
    void StartMonitor() {
        monitor = std::make_unique<TPCSC>(TScriptedService::MakeRaw());
        monitor->Refresh(true);
    }
    std::shared_ptr<TPCSCReader> Find(const std::string& Name) const {
        return monitor->HoldReader(Name);
    }

    // An engine on the fake clock whose progress and log lines the test sees.
    std::unique_ptr<TDownload> Engine(std::shared_ptr<TPCSCReader> Reader) {
        auto engine = std::make_unique<TDownload>(monitor.get(), std::move(Reader), &image, &clock);
        engine->OnProgress = [this](int Percent) { progress.push_back(Percent); };
        engine->Log = [this](const std::string& Text) { log.push_back(Text); };
        return engine;
    }
    // One Execute on the reader listed under Name.
    bool Run(const std::string& Name, int& Code) { return Engine(Find(Name))->Execute(Code); }
    bool Logged(const std::string& Line) const;
    // The lines from the first one equal to From on.
    std::vector<std::string> LogFrom(const std::string& From) const;

    // Every script must have been used up, and no step may leave a
    // connection open.
    void TearDown() override {
        for (const TScriptedDevice& d : service.Devices())
            EXPECT_TRUE(d.Script.empty())
                << "\"" << d.Name << "\" still expects " << BytesHex(d.Script.front().Request);
        EXPECT_EQ(service.OpenCards(), 0);
    }
};

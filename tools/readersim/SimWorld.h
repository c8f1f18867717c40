#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimDevice.h"
#include "SimScenario.h"
#include "SimTrace.h"

namespace readersim {

// Everything a scenario sets going: the service with its outages, the
// devices, the trace, and the clock they share. Time runs from Load on a
// monotonic clock; the front ends ask Now() and call Advance before they
// look at the devices.
//
// Not thread-safe: the front ends serialise access.
class TSimWorld {
public:
    // Loads the file READERSIM_SCENARIO names and opens the trace file
    // READERSIM_TRACE names (none when unset). False with a message when the
    // scenario is missing or not valid; the trace, when it could be opened,
    // then holds the message as well.
    bool LoadFromEnvironment(std::string& Error);
    void Load(TScenario Scenario);
    bool IsLoaded() const { return loaded_; }

    uint64_t Now() const;
    // Brings every device up to Now().
    void Advance();

    // The service accepts new contexts.
    bool ServiceUp(uint64_t Now) const;
    // Counts the restarts begun by Now; a context of an earlier count belongs
    // to a service that went away.
    uint32_t Epoch(uint64_t Now) const;
    uint32_t StaleError() const { return scenario_.Service.StaleError; }

    // The attached devices in the order the service lists them: by the time
    // they appeared, then by their place in the scenario.
    std::vector<TSimDevice*> Listed();
    TSimDevice* FindListed(const std::string& Name);
    TSimDevice& Device(size_t Index) { return *devices_[Index]; }
    size_t DeviceCount() const { return devices_.size(); }
    size_t IndexOf(const TSimDevice* Device) const;

    TTrace& Trace() { return trace_; }

private:
    TScenario scenario_;
    std::vector<std::unique_ptr<TSimDevice>> devices_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool loaded_ = false;
    TTrace trace_;
};

} // namespace readersim

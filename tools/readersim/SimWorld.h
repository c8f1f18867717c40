#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimDevice.h"
#include "SimScenario.h"
#include "SimState.h"
#include "SimTrace.h"

namespace readersim {

// A reader as the service lists it: the device's place in the scenario and
// the name it shows.
struct TListedReader {
    size_t Index = 0;
    std::string Name;
    bool operator==(const TListedReader&) const = default;
};

// Everything a scenario sets going: the service with its outages, the
// devices, the trace, and the clock they share. Time runs from Load on a
// monotonic clock; the front ends ask Now() and call Advance before they
// look at the devices.
//
// With a state folder (READERSIM_STATE), time runs from the folder's start
// and the devices begin where they were saved; the devices a front end
// serves are saved after every change (Persist), the others only read.
//
// Not thread-safe: the front ends serialise access.
class TSimWorld {
public:
    // Loads the file READERSIM_SCENARIO names and opens the trace file
    // READERSIM_TRACE names (none when unset), with the state folder
    // READERSIM_STATE names (none when unset). False with a message when the
    // scenario or a saved state is missing or not valid; the trace, when it
    // could be opened, then holds the message as well.
    bool LoadFromEnvironment(std::string& Error);
    // As LoadFromEnvironment, with the scenario's text in memory instead of
    // in a file; Origin stands for the file's name in messages.
    bool LoadFromText(const std::string& Origin, const std::string& Text, std::string& Error);
    // StateFolder empty: time starts now and the devices as the scenario
    // sets them up.
    bool Load(TScenario Scenario, const std::string& StateFolder, std::string& Error);
    void Load(TScenario Scenario);
    // Saves the device's state into the state folder after every change;
    // nothing without a folder. Saving fails only on a full or read-only
    // disk, which the trace and standard error are told about.
    void Persist(size_t Index);
    void PersistAll();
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
    std::vector<TListedReader> ListedReaders();
    TSimDevice& Device(size_t Index) { return *devices_[Index]; }
    size_t DeviceCount() const { return devices_.size(); }
    size_t IndexOf(const TSimDevice* Device) const;

    TTrace& Trace() { return trace_; }

private:
    // Forgets the devices, restarts the clock and opens the trace
    // READERSIM_TRACE names: a message when it could not be opened.
    std::string Begin();
    // The scenario's restarts and those the devices' rules set off.
    std::vector<TRestart> Restarts() const;

    // Restarts of the devices' USB devices that SetupAPI made, on Windows
    // (SimUsb.h): a device restarted since the last look leaves, and is back
    // its usb.restart_ms after the restart.
    void FollowUsbRestarts(uint64_t Now);

    TScenario scenario_;
    std::vector<std::unique_ptr<TSimDevice>> devices_;
    // The scenario file's session of the USB state ("" for none), and the
    // restarts of each device seen so far.
    std::string usbSession_;
    std::vector<uint32_t> usbRestarts_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool loaded_ = false;
    TTrace trace_;
    std::unique_ptr<TStateFolder> state_;
};

} // namespace readersim

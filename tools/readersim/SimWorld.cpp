/*
 * Builds and runs the simulated world. A scenario, loaded from the environment, from text or from
 * a value, becomes one TSimDevice per configured device, optionally restored from a state folder
 * whose start time is shared between processes. Advance first applies USB restarts recorded in the
 * registry, then moves every device on with the earliest time of each named signal. The service's
 * state, its epoch and the listed readers are derived from the scenario's restarts and the
 * devices' own.
 */
#include "SimWorld.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "SimUsb.h"

namespace readersim {

namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

bool TSimWorld::LoadFromEnvironment(std::string& Error) {
    const std::string path = EnvironmentValue("READERSIM_SCENARIO");
    std::string text;
    if (path.empty())
        Error = "READERSIM_SCENARIO is not set";
    else if (ReadScenarioFile(path, text, Error)) {
        if (!LoadFromText(path, text, Error))
            return false;
        // The simulated SetupAPI keeps the USB devices' state under the
        // scenario file's session; only a file has one.
        usbSession_ = UsbSession(path);
        usbRestarts_.clear();
        for (size_t i = 0; i < devices_.size(); ++i) {
            // The counts at load time are the baseline, so restarts recorded earlier are not
            // replayed by FollowUsbRestarts.
            usbRestarts_.push_back(UsbRestarts(usbSession_, i));
            devices_[i]->OnAskEscapeLoaded([this, i] { return UsbEscapeLoaded(usbSession_, i); });
        }
        return true;
    }
    Begin();
    trace_.Error(0, Error);
    return false;
}

bool TSimWorld::LoadFromText(const std::string& Origin, const std::string& Text,
                             std::string& Error) {
    // Begin runs first so the trace is open even when the scenario does not parse; a parse error
    // takes precedence over a trace error.
    const std::string traceError = Begin();
    TScenario scenario;
    if (!ParseScenario(Text, scenario, Error)) {
        Error = Origin + ": " + Error;
    } else if (!traceError.empty()) {
        Error = traceError;
    } else if (Load(std::move(scenario), EnvironmentValue("READERSIM_STATE"), Error)) {
        return true;
    }
    trace_.Error(0, Error);
    return false;
}

std::string TSimWorld::Begin() {
    loaded_ = false;
    usbSession_.clear();
    usbRestarts_.clear();
    devices_.clear();
    start_ = std::chrono::steady_clock::now();
    const std::string tracePath = EnvironmentValue("READERSIM_TRACE");
    if (!trace_.Open(tracePath))
        return "READERSIM_TRACE: " + tracePath + ": cannot be opened for appending";
    return "";
}

void TSimWorld::Load(TScenario Scenario) {
    std::string ignored;
    // With no state folder, this overload cannot fail.
    Load(std::move(Scenario), "", ignored);
}

bool TSimWorld::Load(TScenario Scenario, const std::string& StateFolder, std::string& Error) {
    loaded_ = false;
    scenario_ = std::move(Scenario);
    devices_.clear();
    state_.reset();
    for (const auto& config : scenario_.Devices)
        devices_.push_back(std::make_unique<TSimDevice>(config));
    start_ = std::chrono::steady_clock::now();
    if (!StateFolder.empty()) {
        auto state = std::make_unique<TStateFolder>(StateFolder);
        // The folder's stored start overwrites start_, so Now counts from the shared start; on
        // failure loaded_ stays false.
        if (!state->SharedStart(start_, start_, Error))
            return false;
        for (size_t i = 0; i < devices_.size(); ++i) {
            TDeviceState saved;
            const auto loaded = state->Load(i, saved, Error);
            if (loaded == TStateFolder::TLoad::Refused)
                return false;
            // Absent leaves the device as the scenario sets it up; a restore error is prefixed
            // with the device index.
            if (loaded == TStateFolder::TLoad::Loaded && !devices_[i]->Restore(saved, Error)) {
                Error = "READERSIM_STATE: device " + std::to_string(i) + ": " + Error;
                return false;
            }
        }
        // The folder is kept only once every device has loaded, so Persist does nothing after a
        // failed load.
        state_ = std::move(state);
    }
    loaded_ = true;
    Advance();
    return true;
}

void TSimWorld::Persist(size_t Index) {
    if (!state_ || Index >= devices_.size())
        return;
    TSimDevice* device = devices_[Index].get();
    // Every change of the device saves its whole State; a failed save goes to standard error and
    // to the trace at the current time.
    device->OnChange([this, Index, device] {
        std::string error;
        if (!state_->Save(Index, device->State(), error)) {
            std::fprintf(stderr, "readersim: %s\n", error.c_str());
            trace_.Error(Now(), error);
        }
    });
}

void TSimWorld::PersistAll() {
    for (size_t i = 0; i < devices_.size(); ++i)
        Persist(i);
}

uint64_t TSimWorld::Now() const {
    // Milliseconds since start_, truncated, so 1.9999 s gives 1999.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count());
}

void TSimWorld::Advance() {
    const uint64_t now = Now();
    // Before the devices move on, so that a device that is back at once is
    // back in this very step.
    FollowUsbRestarts(now);
    // Each signal name maps to its earliest time over all devices: "x" at 500 on one device and at
    // 300 on another gives 300, and every device receives that same map.
    TSignalTimes signals;
    for (const auto& device : devices_)
        for (const TDeviceState::TSignal& signal : device->State().Signals)
            if (!signals.count(signal.Name) || signal.AtMs < signals[signal.Name])
                signals[signal.Name] = signal.AtMs;
    for (auto& device : devices_)
        device->Advance(now, signals);
}

void TSimWorld::FollowUsbRestarts(uint64_t Now) {
    if (usbSession_.empty())
        return;
    // usbRestarts_ is filled only by LoadFromEnvironment, so a world loaded any other way follows
    // no restarts.
    for (size_t i = 0; i < devices_.size() && i < usbRestarts_.size(); ++i) {
        const uint32_t restarts = UsbRestarts(usbSession_, i);
        if (restarts == usbRestarts_[i])
            continue;
        usbRestarts_[i] = restarts;
        const uint64_t age = UsbRestartAge(usbSession_, i);
        // The restart time is Now minus the age, clamped at 0: Now 10000 and age 1500 give 8500.
        // Several restarts between looks count as one, at the latest restart.
        devices_[i]->Restarted(Now > age ? Now - age : 0, scenario_.Devices[i].Usb.RestartMs, Now);
    }
}

std::vector<TRestart> TSimWorld::Restarts() const {
    std::vector<TRestart> restarts = scenario_.Service.Restarts;
    for (const auto& device : devices_)
        restarts.insert(restarts.end(), device->State().ServiceStops.begin(),
                        device->State().ServiceStops.end());
    return restarts;
}

bool TSimWorld::ServiceUp(uint64_t Now) const {
    const TServiceConfig& s = scenario_.Service;
    if (!loaded_ || !s.Available || Now < s.StartMs)
        return false;
    // Each restart keeps the service down over [AtMs, AtMs + DownMs): at 1000 with DownMs 200, it
    // is down from 1000 through 1199.
    for (const auto& r : Restarts())
        if (Now >= r.AtMs && Now < r.AtMs + r.DownMs)
            return false;
    return true;
}

uint32_t TSimWorld::Epoch(uint64_t Now) const {
    uint32_t epoch = 0;
    // A restart counts once its AtMs is reached, whether or not the service is up again.
    for (const auto& r : Restarts())
        if (Now >= r.AtMs)
            ++epoch;
    return epoch;
}

std::vector<TSimDevice*> TSimWorld::Listed() {
    std::vector<std::pair<TSimDevice*, size_t>> attached;
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i]->Attached())
            attached.emplace_back(devices_[i].get(), i);
    // stable_sort keeps scenario order among devices that became visible at the same time.
    std::stable_sort(attached.begin(), attached.end(), [](const auto& a, const auto& b) {
        return a.first->VisibleSince() < b.first->VisibleSince();
    });
    std::vector<TSimDevice*> listed;
    for (const auto& entry : attached)
        listed.push_back(entry.first);
    return listed;
}

TSimDevice* TSimWorld::FindListed(const std::string& Name) {
    // The first attached device in scenario order with that name is returned.
    for (auto& device : devices_)
        if (device->Attached() && device->Name() == Name)
            return device.get();
    return nullptr;
}

std::vector<TListedReader> TSimWorld::ListedReaders() {
    std::vector<TListedReader> readers;
    for (TSimDevice* device : Listed())
        readers.push_back({IndexOf(device), device->Name()});
    return readers;
}

size_t TSimWorld::IndexOf(const TSimDevice* Device) const {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].get() == Device)
            return i;
    // devices_.size() means the device does not belong to this world.
    return devices_.size();
}

} // namespace readersim

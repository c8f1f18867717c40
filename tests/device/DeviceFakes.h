/*
 * Fakes of the device layer's two interfaces. One is a device manager whose snapshots copy the
 * device list as it stood when taken; the other is a driver-settings registry held in maps. Both
 * record what the code under test did, namely restarts, snapshot counts, writes and calls, so
 * tests can check these afterward.
 */
#pragma once
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/Device_Settings.h"
#include "device/Device_Source.h"

// One present device as the fake device manager knows it; a property left
// empty cannot be read.
struct TFakeDevice {
    std::optional<std::string> InstanceID;
    std::optional<std::string> Service;
    std::optional<std::string> HardwareID;
    bool RestartWorks = true;
    std::optional<std::string> Location = std::nullopt;
};

// An in-memory device manager. Every restart is recorded by instance ID, so
// tests see which devices were restarted and in what order.
class TFakeDeviceSource : public TDeviceSource {
public:
    std::vector<TFakeDevice> Devices;
    bool IsAvailable = true;
    bool SnapshotWorks = true;
    // Each restart attempt is appended, even when RestartWorks is false, with "?" for a device
    // that has no instance ID.
    std::vector<std::string> Restarted;
    int Snapshots = 0;
    int OpenSnapshots = 0; // taken and not yet released

    bool Available() const override { return IsAvailable; }

    std::unique_ptr<TDeviceList> PresentDevices() override {
        ++Snapshots;
        // A failed snapshot still counts in Snapshots but never in OpenSnapshots.
        if (!SnapshotWorks)
            return nullptr;
        return std::make_unique<TList>(*this);
    }

private:
    class TList : public TDeviceList {
    public:
        // devices_ is a copy, so later edits to Devices do not show in an open snapshot. The
        // source is held by reference and must outlive the list.
        explicit TList(TFakeDeviceSource& source) : source_(source), devices_(source.Devices) {
            ++source_.OpenSnapshots;
        }
        ~TList() override { --source_.OpenSnapshots; }

        bool Exists(int Index) override {
            return Index >= 0 && static_cast<size_t>(Index) < devices_.size();
        }
        bool InstanceID(int Index, std::string& ID) override {
            // at() throws for an index out of range, where Exists answers false.
            return Read(devices_.at(Index).InstanceID, ID);
        }
        bool ServiceName(int Index, std::string& Name) override {
            return Read(devices_.at(Index).Service, Name);
        }
        bool HardwareID(int Index, std::string& ID) override {
            return Read(devices_.at(Index).HardwareID, ID);
        }
        bool LocationPath(int Index, std::string& Path) override {
            return Read(devices_.at(Index).Location, Path);
        }
        bool Restart(int Index) override {
            source_.Restarted.push_back(devices_.at(Index).InstanceID.value_or("?"));
            return devices_.at(Index).RestartWorks;
        }

    private:
        // An empty property reports failure and leaves out unchanged.
        static bool Read(const std::optional<std::string>& value, std::string& out) {
            if (!value)
                return false;
            out = *value;
            return true;
        }
        TFakeDeviceSource& source_;
        std::vector<TFakeDevice> devices_;
    };
};

// An in-memory registry: keys are compared regardless of case, as the
// registry does.
class TFakeSettings : public TDriverSettings {
public:
    struct TWrite {
        std::string Key, Name;
        uint32_t Value;
    };

    std::map<std::string, std::vector<std::string>> Keys; // device key -> instance names
    // A refused write is still appended to Writes.
    std::set<std::string> FailingWrites;                  // keys whose writes are refused
    bool SubkeysReadable = true;
    std::vector<TWrite> Writes;
    int Calls = 0;

    bool KeyExists(const std::string& Key) override {
        ++Calls;
        return Find(Key) != Keys.end();
    }
    bool SubkeyNames(const std::string& Key, std::vector<std::string>& Names) override {
        ++Calls;
        const auto it = Find(Key);
        // Both an unknown key and SubkeysReadable being false give false and leave Names
        // unchanged.
        if (it == Keys.end() || !SubkeysReadable)
            return false;
        Names = it->second;
        return true;
    }
    bool WriteDword(const std::string& Key, const std::string& Name, uint32_t Value) override {
        ++Calls;
        Writes.push_back({Key, Name, Value});
        // FailingWrites is matched with exact case, unlike the key lookups, which go through Find.
        return FailingWrites.count(Key) == 0;
    }

    std::vector<std::string> WrittenKeys() const {
        std::vector<std::string> keys;
        for (const TWrite& w : Writes)
            keys.push_back(w.Key);
        return keys;
    }

private:
    std::map<std::string, std::vector<std::string>>::iterator Find(const std::string& key) {
        // A linear scan over uppercased copies, so "Foo" matches a stored "FOO". If two stored
        // keys differ only by case, the first in map order wins.
        for (auto it = Keys.begin(); it != Keys.end(); ++it)
            if (Upper(it->first) == Upper(key))
                return it;
        return Keys.end();
    }
    static std::string Upper(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
};

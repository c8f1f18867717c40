#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The store of the drivers' per-device settings, addressed by key paths as
// the Windows registry names them below HKEY_LOCAL_MACHINE
// ("System\CurrentControlSet\Enum\USB\Vid_3A5C&Pid_5720\<instance>\...").
class TDriverSettings {
public:
    virtual ~TDriverSettings() = default;

    virtual bool KeyExists(const std::string& Key) = 0;
    // The names of the key's direct subkeys; false when the key cannot be
    // opened for reading.
    virtual bool SubkeyNames(const std::string& Key, std::vector<std::string>& Names) = 0;
    // Writes a 32-bit value, creating the key when it is missing.
    virtual bool WriteDword(const std::string& Key, const std::string& Name, uint32_t Value) = 0;
};

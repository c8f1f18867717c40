#pragma once
#include <string>

#include "platform/DynamicLibrary.h"
#include "tests/common/TempDir.h"

// The reader simulator loaded the way the program loads it, with scenarios
// a test loads one after another in the same process. The USB device layer
// is pointed at an empty folder, so nothing reaches the machine's devices.
class TReaderSimHarness {
public:
    explicit TReaderSimHarness(const std::string& Library);
    bool Opened() const { return reload_ != nullptr; }
    // Writes the scenario and loads it; its time starts now.
    bool Load(const std::string& Json);
    const TTempDir& Dir() const { return dir_; }

private:
    TTempDir dir_;
    platform::TDynamicLibrary sim_;
    long (*reload_)() = nullptr;
};

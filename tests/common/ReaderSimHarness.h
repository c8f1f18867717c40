#pragma once
#include <string>

#include "platform/DynamicLibrary.h"
#include "tests/common/TempDir.h"

// The reader simulator loaded the way the program loads it, with scenarios
// a test loads one after another in the same process. The USB device layer
// is pointed at an empty folder, so nothing reaches the machine's devices.
class TReaderSimHarness {
public:
    // With Trace, the simulator traces every exchange into TraceFile().
    explicit TReaderSimHarness(const std::string& Library, bool Trace = false);
    bool Opened() const { return reload_ != nullptr; }
    // Writes the scenario and loads it; its time starts now.
    bool Load(const std::string& Json);
    // Why the last scenario was refused; empty when it was loaded.
    std::string LastError() const;
    std::string TraceFile() const { return dir_.File("trace.txt"); }
    const TTempDir& Dir() const { return dir_; }

private:
    TTempDir dir_;
    platform::TDynamicLibrary sim_;
    long (*reload_)() = nullptr;
    const char* (*lastError_)() = nullptr;
};

#pragma once
// The program run silently as a script runs it, without a display and with a
// temporary folder of its own, judged by its exit code and its log.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

struct TRun {
    int exitCode;
    bool killed = false;
    std::vector<std::string> lines; // without their time stamps
    std::string raw;
    std::string output; // standard output and error
};

using TEnvironment = std::map<std::string, std::optional<std::string>>;

// Runs Program against simulated readers only, with no way to the machine's
// USB devices, drivers or smart card service. Scenario goes to the
// simulator's library; More changes the environment further (a value sets a
// variable, std::nullopt removes it).
// KillWhen, when given, ends the program with SIGKILL once it answers true
// (see RunProgram).
TRun RunSilent(const TTempDir& Temp, const std::vector<std::string>& Args,
               const std::string& Program = FWUPDATE_BINARY,
               const std::string& Scenario = R"({"readers": []})", const TEnvironment& More = {},
               const std::function<bool()>& KillWhen = {});

// A reader with firmware 1.2 and its update-mode device, which take
// AppearMs to show up and to come back (under ReturnName when given), and an
// image of version 1.10 with two configuration records; what reaches the
// device lands in Temp. The device is strict: it refuses whatever the
// protocol does not allow.
struct TOutdatedReader {
    TOutdatedReader(const TTempDir& Temp, int AppearMs, const std::string& ReturnName = "");
    // The silent run updated the reader: its log and the bytes that reached
    // the device.
    void ExpectUpdated(const TRun& Run) const;

    static constexpr const char* Name = "KVX Veyra 5100 F 00 00";
    static constexpr const char* DFUName = "KVX QDA7 DFU 00 00";
    std::string ImageFile;
    std::string Scenario;

private:
    const TTempDir& temp_;
    TBytes image_;
    TBytes records_;
};

#pragma once
// The program run silently as a script runs it, without a display and with a
// temporary folder of its own, judged by its exit code and its log.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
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
// KillWhen, when given, ends the program with SIGKILL once it answers true;
// Signals are sent as RunProgram sends them.
// The machine-wide update lock is Temp's "update.lock", so that runs of
// other tests never wait for each other, and the system bus is out of reach.
TRun RunSilent(const TTempDir& Temp, const std::vector<std::string>& Args,
               const std::string& Program = FWUPDATE_BINARY,
               const std::string& Scenario = R"({"readers": []})", const TEnvironment& More = {},
               const std::function<bool()>& KillWhen = {},
               const std::vector<TSignalAt>& Signals = {});

// Whether a line of the simulator's trace shows this request (its first
// bytes) answered with success by this operation (CONTROL, TRANSMIT).
bool Traced(const std::string& Trace, const std::string& Operation, const std::string& Request);

// A reader with firmware 1.2 and its update-mode device, which take
// AppearMs to show up and to come back (under ReturnName when given), and an
// image of version 1.10 with two configuration records; what reaches the
// device lands in Temp. The device is strict: it refuses whatever the
// protocol does not allow. Rules, when given, are the reader's scripted
// answers (JSON array elements).
struct TOutdatedReader {
    TOutdatedReader(const TTempDir& Temp, int AppearMs, const std::string& ReturnName = "",
                    const std::string& Rules = "");
    // The silent run updated the reader: its log and the bytes that reached
    // the device.
    void ExpectUpdated(const TRun& Run) const;
    // What reached the device is the image's: its flash program and its
    // records.
    void ExpectWritten() const;
    // The silent run found the device in update mode, where an earlier run
    // left it, and finished its update.
    void ExpectFinished(const TRun& Run) const;

    static constexpr const char* Name = "KVX Veyra 5100 F 00 00";
    static constexpr const char* DFUName = "KVX QDA7 DFU 00 00";
    std::string ImageFile;
    std::string Scenario;
    // The same device for an engine on a sped-up clock: strict but for the
    // pause between pages, which real milliseconds would measure.
    std::string FastScenario;

private:
    const TTempDir& temp_;
    TBytes image_;
    TBytes records_;
};

bool Has(const std::vector<std::string>& Lines, const std::string& Line);

// An update image of version 1.10 for the default products, as Temp's
// "image.bin"; its path.
std::string UpdateImage(const TTempDir& Temp);

// Answers true once a run has taken longer than any update can: it hangs.
std::function<bool()> HangGuard();

// Ways a run's standard output reaches nobody: each a shell command that
// runs the program ("$0" "$@") and writes its exit code into the file $RC.
struct TLostOutput {
    const char* Name;
    const char* Shell;
};
extern const std::vector<TLostOutput> LostOutputs;

// Runs each at the same time and returns their results in order: runs of
// an update mostly wait on their devices, and one after another they would
// take a minute.
std::vector<TRun> RunAll(const std::vector<std::function<TRun()>>& Runs);

// An outdated reader in a folder of its own, whose device the runs share
// through the state folder State (the folder's "state" when empty).
struct TCase {
    TCase(int AppearMs, const std::string& Rules, const std::string& State = "");
    std::vector<std::string> Args() const { return {"/s", reader.ImageFile}; }
    TEnvironment Environment() const;
    // A silent run through the simulator's library, ended by KillWhen when
    // given or else when it hangs; More changes the environment further.
    TRun Run(const std::function<bool()>& KillWhen = {}, const TEnvironment& More = {},
             const std::vector<TSignalAt>& Signals = {}) const;
    // A later such run, with a log of its own.
    TRun Again(const TEnvironment& More = {}) const;

    TTempDir temp;
    TOutdatedReader reader;
    std::string state;
};

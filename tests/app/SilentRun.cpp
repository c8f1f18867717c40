/*
 * Runs the update program as a child process in a closed-off environment, and reads its log back;
 * it also builds the simulated outdated reader and the cases that the recovery and crash tests
 * share. RunSilent writes the scenario, aims every seam and display variable at the temporary
 * folder or removes it, runs the program, and splits its log QXNFWULG.txt into lines without time
 * stamps. TOutdatedReader builds one image and its records and derives two scenarios from them;
 * its Expect methods check a run's log and compare flash.bin and records.bin with that image.
 * TCase ties one reader to a folder and a state folder, so Run and Again act on the same device.
 */
#include "SilentRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "firmware/FW_Firmware.h"
#include "tests/common/RunProgram.h"

TRun RunSilent(const TTempDir& Temp, const std::vector<std::string>& Args,
               const std::string& Program, const std::string& Scenario, const TEnvironment& More,
               const std::function<bool()>& KillWhen, const std::vector<TSignalAt>& Signals) {
    // The scenario file is written before the run, because READERSIM_SCENARIO below names it;
    // "none" is an empty folder, so sysfs, the drivers and the runtime folder all point at
    // nothing.
    std::ofstream(Temp.File("scenario.json")) << Scenario;
    std::filesystem::create_directories(Temp.File("none"));
    // A std::nullopt value removes the variable, so no display or platform is inherited; the pcscd
    // restart command becomes /bin/true, which succeeds without doing anything, and the system bus
    // points at a socket path inside the empty folder.
    TEnvironment environment = {{"TEMP", Temp.Path()},
                                {"TMP", std::nullopt},
                                {"DISPLAY", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"QT_QPA_PLATFORM", std::nullopt},
                                {"XDG_RUNTIME_DIR", Temp.File("none")},
                                {"FWUPDATE_PCSC_LIBRARY", READERSIM_LIBRARY},
                                {"READERSIM_SCENARIO", Temp.File("scenario.json")},
                                {"READERSIM_TRACE", std::nullopt},
                                {"FWUPDATE_USB_SYSFS", Temp.File("none")},
                                {"FWUPDATE_PCSC_DRIVERS", Temp.File("none")},
                                {"FWUPDATE_PCSCD_RESTART", "/bin/true"},
                                {"FWUPDATE_LOCK_FILE", Temp.File("update.lock")},
                                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + Temp.File("none/bus")}};
    // More is applied last and overrides any entry above by name, seams included.
    for (const auto& [name, value] : More)
        environment[name] = value;
    const TProgramResult result = RunProgram(Program, Args, environment, KillWhen, Signals);
    // lines starts empty and is filled below from raw, which is the log file as read after the
    // program has ended.
    TRun run{
        result.ExitCode, result.Killed, {}, ReadTextFile(Temp.File("QXNFWULG.txt")), result.Output};
    // A log line looks like "12:34:56:789  Firmware successfully updated.", with two spaces after
    // the milliseconds; group 5 is the text kept in lines.
    static const std::regex line(R"((\d\d):(\d\d):(\d\d):(\d\d\d)  (.*))");
    std::istringstream in(run.raw);
    std::string text;
    while (std::getline(in, text)) {
        // getline strips only the LF, so each line must still end in CR, which pop_back then
        // removes before matching.
        EXPECT_FALSE(text.empty() || text.back() != '\r') << "not ended by CR LF: " << text;
        text.pop_back();
        std::smatch m;
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        run.lines.push_back(m[5]);
    }
    return run;
}

// Whether a line of the trace shows this request answered with success.
bool Traced(const std::string& Trace, const std::string& Operation, const std::string& Request) {
    // Trace fields are separated by tabs: the operation must be a whole field, the request must be
    // the start of a field, and "\t00000000\t" is the success result field. For example, "A2 "
    // matches any CONTROL request whose first byte is A2.
    std::istringstream in(Trace);
    std::string line;
    while (std::getline(in, line))
        if (line.find('\t' + Operation + '\t') != std::string::npos &&
            line.find('\t' + Request) != std::string::npos &&
            line.find("\t00000000\t") != std::string::npos)
            return true;
    return false;
}

TOutdatedReader::TOutdatedReader(const TTempDir& Temp, int AppearMs, const std::string& ReturnName,
                                 const std::string& Rules)
    : temp_(Temp) {
    // Two configuration records: a 7-byte head, type, little-endian length.
    for (auto [type, length] : {std::pair{1, 16}, std::pair{2, 20}}) {
        TBytes record(length, static_cast<uint8_t>(0x10 * type));
        for (int i = 0; i < 7; ++i)
            record[i] = static_cast<uint8_t>(0x30 + i);
        record[7] = static_cast<uint8_t>(type);
        record[8] = static_cast<uint8_t>(length);
        record[9] = 0;
        records_.insert(records_.end(), record.begin(), record.end());
    }
    TSecureImageSpec spec;
    // Minor 0x10 is shown as "10", so the image is 1.10, newer than the reader's 1.2 because 0x10
    // = 16 is greater than 2.
    spec.VersionMajor = 1;
    spec.VersionMinor = 0x10;
    spec.EepromRecords = records_;
    image_ = BuildSecureImage(spec);
    ImageFile = Temp.File("image.bin");
    WriteBytesToFile(ImageFile, image_);
    const std::string appear = std::to_string(AppearMs);
    // appear is used for both appear_ms and return_ms; the rules array and return_name are added
    // only when they are non-empty, and strict is spliced in raw, as either a literal or a JSON
    // object.
    const auto scenario = [&](const std::string& strict) {
        return std::string(R"({"readers": [
      {"name": ")") +
               Name + R"(", "product_id": "5710", "serial": "SN1",
       "firmware": "1.2", "records_file": ")" +
               JsonText(Temp.File("records.bin")) + "\"" +
               (Rules.empty() ? "" : R"(, "rules": [)" + Rules + "]") + R"(,
       "update": {"name": ")" +
               DFUName + R"(", "appear_ms": )" + appear + R"(, "return_ms": )" + appear +
               (ReturnName.empty() ? "" : R"(, "return_name": ")" + JsonText(ReturnName) + "\"") +
               R"(, "image": ")" + JsonText(ImageFile) + R"(", "flash_file": ")" +
               JsonText(Temp.File("flash.bin")) + R"(", "strict": )" + strict + "}}]}";
    };
    // Scenario is fully strict; FastScenario keeps strict mode but sets the pause between pages to
    // 0.
    Scenario = scenario("true");
    FastScenario = scenario(R"({"page_pause_ms": 0})");
}

// Writes an image of version 1.10 with no records and no product list of its own to Temp's
// "image.bin", overwriting any file already there.
std::string UpdateImage(const TTempDir& Temp) {
    TSecureImageSpec spec;
    spec.VersionMajor = 1;
    spec.VersionMinor = 0x10;
    const std::string file = Temp.File("image.bin");
    WriteBytesToFile(file, BuildSecureImage(spec));
    return file;
}

void TOutdatedReader::ExpectUpdated(const TRun& Run) const {
    EXPECT_EQ(Run.exitCode, 0) << Run.raw;
    const auto has = [&](const std::string& line) {
        return std::find(Run.lines.begin(), Run.lines.end(), line) != Run.lines.end();
    };
    EXPECT_TRUE(has(std::string("Starting FW download, device = ") + Name)) << Run.raw;
    EXPECT_TRUE(has("  Device firmware = V1.2"));
    EXPECT_TRUE(has("  Device serial = SN1"));
    EXPECT_TRUE(has("Switching device to DFU mode"));
    EXPECT_FALSE(has("Firmware update failed (1)."));
    ASSERT_FALSE(Run.lines.empty());
    // The success line must be the log's last line, not just any line, so nothing may follow it.
    EXPECT_EQ(Run.lines.back(), "Firmware successfully updated.");
    ExpectWritten();
}

void TOutdatedReader::ExpectFinished(const TRun& Run) const {
    EXPECT_EQ(Run.exitCode, 0) << Run.raw;
    EXPECT_TRUE(Has(Run.lines, std::string("Card reader found in update mode with its update not "
                                           "finished; finishing it now: ") +
                                   DFUName))
        << Run.raw;
    EXPECT_TRUE(Has(Run.lines, "Device is already in DFU mode"));
    // A run that finishes from update mode must never ask the device to switch again.
    EXPECT_FALSE(Has(Run.lines, "Switching device to DFU mode"));
    ASSERT_FALSE(Run.lines.empty());
    EXPECT_EQ(Run.lines.back(), "Firmware successfully updated.");
    ExpectWritten();
}

void TOutdatedReader::ExpectWritten() const {
    // flash.bin must equal the image's first FlashProgramSize bytes, and records.bin must equal
    // the 36 record bytes built in the constructor.
    EXPECT_EQ(ReadBytesFromFile(temp_.File("flash.bin")),
              TBytes(image_.begin(), image_.begin() + FlashProgramSize));
    EXPECT_EQ(ReadBytesFromFile(temp_.File("records.bin")), records_);
}

bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

std::function<bool()> HangGuard() {
    // The slowest whole update takes about 20 s on an idle machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    return [deadline] { return std::chrono::steady_clock::now() > deadline; };
}

const std::vector<TLostOutput> LostOutputs = {
    {"a full disk", R"("$0" "$@" > /dev/full; echo $? > "$RC")"},
    {"a closed output", R"("$0" "$@" >&-; echo $? > "$RC")"},
    // A pipe whose reader is gone before the program starts: no race with a
    // reader that has yet to close it.
    {"a closed pipe",
     R"(exec python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
code = subprocess.call(sys.argv[1:], stdout=w)
open(os.environ["RC"], "w").write("%d\n" % code)' "$0" "$@")"},
};

std::vector<TRun> RunAll(const std::vector<std::function<TRun()>>& Runs) {
    std::vector<std::future<TRun>> running;
    // std::launch::async starts each run on its own thread at once; get() then waits for them in
    // the order given, so done[i] belongs to Runs[i], and an exception thrown by a run is rethrown
    // here.
    for (const auto& run : Runs)
        running.push_back(std::async(std::launch::async, run));
    std::vector<TRun> done;
    for (auto& run : running)
        done.push_back(run.get());
    return done;
}

TCase::TCase(int AppearMs, const std::string& Rules, const std::string& State)
    : reader(temp, AppearMs, "", Rules), state(State.empty() ? temp.File("state") : State) {}

TEnvironment TCase::Environment() const {
    return {{"READERSIM_STATE", state}, {"READERSIM_TRACE", temp.File("trace.txt")}};
}

TRun TCase::Run(const std::function<bool()>& KillWhen, const TEnvironment& More,
                const std::vector<TSignalAt>& Signals) const {
    // More overrides the state and trace variables by name; a new hang guard is made for each run,
    // and KillWhen is only asked when it is set.
    TEnvironment environment = Environment();
    for (const auto& [name, value] : More)
        environment[name] = value;
    const auto guard = HangGuard();
    return RunSilent(
        temp, Args(), FWUPDATE_BINARY, reader.Scenario, environment,
        [&] { return guard() || (KillWhen && KillWhen()); }, Signals);
}

TRun TCase::Again(const TEnvironment& More) const {
    // The log is removed first, so the later run's log and lines hold only its own output.
    std::filesystem::remove(temp.File("QXNFWULG.txt"));
    return Run({}, More);
}

// The program killed (SIGKILL) at each stage of a silent update, then
// started again. The simulated device outlives the process through
// READERSIM_STATE, as a real one outlives the program: what the killed run
// left must be complete and must not mislead the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "SilentRun.h"
#include "firmware/FW_Firmware.h"

namespace {

const std::string kPage64 = "E0 F1 20 00 80";

int CountTraced(const std::string& Trace, const std::string& Request) {
    std::istringstream in(Trace);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.find("\tTRANSMIT\t") != std::string::npos &&
             line.find('\t' + Request) != std::string::npos;
    return n;
}

std::set<std::string> Files(const std::string& Folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct TStage {
    const char* What;
    // When the first run is killed, from its trace and its log.
    std::function<bool(const std::string& Trace, const std::string& Log)> KillWhen;
    bool Rebooted; // the device had its new firmware when the run was killed
    // The reader's rules: what holds the program in the stage long enough
    // for the kill to land there.
    const char* Rules = "";
};

} // namespace

TEST(Crash, AKilledSilentUpdateLeavesACompleteLogAndAStateTheNextRunReads) {
    const TStage stages[] = {
        {"during the wait for the update-mode device",
         [](const std::string& Trace, const std::string&) {
             return Traced(Trace, "CONTROL", "09 51 44 41 37");
         },
         false},
        {"during the pause after the device was found",
         [](const std::string&, const std::string& Log) {
             return Log.find("DFU device found") != std::string::npos;
         },
         false},
        {"in the middle of the pages",
         [](const std::string& Trace, const std::string&) {
             return Traced(Trace, "TRANSMIT", kPage64);
         },
         false},
        {"after the final command, before the reader is back",
         [](const std::string& Trace, const std::string&) {
             return Traced(Trace, "TRANSMIT", "E0 FF 00 00 00");
         },
         true},
        {"during the records",
         [](const std::string& Trace, const std::string&) {
             return Traced(Trace, "CONTROL", "A2 ");
         },
         true,
         R"({"op": "control", "control": "escape", "request": "A2", "after": 1, "times": 1,
             "delay_ms": 5000})"},
    };
    // The first runs all at once: they mostly wait on their devices.
    std::vector<std::unique_ptr<TCase>> cases;
    std::vector<std::function<TRun()>> runs;
    for (const TStage& stage : stages) {
        cases.push_back(std::make_unique<TCase>(800, stage.Rules));
        runs.push_back([&c = *cases.back(), &stage] {
            return c.Run([&] {
                return stage.KillWhen(ReadTextFile(c.temp.File("trace.txt")),
                                      ReadTextFile(c.temp.File("QXNFWULG.txt")));
            });
        });
    }
    const std::vector<TRun> firsts = RunAll(runs);
    for (size_t i = 0; i < std::size(stages); ++i) {
        const TStage& stage = stages[i];
        SCOPED_TRACE(stage.What);
        const std::string trace = cases[i]->temp.File("trace.txt");
        const TRun& first = firsts[i];
        ASSERT_TRUE(first.killed) << first.raw;
        // Killed at its stage, not by the hang guard.
        ASSERT_TRUE(stage.KillWhen(ReadTextFile(trace), first.raw)) << first.raw;

        // Every line the killed run wrote reached the file whole.
        ASSERT_GE(first.raw.size(), 2u);
        EXPECT_EQ(first.raw.substr(first.raw.size() - 2), "\r\n");
        // Its page lines follow the device: every page the device took
        // but the one in flight at the kill was logged.
        int logged = 0;
        while (Has(first.lines, "Page " + std::to_string(logged) + ": OK"))
            ++logged;
        const int answered = CountTraced(ReadTextFile(trace), "E0 F1 ");
        EXPECT_LE(answered - logged, 1) << answered << " pages answered, " << logged << " logged";
    }

    // The next runs all at once as well: each case has its own device,
    // folder and lock.
    std::vector<TRun> lists(std::size(stages));
    std::vector<std::set<std::string>> before(std::size(stages));
    std::vector<std::function<TRun()>> nextRuns;
    for (size_t i = 0; i < std::size(stages); ++i) {
        nextRuns.push_back([&, i] {
            const TCase& c = *cases[i];
            // The device keeps going while no program runs: a reader that
            // was rebooting comes back with its new firmware.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (!stages[i].Rebooted) {
                std::filesystem::remove(c.temp.File("QXNFWULG.txt"));
                lists[i] = RunSilent(c.temp, {"/list", c.reader.ImageFile}, FWUPDATE_BINARY,
                                     c.reader.Scenario, c.Environment());
            }
            before[i] = Files(c.temp.Path());
            return RunSilent(c.temp, c.Args(), FWUPDATE_BINARY, c.reader.Scenario, c.Environment());
        });
    }
    const std::vector<TRun> seconds = RunAll(nextRuns);
    for (size_t i = 0; i < std::size(stages); ++i) {
        const TStage& stage = stages[i];
        SCOPED_TRACE(stage.What);
        const TTempDir& temp = cases[i]->temp;
        const TRun& first = firsts[i];
        const TRun& second = seconds[i];
        if (!stage.Rebooted) {
            EXPECT_EQ(lists[i].exitCode, 0) << lists[i].output;
            EXPECT_NE(lists[i].output.find("\twill finish update\n"), std::string::npos)
                << lists[i].output;
        }
        ASSERT_FALSE(second.killed);
        // The second run's own lines: after the first run's, when the log
        // kept them.
        const bool kept = second.raw.compare(0, first.raw.size(), first.raw) == 0;
        const std::vector<std::string> lines(
            second.lines.begin() + static_cast<std::ptrdiff_t>(kept ? first.lines.size() : 0),
            second.lines.end());
        ASSERT_FALSE(lines.empty());
        // The second run leaves nothing behind in the temporary folder but
        // what the device got, when it finished the update.
        std::set<std::string> after = Files(temp.Path());
        if (!stage.Rebooted) {
            after.erase("flash.bin");
            after.erase("records.bin");
        }
        EXPECT_EQ(after, before[i]);
        if (stage.Rebooted) {
            // Found in normal mode with the image's version: nothing to do.
            EXPECT_EQ(second.exitCode, 0) << second.raw;
            EXPECT_FALSE(Has(lines, "Switching device to DFU mode")) << second.raw;
        } else {
            // Left in update mode, where its identity is none of the
            // image's products: a list says the silent run will finish
            // it, and the silent run does.
            cases[i]->reader.ExpectFinished(second);
        }
    }
}

// Without an image on the command line the program takes its built-in one
// through a temporary file. A run killed in the middle leaves no such file,
// and one that a run killed while extracting would leave (planted here,
// holding an image that would make the reader outdated) neither misleads
// the next run nor is joined by a file of its own.
TEST(Crash, ARunOnTheBuiltInImageLeavesNoTemporaryImageAndIgnoresALeftover) {
    TFirmware builtIn;
    ASSERT_TRUE(builtIn.LoadFromFile(BUILTIN_IMAGE) && builtIn.Validate()) << BUILTIN_IMAGE;
    ASSERT_FALSE(builtIn.ProductIDs.empty());
    TTempDir temp;
    char product[8];
    std::snprintf(product, sizeof product, "%04X", builtIn.ProductIDs.front());
    // Firmware 0.0 is older than any image.
    const std::string scenario = std::string(R"({"readers": [{"name": ")") + TOutdatedReader::Name +
                                 R"(", "product_id": ")" + product + R"(", "firmware": "0.0",
          "update": {"name": ")" +
                                 TOutdatedReader::DFUName +
                                 R"(", "appear_ms": 800, "return_ms": 800, "image": ")" +
                                 JsonText(BUILTIN_IMAGE) + R"(", "flash_file": ")" +
                                 JsonText(temp.File("flash.bin")) + R"(", "strict": true}}]})";
    const std::string trace = temp.File("trace.txt");
    const TEnvironment env = {{"READERSIM_STATE", temp.File("state")}, {"READERSIM_TRACE", trace}};
    const TRun first = RunSilent(temp, {"/s"}, FWUPDATE_BINARY, scenario, env, [&] {
        return Traced(ReadTextFile(trace), "TRANSMIT", "E0 FF 00 00 00");
    });
    ASSERT_TRUE(first.killed) << first.raw;
    const auto named = [](const TRun& Run) {
        for (const std::string& line : Run.lines)
            if (line.rfind("FW File = ", 0) == 0)
                return line.substr(10);
        return std::string();
    };
    const std::string extracted = named(first);
    ASSERT_EQ(extracted.rfind(temp.Path(), 0), 0u) << first.raw;
    EXPECT_FALSE(std::filesystem::exists(extracted));
    for (const std::string& name : Files(temp.Path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    TSecureImageSpec newer;
    newer.VersionMajor = 9;
    newer.ProductIDs = builtIn.ProductIDs;
    const std::string leftover = extracted.substr(0, extracted.size() - 4) + "X.tmp";
    WriteBytesToFile(leftover, BuildSecureImage(newer));
    // The reader comes back with the built-in image's version meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::filesystem::remove(temp.File("QXNFWULG.txt"));
    const std::set<std::string> before = Files(temp.Path());
    const TRun second = RunSilent(temp, {"/s"}, FWUPDATE_BINARY, scenario, env);
    ASSERT_FALSE(second.killed);
    char version[16];
    std::snprintf(version, sizeof version, "%d.%02X", builtIn.VersionMajor, builtIn.VersionMinor);
    EXPECT_TRUE(Has(second.lines, std::string("FW Ver = ") + version)) << second.raw;
    EXPECT_NE(named(second), leftover);
    EXPECT_EQ(second.exitCode, 0) << second.raw;
    EXPECT_FALSE(Has(second.lines, "Switching device to DFU mode")) << second.raw;
    // The leftover is left alone, and nothing is added to it.
    std::set<std::string> after = Files(temp.Path());
    after.erase("QXNFWULG.txt");
    EXPECT_EQ(after, before);
    // What the killed run flashed was the built-in image.
    EXPECT_EQ(ReadBytesFromFile(temp.File("flash.bin")),
              TBytes(builtIn.Data.begin(), builtIn.Data.begin() + FlashProgramSize));
}

// The administrators' switches as a deployment script uses them: "/list"
// and "/report=FILE", against simulated readers, each report checked against
// the published schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "SilentRun.h"
#include "platform/MachineLock.h"
#include "tests/common/RunProgram.h"

namespace {

using nlohmann::json;

// Validated by Debian's python3-jsonschema against docs/report.schema.json.
void ExpectValid(const std::string& report) {
    static const char* const check = "import json, sys, jsonschema\n"
                                     "schema = json.load(open(sys.argv[2]))\n"
                                     "jsonschema.Draft7Validator.check_schema(schema)\n"
                                     "jsonschema.validate(json.load(open(sys.argv[1])), schema)\n";
    const TProgramResult result =
        RunProgram("/usr/bin/python3", {"-c", check, report, REPORT_SCHEMA}, {});
    EXPECT_EQ(result.ExitCode, 0) << result.Output << ReadTextFile(report);
}

json ReadReport(const std::string& file) {
    ExpectValid(file);
    return json::parse(ReadTextFile(file), nullptr, false);
}

const json* ReaderNamed(const json& report, const std::string& name) {
    for (const json& reader : report["readers"])
        if (reader["name"] == name)
            return &reader;
    return nullptr;
}

} // namespace

TEST(Report, AListGivesEachReadersVerdictAndTouchesNothing) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    const std::string report = temp.File("list.json");
    const TRun run = RunSilent(temp, {image, "/l", "/wc", "/report=" + report}, FWUPDATE_BINARY,
                               R"({"readers": [
          {"name": "Veyra Old 00 00", "product_id": "5710", "serial": "S1", "firmware": "1.9",
           "update": {"name": "QDA7 DFU 00 00"}},
          {"name": "Veyra New 00 00", "product_id": "5711", "serial": "S2", "firmware": "2.0"},
          {"name": "Veyra Generic 00 00", "product_id": "5711", "serial": "S3", "firmware": "1.0",
           "generic_driver": true},
          {"name": "Veyra Other 00 00", "product_id": "5790", "serial": "S4", "firmware": "1.0"},
          {"mode": "update", "product_id": "5710", "update": {"name": "QDA7 DFU Adapter 00 00"}}
        ]})",
                               {{"READERSIM_TRACE", temp.File("trace.txt")}});
    EXPECT_EQ(run.exitCode, 0) << run.raw;
    const std::vector<std::string> expected = {
        // An update-mode device does not tell its product: none of the
        // image's, it is one an update cut short left, and the silent run
        // finishes it.
        "QDA7 DFU Adapter 00 00\t3A5C:0000\t-\tV1.3\tV0.0\tupdate mode\twill finish update",
        "Veyra Generic 00 00\t3A5C:5711\tS3\tV1.0\tMS CCID\tnormal\tskipped: generic driver",
        "Veyra New 00 00\t3A5C:5711\tS2\tV2.0\tV1.0\tnormal\tup to date",
        "Veyra Old 00 00\t3A5C:5710\tS1\tV1.9\tV1.0\tnormal\twould update",
        "Veyra Other 00 00\t3A5C:5790\tS4\tV1.0\tV1.0\tnormal\tnot matching"};
    for (const std::string& line : expected)
        EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\n" << run.output;
    // Identification only: no reader was told to leave for its update mode.
    const std::string trace = ReadTextFile(temp.File("trace.txt"));
    EXPECT_FALSE(trace.empty());
    EXPECT_EQ(trace.find("\t09 51 44 41 37"), std::string::npos);
    EXPECT_EQ(trace.find("\t09\t"), std::string::npos);
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Switching device to DFU mode"), 0);

    const json doc = ReadReport(report);
    EXPECT_EQ(doc["mode"], "list");
    EXPECT_EQ(doc["exit_code"], 0);
    EXPECT_EQ(doc["readers"].size(), 5u);
    const json* old = ReaderNamed(doc, "Veyra Old 00 00");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ((*old)["verdict"], "would update");
    EXPECT_EQ((*old)["outcome"], "listed");

    // Nothing matches: 2, as a silent run ends.
    const TRun none = RunSilent(temp, {image, "/list"}, FWUPDATE_BINARY,
                                R"({"readers": [{"name": "Veyra Other 00 00",
                                    "product_id": "5790", "serial": "S4"}]})");
    EXPECT_EQ(none.exitCode, 2);
}

TEST(Report, ASuccessfulUpdateWithTheVersionAfterAndItsDuration) {
    TTempDir temp;
    const TOutdatedReader reader(temp, 100);
    const std::string report = temp.File("report.json");
    const TRun run = RunSilent(temp, {"/s", reader.ImageFile, "-report=" + report}, FWUPDATE_BINARY,
                               reader.Scenario);
    reader.ExpectUpdated(run);
    const json doc = ReadReport(report);
    EXPECT_EQ(doc["mode"], "silent");
    EXPECT_EQ(doc["exit_code"], 0);
    EXPECT_EQ(doc["image"]["source"], "command line");
    EXPECT_EQ(doc["image"]["path"], reader.ImageFile);
    EXPECT_EQ(doc["image"]["version"], "1.10");
    const json* entry = ReaderNamed(doc, TOutdatedReader::Name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ((*entry)["version"], "V1.2");
    EXPECT_EQ((*entry)["outcome"], "updated");
    EXPECT_EQ((*entry)["version_after"], "V1.16"); // minor byte 0x10, read as 16
    // The numbers say what both notations mean: the image's 1.10 is V1.16.
    const json numbers = {{"major", 1}, {"minor", 16}};
    EXPECT_EQ((*entry)["version_after_numeric"], numbers);
    EXPECT_EQ(doc["image"]["version_numeric"], numbers);
    EXPECT_EQ((*entry)["updatable"], true);
    EXPECT_GT((*entry)["duration_ms"].get<int>(), 100);
}

TEST(Report, AFailureASkippedGenericReaderAndNoUsableImage) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    const std::string report = temp.File("report.json");
    // Refuses the switch to update mode: both attempts fail.
    TRun run = RunSilent(temp, {"/s", image, "/report=" + report}, FWUPDATE_BINARY,
                         R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710",
                             "serial": "S1", "firmware": "1.9"}]})");
    EXPECT_EQ(run.exitCode, 3);
    json doc = ReadReport(report);
    EXPECT_EQ(doc["exit_code"], 3);
    const json* failed = ReaderNamed(doc, "Veyra A 00 00");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ((*failed)["outcome"], "failed");
    EXPECT_EQ((*failed)["result_code"], 6); // the switch to update mode failed
    EXPECT_FALSE((*failed)["last_log_line"].get<std::string>().empty());

    run = RunSilent(temp, {"/s", "/wc", image, "/report=" + report}, FWUPDATE_BINARY,
                    R"({"readers": [{"name": "Veyra G 00 00", "product_id": "5710",
                        "serial": "G1", "firmware": "1.0", "generic_driver": true}]})");
    EXPECT_EQ(run.exitCode, 0);
    doc = ReadReport(report);
    const json* skipped = ReaderNamed(doc, "Veyra G 00 00");
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ((*skipped)["outcome"], "skipped");
    EXPECT_EQ((*skipped)["reason"], "generic driver");

    run = RunSilent(temp, {"/s", temp.File("missing.bin"), "/report=" + report});
    EXPECT_EQ(run.exitCode, 1);
    doc = ReadReport(report);
    EXPECT_EQ(doc["exit_code"], 1);
    EXPECT_EQ(doc["image"]["usable"], false);
    EXPECT_TRUE(doc["readers"].empty());
}

// Administrators write "/report=/dev/stdout" by habit, and a root run must
// not turn /dev/null into a file: only a regular file is ever replaced. The
// longest name a folder takes is written like any other.
TEST(Report, OnlyARegularFileOrNothingAtTheReportsPathIsReplaced) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> plant; // false: not here
        bool written;
    };
    const std::vector<Case> cases = {
        {"a name of 255 characters", [](const std::string&) { return true; }, true},
        {"a link to a file",
         [](const std::string& path) {
             const std::string victim = path.substr(0, path.rfind('/') + 1) + "victim";
             WriteBytesToFile(victim, TBytes{'k', 'e', 'p', 't'});
             std::filesystem::create_symlink(victim, path);
             return true;
         },
         false},
        {"a link like /dev/stdout",
         [](const std::string& path) {
             std::filesystem::create_symlink("/proc/self/fd/1", path);
             return true;
         },
         false},
        {"a pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
         false},
        {"a folder",
         [](const std::string& path) { return std::filesystem::create_directory(path); }, false},
        {"a device like /dev/null",
         [](const std::string& path) {
             return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
         },
         false},
    };
    for (const Case& c : cases) {
        TTempDir temp;
        const std::string image = UpdateImage(temp);
        const std::string report = temp.File(std::string(250, 'r') + ".json");
        if (!c.plant(report)) {
            std::cout << "not tried here (needs root): " << c.name << "\n";
            continue;
        }
        std::error_code error;
        const auto kind = std::filesystem::symlink_status(report, error).type();
        const TRun run = RunSilent(temp, {"/s", image, "/report=" + report});
        EXPECT_EQ(run.exitCode, 2) << c.name; // no reader, whatever became of the report
        EXPECT_EQ(Has(run.lines, "Unable to write report: " + report), !c.written) << c.name;
        if (c.written) {
            ReadReport(report);
            continue;
        }
        EXPECT_EQ(std::filesystem::symlink_status(report, error).type(), kind) << c.name;
        if (std::filesystem::exists(temp.File("victim"))) {
            EXPECT_EQ(ReadTextFile(temp.File("victim")), "kept") << c.name;
        }
        // Nothing new beside it: the image, the log folder's files, the node.
        for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
            EXPECT_NE(entry.path().filename().string().rfind(".fw", 0), 0u)
                << c.name << ": " << entry.path();
    }
}

// An inventory must not change the machine: a reader on the generic driver
// that refuses the vendor escape gets no driver setting, no service restart
// and no password prompt, only a verdict that says what it lacks.
TEST(Report, AListLeavesAReaderThatRefusesEscapesAsItIs) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    const std::string report = temp.File("list.json");
    const TRun run = RunSilent(
        temp, {image, "/l", "/report=" + report}, FWUPDATE_BINARY,
        R"({"readers": [
          {"name": "KVX Veyra 7100 F 00 00", "product_id": "5710", "firmware": "1.5",
           "serial": "GEN1", "generic_driver": true, "escape_refused": true}]})",
        {{"READERSIM_TRACE", temp.File("trace.txt")}, {"FWUPDATE_PCSCD_RESTART", "/bin/false"}});
    EXPECT_EQ(run.exitCode, 2) << run.raw;
    EXPECT_NE(run.output.find("\tMS CCID\tnormal\tneeds driver setting\n"), std::string::npos)
        << run.output;
    // Identified once: an attempt to let the escape through identifies the
    // reader again.
    const std::string trace = ReadTextFile(temp.File("trace.txt"));
    size_t idQueries = 0;
    for (size_t at = trace.find("\t12 01\t"); at != std::string::npos;
         at = trace.find("\t12 01\t", at + 1))
        ++idQueries;
    EXPECT_EQ(idQueries, 1u) << trace;
    const json doc = ReadReport(report);
    ASSERT_EQ(doc["readers"].size(), 1u);
    EXPECT_EQ(doc["readers"][0]["verdict"], "needs driver setting");
    EXPECT_EQ(doc["readers"][0]["outcome"], "listed");
}

// A reader's name and serial number are the reader's to choose: printed raw
// they could add a field or a line that a script reads as another reader,
// or clear the administrator's terminal.
TEST(Report, AListEscapesWhatReadersSayOfThemselves) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    const TRun run = RunSilent(temp, {image, "/l"}, FWUPDATE_BINARY,
                               R"({"readers": [
          {"name": "X\tAB12\tV9.9\tV4.3\tnormal\tup to date\nY\u009b1m\u2028 00 00",
           "product_id": "5710", "serial": "S1", "serial_attribute": "S\u001b[2J",
           "firmware": "1.9"}]})");
    EXPECT_EQ(run.exitCode, 0) << run.raw;
    EXPECT_EQ(run.output,
              "X\\x09AB12\\x09V9.9\\x09V4.3\\x09normal\\x09up to date\\x0AY\\xC2\\x9B1m"
              "\\xE2\\x80\\xA8 00 00\t3A5C:5710\tS\\x1B[2J\tV1.9\tV1.0\tnormal\twould update\n");
}

// A list piped into a program that stops reading, sent to a full disk or to
// a closed standard output did not reach anybody: the run says so and ends
// with 4, not killed by SIGPIPE and not with the success of a list that was
// read; the report is written all the same.
TEST(Report, AListThatCannotBeWrittenEndsWithFourAndStillWritesTheReport) {
    for (const TLostOutput& c : LostOutputs) {
        TTempDir temp;
        const std::string image = UpdateImage(temp);
        const std::string report = temp.File("list.json");
        const TRun run = RunSilent(
            temp, {"-c", c.Shell, FWUPDATE_BINARY, image, "/l", "/report=" + report}, "/bin/sh",
            R"({"readers": [{"name": "Veyra Old 00 00", "product_id": "5710", "serial": "S1",
                             "firmware": "1.9"}]})",
            {{"RC", temp.File("rc")}});
        EXPECT_EQ(ReadTextFile(temp.File("rc")), "4\n") << c.Name << "\n" << run.output;
        EXPECT_NE(run.output.find("FWUpdate: Unable to write the list: "), std::string::npos)
            << c.Name << "\n"
            << run.output;
        EXPECT_EQ(ReadReport(report)["exit_code"], 4) << c.Name;
    }
}

TEST(Report, AServiceOutOfReachIsToldApartFromAMachineWithoutReaders) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    const std::string report = temp.File("report.json");
    for (const bool down : {false, true}) {
        const TRun run = RunSilent(temp, {"/s", image, "/report=" + report}, FWUPDATE_BINARY,
                                   down ? R"({"service": {"available": false}, "readers": []})"
                                        : R"({"readers": []})");
        // The same exit code: a deployment's rules stay as they are.
        EXPECT_EQ(run.exitCode, 2) << run.raw;
        const json doc = ReadReport(report);
        EXPECT_EQ(doc["service"]["reachable"], !down);
        EXPECT_EQ(doc["service"]["status"], down ? json("8010001D") : json(nullptr));
        EXPECT_EQ(Has(run.lines, "The smart card service cannot be reached (error 8010001D)."),
                  down)
            << run.raw;
    }
}

// "/report=-": standard output holds the JSON alone, the list's lines go to
// standard error, and the report names the machine, the image's bytes and
// each reader in a way that joins reports across runs.
TEST(Report, ToStandardOutputWithItsIdentities) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    const std::string errors = temp.File("errors.txt");
    // The one serial-less reader the USB layer sees, on hub port 1-1.4.
    const std::string port = temp.File("sys/1-1.4");
    std::filesystem::create_directories(port);
    std::filesystem::create_directories(port + ":1.0");
    for (const auto& [file, value] :
         {std::pair{"idVendor", "3a5c"}, {"idProduct", "5712"}, {"bcdDevice", "0200"}})
        std::ofstream(port + "/" + file) << value << "\n";
    std::ofstream(port + ":1.0/bInterfaceClass") << "0b\n";
    const TRun run = RunSilent(
        temp,
        {"-c", "exec \"$0\" \"$@\" 2>\"$ERRORS\"", FWUPDATE_BINARY, "/list", image, "/report=-"},
        "/bin/sh", R"({"readers": [
          {"name": "Veyra Old 00 00", "product_id": "5710", "serial": "S1", "firmware": "1.9"},
          {"name": "Veyra Bare 00 00", "product_id": "5711", "firmware": "2.0"},
          {"name": "Veyra Port 00 00", "product_id": "5712", "firmware": "2.0"}]})",
        {{"ERRORS", errors}, {"FWUPDATE_USB_SYSFS", temp.File("sys")}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string report = temp.File("stdout.json");
    std::ofstream(report) << run.output;
    const json doc = ReadReport(report);
    ASSERT_TRUE(doc.is_object()) << run.output;
    EXPECT_EQ(doc["format_version"], 2);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(doc["host"], host);
    const TProgramResult sum = RunProgram("/usr/bin/sha256sum", {image}, {});
    EXPECT_EQ(doc["image"]["sha256"], sum.Output.substr(0, 64));
    EXPECT_EQ(doc["image"]["version_numeric"], json({{"major", 1}, {"minor", 16}}));
    struct Expected {
        const char* name;
        const char* id;
        const char* kind;
        json numbers;
        bool updatable;
    };
    const Expected expected[] = {
        {"Veyra Bare 00 00", "Veyra Bare 00 00", "name", {{"major", 2}, {"minor", 0}}, false},
        {"Veyra Old 00 00", "S1", "serial", {{"major", 1}, {"minor", 9}}, true},
        {"Veyra Port 00 00", "1-1.4/3A5C:5712", "usb", {{"major", 2}, {"minor", 0}}, false},
    };
    for (const Expected& e : expected) {
        const json* reader = ReaderNamed(doc, e.name);
        ASSERT_NE(reader, nullptr) << e.name;
        EXPECT_EQ((*reader)["id"], e.id);
        EXPECT_EQ((*reader)["id_kind"], e.kind);
        EXPECT_EQ((*reader)["version_numeric"], e.numbers) << e.name;
        EXPECT_EQ((*reader)["updatable"], e.updatable) << e.name;
    }
    // The list's lines, as ever, where they do not spoil the JSON.
    EXPECT_NE(ReadTextFile(errors).find("Veyra Old 00 00\t3A5C:5710\tS1\tV1.9\tV1.0\tnormal\twould "
                                        "update\n"),
              std::string::npos)
        << ReadTextFile(errors);
}

// A device in update mode that none of the image's products names, as a run
// ended in the middle of an update leaves a reader: a list says the next
// silent run finishes it, and that run does; /ignoredfu leaves it alone.
TEST(Report, ADeviceLeftInUpdateModeIsListedToBeFinishedAndASilentRunFinishesIt) {
    TTempDir temp;
    const TOutdatedReader reader(temp, 100);
    std::string scenario = reader.Scenario;
    scenario.replace(scenario.find("{\"name\""), 1, "{\"mode\": \"update\", ");
    struct TList {
        std::vector<std::string> More;
        int ExitCode;
        const char* Verdict;
        bool Updatable;
    };
    const TList lists[] = {{{}, 0, "will finish update", true},
                           {{"/id"}, 2, "skipped: update mode", false}};
    for (const TList& list : lists) {
        const std::string file = temp.File("list.json");
        std::vector<std::string> args = {"/list", reader.ImageFile, "/report=" + file};
        args.insert(args.end(), list.More.begin(), list.More.end());
        const TRun run = RunSilent(temp, args, FWUPDATE_BINARY, scenario);
        EXPECT_EQ(run.exitCode, list.ExitCode) << run.output;
        EXPECT_NE(run.output.find(std::string("\t") + list.Verdict + "\n"), std::string::npos)
            << run.output;
        const json doc = ReadReport(file);
        const json* entry = ReaderNamed(doc, TOutdatedReader::DFUName);
        ASSERT_NE(entry, nullptr) << doc.dump();
        EXPECT_EQ((*entry)["verdict"], list.Verdict);
        EXPECT_EQ((*entry)["updatable"], list.Updatable);
    }
    const std::string report = temp.File("report.json");
    const TRun run =
        RunSilent(temp, {"/s", reader.ImageFile, "/report=" + report}, FWUPDATE_BINARY, scenario);
    reader.ExpectFinished(run);
    const json doc = ReadReport(report);
    EXPECT_EQ(doc["exit_code"], 0);
    const json* entry = ReaderNamed(doc, TOutdatedReader::DFUName);
    ASSERT_NE(entry, nullptr) << doc.dump();
    EXPECT_EQ((*entry)["outcome"], "updated");
    EXPECT_EQ((*entry)["version_after"], "V1.16");
}

namespace {

size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

std::function<bool()> Reached(const TCase& Case, const std::string& Request) {
    return [&Case, Request] {
        return Traced(ReadTextFile(Case.temp.File("trace.txt")), "TRANSMIT", Request);
    };
}

} // namespace

// A stop request in the middle of the pages (a deployment tool's time-out, a
// dropped SSH session, Ctrl+C) is held until the reader is safe, a second
// one as well; the run then ends with the exit code it reached and its
// report. The three run at the same time, each with a device of its own.
TEST(Report, AStopRequestDuringAnUpdateIsHeldUntilTheReaderIsSafe) {
    struct TStop {
        std::vector<int> Signals; // the first at page 64, the second at page 128
        const char* Name;
    };
    const TStop stops[] = {
        {{SIGTERM}, "SIGTERM"}, {{SIGINT}, "SIGINT"}, {{SIGHUP, SIGTERM}, "SIGHUP"}};
    std::vector<std::unique_ptr<TCase>> cases;
    std::vector<std::function<TRun()>> runs;
    for (const TStop& stop : stops) {
        cases.push_back(std::make_unique<TCase>(800, ""));
        const TCase& c = *cases.back();
        std::vector<TSignalAt> signals;
        const char* pages[] = {"E0 F1 20 00 80", "E0 F1 40 00 80"};
        for (size_t i = 0; i < stop.Signals.size(); ++i)
            signals.push_back({Reached(c, pages[i]), stop.Signals[i]});
        runs.push_back([&c, signals] {
            return RunSilent(c.temp, {"/s", c.reader.ImageFile, "/report=" + c.temp.File("r.json")},
                             FWUPDATE_BINARY, c.reader.Scenario, c.Environment(), HangGuard(),
                             signals);
        });
    }
    const std::vector<TRun> done = RunAll(runs);
    for (size_t i = 0; i < std::size(stops); ++i) {
        SCOPED_TRACE(stops[i].Name);
        const TCase& c = *cases[i];
        const TRun& run = done[i];
        ASSERT_FALSE(run.killed) << "hangs\n" << run.raw;
        // The request came in the middle of the pages.
        ASSERT_TRUE(Reached(c, "E0 F1 20 00 80")());
        c.reader.ExpectUpdated(run);
        const std::string held = std::string("Stop request (") + stops[i].Name +
                                 "): the card reader is being updated; the run ends as soon as "
                                 "it is safe.";
        EXPECT_EQ(Count(run.raw, held), 1u) << run.raw;
        EXPECT_EQ(Count(run.output, "FWUpdate: " + held + "\n"), 1u) << run.output;
        const json doc = ReadReport(c.temp.File("r.json"));
        EXPECT_EQ(doc["exit_code"], 0);
        const json* entry = ReaderNamed(doc, TOutdatedReader::Name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ((*entry)["outcome"], "updated");
    }
}

// One update at a time on a machine: a run that finds another one's lock
// waits, says so once, and a stop request while it waits ends it at once,
// with exit code 3 and its report, the reader untouched.
TEST(Report, ARunWaitsForAnotherUpdateAndAStopMeanwhileEndsItWithItsReport) {
    TTempDir temp;
    const TOutdatedReader reader(temp, 100);
    platform::TMachineLock other(temp.File("update.lock"));
    std::string error;
    ASSERT_EQ(other.TryTake(error), platform::TMachineLock::mlTaken) << error;
    const std::string waiting = "Another firmware update is running on this computer; waiting "
                                "for it to end (at most 10 minutes).";
    const std::string trace = temp.File("trace.txt");
    const TRun run = RunSilent(
        temp, {"/s", reader.ImageFile, "/report=" + temp.File("r.json")}, FWUPDATE_BINARY,
        reader.Scenario, {{"READERSIM_TRACE", trace}}, HangGuard(),
        {{[&] {
              return ReadTextFile(temp.File("QXNFWULG.txt")).find(waiting) != std::string::npos;
          },
          SIGTERM}});
    ASSERT_FALSE(run.killed) << run.raw;
    EXPECT_EQ(run.exitCode, 3) << run.raw;
    EXPECT_EQ(Count(run.output, "FWUpdate: " + waiting + "\n"), 1u) << run.output;
    EXPECT_TRUE(Has(run.lines, "Stop request (SIGTERM): no further card reader is updated."))
        << run.raw;
    EXPECT_FALSE(Traced(ReadTextFile(trace), "CONTROL", "09 51 44 41 37"));
    const json doc = ReadReport(temp.File("r.json"));
    EXPECT_EQ(doc["exit_code"], 3);
}

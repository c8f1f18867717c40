// The command line as an administrator's script meets it: help and version
// that answer at once, and every failure on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "SilentRun.h"
#include "tests/common/RunProgram.h"
#include "shell/FW_Usage.h"
#include "support/FW_Language.h"

namespace {

// The lines a run said on standard error in its own name.
std::vector<std::string> Said(const std::string& output) {
    // Keeps only the lines that begin with "FWUpdate: " and drops that 10-character prefix, so
    // "FWUpdate: Unknown switch: /slient" becomes "Unknown switch: /slient".
    std::vector<std::string> said;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("FWUpdate: ", 0) == 0)
            said.push_back(line.substr(10));
    return said;
}

// Ended by the test when a window opened instead of an answer.
std::function<bool()> Soon() {
    // Help and version should answer at once; a run still going after 30 s has most likely opened
    // a window, and the kill guard ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    return [deadline] { return std::chrono::steady_clock::now() > deadline; };
}

} // namespace

TEST(CommandLine, HelpAndVersionAnswerWithoutLogImageOrWindow) {
    struct Case {
        std::vector<std::string> args;
        TEnvironment environment;
        std::string expected; // the start of standard output
    };
    // LC_ALL, LC_MESSAGES and LANGUAGE take precedence over LANG in glibc, so they are removed and
    // LANG alone picks the language.
    const TEnvironment english = {{"LANG", "en_US.UTF-8"},
                                  {"LC_ALL", std::nullopt},
                                  {"LC_MESSAGES", std::nullopt},
                                  {"LANGUAGE", std::nullopt}};
    TEnvironment german = english, onDisplay = english;
    german["LANG"] = "de_DE.UTF-8";
    // A display the window could use: asked for help, it must not open.
    onDisplay["QT_QPA_PLATFORM"] = "offscreen";
    const std::string usage = std::string("Usage:\n  ") + CommandLineUsage() + "\n";
    // Extra arguments after the option (/s, an image name) must not stop help or version from
    // answering, and the uppercase /HELP under German LANG must answer in German.
    const Case cases[] = {
        {{"--help"}, english, usage},
        {{"-h", "/s"}, english, usage},
        {{"/?"}, onDisplay, usage},
        {{"-?", "image.bin"}, english, usage},
        {{"/HELP"}, german, std::string("Benutzung:\n  ") + CommandLineUsage() + "\n"},
        {{"--version"}, english, "FWUpdate 1.0.7\n"},
        {{"/version", "/s"}, onDisplay, "FWUpdate 1.0.7\n"},
    };
    for (const Case& c : cases) {
        TTempDir temp;
        const TRun run =
            RunSilent(temp, c.args, FWUPDATE_BINARY, R"({"readers": []})", c.environment, Soon());
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitCode, 0) << name << run.output;
        // rfind with position 0 returns 0 only when the output begins with the expected text.
        EXPECT_EQ(run.output.rfind(c.expected, 0), 0u) << name << run.output;
        // No log file may appear: help and version must answer before the log is opened.
        EXPECT_FALSE(std::filesystem::exists(temp.File("QXNFWULG.txt"))) << name;
    }
    // Help is the about dialog's usage: every line of it, in the language.
    TTempDir temp;
    const TRun run = RunSilent(temp, {"--help"}, FWUPDATE_BINARY, "{}", german);
    for (const TUsageLine& line : UsageLines) {
        // Each usage line's explanation text must appear, and where it has a fixed part, that part
        // must appear indented by two spaces and followed by a space.
        EXPECT_NE(run.output.find(LangTexts[line.Explanation][0]), std::string::npos)
            << LangTexts[line.Explanation][0];
        if (line.Fixed) {
            EXPECT_NE(run.output.find(std::string("\n  ") + line.Fixed + " "), std::string::npos)
                << line.Fixed;
        }
    }
}

// An answer to a closed standard output or a full disk reached nobody: the
// run says so on standard error and ends with 1, still touching nothing.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenSaySo) {
    const struct {
        const char* option;
        const char* what;
    } answers[] = {{"--help", "usage"}, {"--version", "version"}};
    const struct {
        const char* name;
        const char* shell; // runs the program ("$0" "$@"), its exit code into $RC
    } outputs[] = {
        {"a full disk", R"("$0" "$@" > /dev/full; echo $? > "$RC")"},
        {"a closed output", R"("$0" "$@" >&-; echo $? > "$RC")"},
        {"a closed pipe", R"({ sleep 0.2; "$0" "$@"; echo $? > "$RC"; } | exec 0<&-)"},
    };
    for (const auto& answer : answers) {
        for (const auto& output : outputs) {
            TTempDir temp;
            // /bin/sh -c gives the script the binary as $0 and the option as $1, so "$0" "$@" runs
            // the program with that option; the shell writes the exit code into $RC.
            const TRun run = RunSilent(temp, {"-c", output.shell, FWUPDATE_BINARY, answer.option},
                                       "/bin/sh", "{}", {{"RC", temp.File("rc")}}, Soon());
            const std::string name = std::string(answer.option) + " to " + output.name;
            // The exit code comes from the rc file, because run.exitCode is the shell's exit code,
            // not the program's.
            EXPECT_EQ(ReadTextFile(temp.File("rc")), "1\n") << name << run.output;
            const std::vector<std::string> said = Said(run.output);
            // Exactly one line on standard error: the failed write, and nothing else.
            ASSERT_EQ(said.size(), 1u) << name << run.output;
            EXPECT_EQ(said[0].rfind(std::string("Unable to write the ") + answer.what + ": ", 0),
                      0u)
                << name << run.output;
            EXPECT_FALSE(std::filesystem::exists(temp.File("QXNFWULG.txt"))) << name;
        }
    }
}

TEST(CommandLine, EveryFailureOfTheLogIsAlsoOnStandardError) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    // A reader at firmware 1.9 with no update-mode device: 9 is below 0x10, so the image is newer,
    // and the switch to update mode has nowhere to go and fails.
    const std::string refusing = R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710",
                                     "serial": "S1", "firmware": "1.9"}]})";
    struct Case {
        std::vector<std::string> args;
        std::string scenario;
        TEnvironment environment;
        int exitCode;
        std::vector<std::string> said;
    };
    // The exit codes cover 1 when the image cannot be loaded, 2 for command-line, service, report
    // and no-reader outcomes, and 3 for a failed update, each with the exact lines said.
    const Case cases[] = {
        {{"/s", temp.File("missing.bin")}, "", {}, 1, {"Unable to load FW file"}},
        {{"/l", "/slient", image}, "", {}, 2, {"Unknown switch: /slient"}},
        {{"/s", image},
         R"({"service": {"available": false}, "readers": []})",
         {},
         2,
         {"The smart card service cannot be reached (error 8010001D)."}},
        {{"/s", image},
         refusing,
         {},
         3,
         {"Firmware update failed, device = Veyra A 00 00, result = 6 (switch to update mode "
          "failed)"}},
        {{"/s", image, "/report=" + temp.File("none/missing/r.json")},
         "",
         {},
         2,
         {"Unable to write report: " + temp.File("none/missing/r.json")}},
        {{"/s", image, "/report="}, "", {}, 2, {"Unable to write report: (no file name)"}},
        // Nowhere to write the log, nor to extract the built-in image to.
        {{"/s"},
         "",
         {{"TEMP", temp.File("gone")}},
         1,
         {"Unable to write log file: " + temp.File("gone") + "/QXNFWULG.txt",
          "Unable to load FW file"}},
        // Nothing failed: nothing said.
        {{"/s", image}, "", {}, 2, {}},
    };
    for (const Case& c : cases) {
        // The log is removed before each case, so run.lines holds only that case's lines, and the
        // case with TEMP gone really has no log.
        std::filesystem::remove(temp.File("QXNFWULG.txt"));
        const TRun run = RunSilent(temp, c.args, FWUPDATE_BINARY,
                                   c.scenario.empty() ? R"({"readers": []})" : c.scenario,
                                   c.environment, HangGuard());
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << name << run.raw;
        EXPECT_EQ(Said(run.output), c.said) << name << run.output;
        // Each is the log's own line, where there is a log.
        if (!run.lines.empty()) {
            for (const std::string& line : c.said)
                EXPECT_TRUE(Has(run.lines, line)) << line << run.raw;
        }
    }
}

TEST(CommandLine, AListWithoutReadersSaysSoInTheUsersLanguage) {
    TTempDir temp;
    const std::string image = UpdateImage(temp);
    struct Case {
        std::string language, scenario, said; // said: "" for nothing
    };
    const Case cases[] = {
        {"en_US.UTF-8", R"({"readers": []})", "No card reader found\n"},
        {"de_DE.UTF-8", R"({"readers": []})", "Kein Kartenleser gefunden\n"},
        // A service out of reach has said so; a reader of another product is
        // a reader.
        {"en_US.UTF-8", R"({"service": {"available": false}, "readers": []})", ""},
        {"en_US.UTF-8", R"({"readers": [{"name": "Veyra Other 00 00", "product_id": "5790"}]})",
         ""},
    };
    // Both binaries must behave alike: the windowed program and the one without any toolkit.
    for (const char* program : {FWUPDATE_BINARY, FWUPDATE_CLI_BINARY}) {
        for (const Case& c : cases) {
            const TRun run = RunSilent(temp, {"/list", image}, program, c.scenario,
                                       {{"LANG", c.language},
                                        {"LC_ALL", std::nullopt},
                                        {"LC_MESSAGES", std::nullopt},
                                        {"LANGUAGE", std::nullopt}});
            const std::string name = std::string(program) + " " + c.language + " " + c.scenario;
            EXPECT_EQ(run.exitCode, 2) << name << run.raw;
            // Either language counts as said, so a message in the wrong language still fails the
            // check below instead of passing as silence.
            const bool said = run.output.find("No card reader found\n") != std::string::npos ||
                              run.output.find("Kein Kartenleser gefunden\n") != std::string::npos;
            EXPECT_EQ(said, !c.said.empty()) << name << run.output;
            if (!c.said.empty()) {
                EXPECT_NE(run.output.find(c.said), std::string::npos) << name << run.output;
            }
        }
    }
}

// The program for hosts without a desktop: the same runs as "FWUpdate
// /silent", without any toolkit library.
TEST(CommandLine, TheProgramWithoutAWindowRunsSilentlyAndLinksNoToolkit) {
    // readelf -d lists the dynamic section; there must be at least one NEEDED entry, which shows
    // the listing is there at all, and none may name a Qt, X, xcb, Wayland or GL library.
    const TProgramResult elf = RunProgram("/usr/bin/readelf", {"-d", FWUPDATE_CLI_BINARY}, {});
    ASSERT_EQ(elf.ExitCode, 0) << elf.Output;
    EXPECT_NE(elf.Output.find("(NEEDED)"), std::string::npos) << elf.Output;
    for (const char* library : {"libQt", "libX", "libxcb", "libwayland", "libGL"})
        EXPECT_EQ(elf.Output.find(library), std::string::npos) << library << "\n" << elf.Output;

    TTempDir temp;
    const TEnvironment english = {{"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt}};
    const TRun version = RunSilent(temp, {"--version"}, FWUPDATE_CLI_BINARY, "{}", english);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "FWUpdate 1.0.7\n");
    const TRun help = RunSilent(temp, {"-h"}, FWUPDATE_CLI_BINARY, "{}", english);
    EXPECT_EQ(help.exitCode, 0);
    // The CLI help names itself fwupdate-cli and adds a line for /help and /version right after
    // the usage line.
    EXPECT_EQ(help.output.rfind("Usage:\n  " + CommandLineUsage("fwupdate-cli") +
                                    "\n  fwupdate-cli /help | /version\n",
                                0),
              0u)
        << help.output;
    // Without /silent it would need a window it does not have.
    const TRun windowed = RunSilent(temp, {UpdateImage(temp)}, FWUPDATE_CLI_BINARY);
    EXPECT_EQ(windowed.exitCode, 1);
    EXPECT_NE(windowed.output.find("This program has no window.\nUsage: fwupdate-cli "),
              std::string::npos)
        << windowed.output;
    EXPECT_TRUE(Has(windowed.lines, "This program has no window.")) << windowed.raw;

    // The image built in, read without any toolkit.
    const TRun builtIn = RunSilent(temp, {"/list"}, FWUPDATE_CLI_BINARY);
    EXPECT_EQ(builtIn.exitCode, 2) << builtIn.raw;
    EXPECT_TRUE(Has(builtIn.lines, "No attached firmware file found, using internal file."))
        << builtIn.raw;
    EXPECT_TRUE(std::any_of(builtIn.lines.begin(), builtIn.lines.end(),
                            [](const std::string& line) { return line.rfind("FW Ver = ", 0) == 0; }))
        << builtIn.raw;

    // A whole update.
    TTempDir updating;
    // Devices that appear and return after 100 ms keep this whole update short, while HangGuard
    // still ends the run if it hangs.
    const TOutdatedReader reader(updating, 100);
    const TRun run = RunSilent(updating, {"/s", reader.ImageFile}, FWUPDATE_CLI_BINARY,
                               reader.Scenario, {}, HangGuard());
    EXPECT_EQ(run.exitCode, 0) << run.raw;
    reader.ExpectUpdated(run);
}

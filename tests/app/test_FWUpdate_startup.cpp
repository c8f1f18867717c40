// The program as a script runs it: silently, without a display, with a
// temporary folder of its own, judged by its exit code and its log.
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include <filesystem>
#include <fstream>

#include "SilentRun.h"
#include "shell/FW_Sources.h"
#include "shell/FW_Usage.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace {

// Checks the four lines every run starts its log with: the date, the tool's name and version, an
// OS line that begins with "OS = " and names Linux, and the CPU. A failed ASSERT_GE leaves only
// this helper, so the calling test still runs its own checks on whatever lines there are.
void ExpectHead(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 4u);
    // regex_match must cover the whole line, so a date followed by a time or any other text fails.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d)"))) << lines[0];
    EXPECT_EQ(lines[1], "Veyra Firmware Update Tool V1.0.7");
    EXPECT_EQ(lines[2].rfind("OS = ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("Linux"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "CPU = x86_64");
}

// Returns the lines from index n on. Clamping n to the size makes a short log give an empty vector
// instead of running past the end: with 3 lines and n = 4, the start is min(4, 3) = 3, so the
// result is empty.
std::vector<std::string> After(const std::vector<std::string>& lines, size_t n) {
    return std::vector<std::string>(lines.begin() + std::min(n, lines.size()), lines.end());
}

// Files the program left in a temporary folder, besides the test's own (the
// update lock is there only because the test put it there).
size_t FilesIn(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The comparison is a bool that adds 1 for each name outside the three excluded ones and 0
        // for those three.
        count += name != "scenario.json" && name != "none" && name != "update.lock";
    }
    return count;
}

// The program copied into a folder of its own, with a container appended.
std::string ProgramWithContainer(const TTempDir& dir, const TBytes& image) {
    // copy_file with default options fails when the target exists, so each call needs a folder in
    // which "FWUpdate" has not been copied yet.
    const std::string copy = dir.File("FWUpdate");
    std::filesystem::copy_file(FWUPDATE_BINARY, copy);
    // EXPECT rather than ASSERT: the path is returned even when the append failed, and the run
    // that follows shows the effect.
    EXPECT_TRUE(AppendContainer(copy, image, 1, 0, "Veyra 7000 F"));
    return copy;
}

} // namespace

TEST(Startup, WithoutArgumentsTheBuiltInImageIsUsedAndItsFileRemoved) {
    TTempDir temp;
    const TRun run = RunSilent(temp, {"/silent"});
    EXPECT_EQ(run.exitCode, 2); // no reader to update
    ExpectHead(run.lines);
    const std::vector<std::string> rest = After(run.lines, 4);
    // Thirteen lines after the head: two lines for the search falling through, the image's
    // identity, the run's own lines, and finally "Silent mode".
    ASSERT_EQ(rest.size(), 13u) << run.raw;
    EXPECT_EQ(rest[0], "No firmware file found, using attached file.");
    EXPECT_EQ(rest[1], "No attached firmware file found, using internal file.");
    // Only the prefix is compared, because the program chooses the extracted file's name inside
    // the temporary folder.
    EXPECT_EQ(rest[2].rfind("FW File = " + temp.Path() + "/", 0), 0u) << rest[2];
    EXPECT_EQ(rest[3], "FW Ver = 0.01");
    EXPECT_EQ(rest[4], "FW VID = 3A5C");
    EXPECT_EQ(rest[5], "FW PID = 5710");
    EXPECT_EQ(rest.back(), "Silent mode");
    // Only the log is left: the extracted image went with the window.
    EXPECT_EQ(FilesIn(temp.Path()), 1u);
}

TEST(Startup, AnAppendedContainerIsUsedBeforeTheBuiltInImage) {
    TTempDir temp, bin;
    TSecureImageSpec spec;
    spec.VersionMajor = 3;
    // The minor byte is logged as two hex digits: 0x21 shows as "3.21", and below 0x10 as "1.10",
    // 0x77 as "1.77" and 5 as "1.05".
    spec.VersionMinor = 0x21;
    spec.ProductIDs = {0x5723};
    const std::string program = ProgramWithContainer(bin, BuildSecureImage(spec));
    const TRun run = RunSilent(temp, {"/s"}, program);
    EXPECT_EQ(run.exitCode, 2); // no reader to update
    const std::vector<std::string> rest = After(run.lines, 4);
    // Six lines here against thirteen in the run without a container: the search stops at the
    // attached file, so the fallback line and the internal image's lines are absent.
    ASSERT_EQ(rest.size(), 6u) << run.raw;
    EXPECT_EQ(rest[0], "No firmware file found, using attached file.");
    EXPECT_EQ(rest[2], "FW Ver = 3.21");
    EXPECT_EQ(rest[4], "FW PID = 5723");
    EXPECT_EQ(FilesIn(temp.Path()), 1u);
}

TEST(Startup, AValidBinBesideTheProgramComesFirst) {
    TTempDir temp, bin;
    const std::string program = ProgramWithContainer(bin, BuildSecureImage());
    TSecureImageSpec spec;
    spec.VersionMinor = 0x77;
    // A .bin file in the program's folder is checked first and used before the container appended
    // to the program.
    WriteBytesToFile(bin.File("beside.bin"), BuildSecureImage(spec));
    const TRun run = RunSilent(temp, {"/s"}, program);
    EXPECT_EQ(run.exitCode, 2); // no reader to update
    const std::vector<std::string> rest = After(run.lines, 4);
    ASSERT_GE(rest.size(), 4u) << run.raw;
    EXPECT_EQ(rest[0], "Checking FW file: " + bin.Path() + "/beside.bin");
    EXPECT_EQ(rest[1], "FW file is valid");
    EXPECT_EQ(rest[2], "FW File = " + bin.Path() + "/beside.bin");
    EXPECT_EQ(rest[3], "FW Ver = 1.77");
}

// Three ways an image can be unusable: a valid image with its last byte changed, an image of
// another kind built by BuildDfuImage, and a file that does not exist.
TEST(Startup, SilentWithAnUnusableFileNeverFallsBack) {
    TTempDir temp;
    TBytes broken = BuildSecureImage();
    broken.back() = 'x';
    WriteBytesToFile(temp.File("broken.bin"), broken);
    WriteBytesToFile(temp.File("dfu.bin"), BuildDfuImage());
    for (const char* name : {"broken.bin", "dfu.bin", "missing.bin"}) {
        const TRun run = RunSilent(temp, {"/s", temp.File(name)});
        // Nothing else is tried: no search lines, no extracted image.
        EXPECT_EQ(run.exitCode, 1) << name;
        // Each case ends with the same four lines after the head. "FW File = " is printed with
        // nothing after it, and exit code 1 means nothing else was tried.
        EXPECT_EQ(After(run.lines, 4),
                  (std::vector<std::string>{"FW File = ", "Unable to load FW file", "Silent mode",
                                            "Halt."}))
            << name;
    }
}

TEST(Startup, SilentWithAUsableImageLogsItsIdentity) {
    TTempDir temp;
    TSecureImageSpec spec;
    spec.VersionMajor = 1;
    spec.VersionMinor = 0x10;
    spec.ProductIDs = {0x5710, 0x5723};
    // A capital letter in the name: the file must still be found.
    const std::string file = temp.File("Image.BIN");
    WriteBytesToFile(file, BuildSecureImage(spec));
    // The switch is spelled with a dash and in capitals and comes after the file, so both spelling
    // and order are accepted.
    const TRun run = RunSilent(temp, {file, "-SILENT"});
    EXPECT_EQ(run.exitCode, 2); // no reader to update
    ExpectHead(run.lines);
    // Each product ID gets its own "FW PID" line, in the order of the spec's list.
    EXPECT_EQ(After(run.lines, 4),
              (std::vector<std::string>{"FW File = " + file, "FW Ver = 1.10", "FW VID = 3A5C",
                                        "FW PID = 5710", "FW PID = 5723", "Silent mode"}));
}

TEST(Startup, AnImageWithoutProductsIsNotUsable) {
    TTempDir temp;
    TSecureImageSpec spec;
    spec.VersionMinor = 5;
    spec.VendorID = 0x17EF;
    // An empty product list is rejected after the version and vendor are logged; vendor 0x17EF is
    // printed as "17EF".
    spec.ProductIDs = {};
    const std::string file = temp.File("empty.bin");
    WriteBytesToFile(file, BuildSecureImage(spec));
    const TRun run = RunSilent(temp, {"/s", file});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(After(run.lines, 4),
              (std::vector<std::string>{"FW File = " + file, "FW Ver = 1.05", "FW VID = 17EF",
                                        "No product ID in FW file", "Silent mode", "Halt."}));
}

TEST(Startup, ASecondRunLeavesOnlyItsOwnLines) {
    TTempDir temp;
    RunSilent(temp, {"/s", "x.bin"});
    const TRun second = RunSilent(temp, {"/s", "y.bin"});
    // Eight lines are four head lines plus the four an unusable file leaves. The count shows that
    // the second run's log replaces the first's rather than adding to it.
    EXPECT_EQ(second.lines.size(), 8u);
    // Ten characters match the "dddd-dd-dd" form that ExpectHead's pattern requires.
    EXPECT_EQ(second.lines.front().size(), 10u); // the date
}

TEST(Startup, SilentRunsEndWithTheOutcomeOfTheUpdates) {
    TTempDir temp;
    TSecureImageSpec spec;
    spec.VersionMajor = 1;
    spec.VersionMinor = 0x10;
    const std::string file = temp.File("image.bin");
    WriteBytesToFile(file, BuildSecureImage(spec));
    const TRun upToDate = RunSilent(temp, {"/s", file}, FWUPDATE_BINARY,
                                    R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710",
                      "serial": "S1", "firmware": "2.0"}]})");
    // A reader already at 2.0 against the image's 1.10 is not updated, and the run ends with 0.
    EXPECT_EQ(upToDate.exitCode, 0) << upToDate.raw;
    EXPECT_EQ(upToDate.lines.back(), "Silent mode");

    // This reader refuses the switch to update mode: both attempts fail.
    const TRun failed = RunSilent(temp, {"/s", file}, FWUPDATE_BINARY,
                                  R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710",
                      "serial": "S1", "firmware": "1.9", "driver_version": "3.1"}]})");
    EXPECT_EQ(failed.exitCode, 3) << failed.raw;
    // Skips the head and the image's identity lines, so that rest starts at the blank line and the
    // 57-character separator of the download block.
    const std::vector<std::string> rest = After(failed.lines, 10);
    ASSERT_GE(rest.size(), 10u) << failed.raw;
    EXPECT_EQ(rest[0], "");
    EXPECT_EQ(rest[1], std::string(57, '#'));
    EXPECT_EQ(rest[2], "Starting FW download, device = Veyra A 00 00");
    EXPECT_EQ(rest[3], "  Device type = Veyra 5100 F");
    EXPECT_EQ(rest[4], "  Device driver = V3.1");
    EXPECT_EQ(rest[5], "  Device firmware = V1.9");
    EXPECT_NE(std::find(rest.begin(), rest.end(), "Firmware update failed (1)."), rest.end());
    ASSERT_GE(failed.lines.size(), 2u);
    // Two numbered failures, one for each attempt, come before the closing line. That line gives
    // the result code 6 that the report test also expects for a failed switch.
    EXPECT_EQ(failed.lines.end()[-2], "Firmware update failed (2).");
    EXPECT_EQ(failed.lines.back(), "Firmware update failed, device = Veyra A 00 00, result = 6 "
                                   "(switch to update mode failed)");
}

TEST(Startup, ASilentRunUpdatesAnOutdatedReaderFromStartToEnd) {
    TTempDir temp;
    const TOutdatedReader reader(temp, 300);
    const TRun run = RunSilent(temp, {"/s", reader.ImageFile}, FWUPDATE_BINARY, reader.Scenario);
    reader.ExpectUpdated(run);
}

TEST(Startup, AWindowWithoutADisplayEndsWithALogAndTheUsage) {
    TTempDir temp;
    // A mistyped switch starts the window; no display is named, or the one
    // named cannot be opened. Without a runtime folder named, the toolkit
    // would make one in TMPDIR.
    const std::vector<TEnvironment> displays = {
        {}, {{"DISPLAY", ":9873"}, {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", temp.Path()}}};
    const std::string said = std::string("FWUpdate: Unknown switch: /silent=1\n"
                                         "No display available: the window cannot be shown.\n"
                                         "Usage: ") +
                             CommandLineUsage() +
                             "\nWithout a display the program runs only with /silent.\n";
    for (const TEnvironment& display : displays) {
        const TRun run =
            RunSilent(temp, {"/silent=1"}, FWUPDATE_BINARY, R"({"readers": []})", display);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        ExpectHead(run.lines);
        EXPECT_EQ(After(run.lines, 4),
                  (std::vector<std::string>{"Unknown switch: /silent=1",
                                            "No display available: the window cannot be shown."}));
        // Our lines only: nothing of the toolkit's attempt.
        EXPECT_EQ(run.output, said);
        for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
            EXPECT_EQ(entry.path().filename().string().rfind("runtime-", 0), std::string::npos)
                << entry.path();
    }
}

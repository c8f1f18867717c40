// The program as a script runs it: silently, without a display, with a
// temporary folder of its own, judged by its exit code and its log.
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "tests/common/RunProgram.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace {

struct TRun {
    int exitCode;
    std::vector<std::string> lines; // without their time stamps
    std::string raw;
};

TRun RunSilent(const TTempDir& temp, const std::vector<std::string>& args) {
    const TProgramResult result = RunProgram(FWUPDATE_BINARY, args,
                                             {{"TEMP", temp.Path()},
                                              {"TMP", std::nullopt},
                                              {"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt},
                                              {"QT_QPA_PLATFORM", std::nullopt},
                                              {"XDG_RUNTIME_DIR", temp.Path()}});
    TRun run{result.ExitCode, {}, ReadTextFile(temp.File("QXNFWULG.txt"))};
    static const std::regex line(R"((\d\d):(\d\d):(\d\d):(\d\d\d)  (.*))");
    std::istringstream in(run.raw);
    std::string text;
    while (std::getline(in, text)) {
        EXPECT_FALSE(text.empty() || text.back() != '\r') << "not ended by CR LF: " << text;
        text.pop_back();
        std::smatch m;
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        run.lines.push_back(m[5]);
    }
    return run;
}

void ExpectHead(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d)"))) << lines[0];
    EXPECT_EQ(lines[1], "Veyra Firmware Update Tool V1.0.7");
    EXPECT_EQ(lines[2].rfind("OS = ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("Linux"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "CPU = x86_64");
}

std::vector<std::string> After(const std::vector<std::string>& lines, size_t n) {
    return std::vector<std::string>(lines.begin() + std::min(n, lines.size()), lines.end());
}

} // namespace

TEST(Startup, SilentWithoutAnImageHaltsWithExitCode1) {
    TTempDir temp;
    const TRun run = RunSilent(temp, {"/silent"});
    EXPECT_EQ(run.exitCode, 1);
    ExpectHead(run.lines);
    EXPECT_EQ(After(run.lines, 4), (std::vector<std::string>{"FW File = ", "Unable to load FW file",
                                                             "Silent mode", "Halt."}));
}

TEST(Startup, SilentWithAnUnusableFileNeverFallsBack) {
    TTempDir temp;
    TBytes broken = BuildSecureImage();
    broken.back() = 'x';
    WriteBytesToFile(temp.File("broken.bin"), broken);
    WriteBytesToFile(temp.File("dfu.bin"), BuildDfuImage());
    for (const char* name : {"broken.bin", "dfu.bin", "missing.bin"}) {
        const TRun run = RunSilent(temp, {"/s", temp.File(name)});
        EXPECT_EQ(run.exitCode, 1) << name;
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
    const TRun run = RunSilent(temp, {file, "-SILENT"});
    EXPECT_EQ(run.exitCode, 0);
    ExpectHead(run.lines);
    EXPECT_EQ(After(run.lines, 4),
              (std::vector<std::string>{"FW File = " + file, "FW Ver = 1.10", "FW VID = 3A5C",
                                        "FW PID = 5710", "FW PID = 5723", "Silent mode"}));
}

TEST(Startup, AnImageWithoutProductsIsNotUsable) {
    TTempDir temp;
    TSecureImageSpec spec;
    spec.VersionMinor = 5;
    spec.VendorID = 0x17EF;
    spec.ProductIDs = {};
    const std::string file = temp.File("empty.bin");
    WriteBytesToFile(file, BuildSecureImage(spec));
    const TRun run = RunSilent(temp, {"/s", file});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(After(run.lines, 4),
              (std::vector<std::string>{"FW File = " + file, "FW Ver = 1.05", "FW VID = 17EF",
                                        "Silent mode", "Halt."}));
}

TEST(Startup, ASecondRunLeavesOnlyItsOwnLines) {
    TTempDir temp;
    RunSilent(temp, {"/s"});
    const TRun second = RunSilent(temp, {"/s"});
    EXPECT_EQ(second.lines.size(), 8u);
}

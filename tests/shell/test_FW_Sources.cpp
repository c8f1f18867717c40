/*
 * Tests finding a firmware container appended to an executable, and choosing which image a run
 * uses. A container is a marker, a 4-byte header of record type and length, a 36-byte record for
 * type 1, and then the image. Locate checks that the FILE* search and the in-memory search of
 * LocateAttachedFirmware agree on every output. The ChooseFirmware tests drive ChooseFirmwareFile
 * through its sources in order: the file argument, the program folder, the attached container,
 * then the built-in image, checking its log lines and the temporary files it leaves.
 */
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

#include "firmware/FW_Firmware.h"
#include "platform/ProgramFile.h"
#include "platform/Utf8Path.h"
#include "shell/FW_Sources.h"
#include "support/FW_Log.h"
#include "tests/common/ProgramState.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace fs = std::filesystem;

namespace {

// The marker comes only from BuildContainerMarker, never as a literal, for the reason given above
// the test on this very program.
TBytes Marker() {
    const TContainerMarker m = BuildContainerMarker();
    return TBytes(m.begin(), m.end());
}

// An "executable" of Before filler bytes, then marker, header, record, image.
TBytes WithContainer(size_t before, uint8_t type, uint32_t length, const TBytes& record,
                     const TBytes& image) {
    // The filler count sets where the marker starts, which is how the tests put it on or off the
    // 16-byte grid.
    TBytes file(before, 0x90);
    const TBytes marker = Marker();
    file.insert(file.end(), marker.begin(), marker.end());
    // The length goes in three bytes, high byte first: 61568 is 0xF080, written as 0x00, 0xF0,
    // 0x80; bits above the 24th are dropped.
    file.insert(file.end(), {type, static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    file.insert(file.end(), record.begin(), record.end());
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

TBytes Record(uint8_t mode, const std::string& name) {
    // Mode at byte 0, bytes 1 to 3 zero, the name from byte 4; the 31-character name tested leaves
    // the last byte zero.
    TBytes record(36, 0);
    record[0] = mode;
    std::copy(name.begin(), name.end(), record.begin() + 4);
    return record;
}

struct TLocated {
    bool found;
    uint32_t length;
    std::string name;
    uint8_t mode;
    TBytes rest; // what follows the file position afterwards
};

// Writes the bytes to a file, runs the FILE* search, then reads whatever follows the position the
// search left the stream at.
TLocated Locate(const TTempDir& dir, const TBytes& file) {
    const std::string path = dir.File("exe");
    WriteBytesToFile(path, file);
    platform::TFile f(std::fopen(path.c_str(), "rb"));
    TLocated l{};
    l.found = LocateAttachedFirmware(f.get(), l.length, l.name, l.mode);
    int c;
    while ((c = std::fgetc(f.get())) != EOF)
        l.rest.push_back(static_cast<uint8_t>(c));
    // The search over the bytes in memory must tell the same.
    TLocated m{};
    uint64_t offset = 0;
    // The buffer search reports in offset where the image starts; when both searches find a
    // container, the bytes from there must equal what the stream had left.
    m.found = LocateAttachedFirmware(file, offset, m.length, m.name, m.mode);
    EXPECT_EQ(m.found, l.found);
    EXPECT_EQ(m.length, l.length);
    EXPECT_EQ(m.name, l.name);
    EXPECT_EQ(m.mode, l.mode);
    if (m.found && l.found) {
        EXPECT_EQ(TBytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end()), l.rest);
    }
    return l;
}

} // namespace

// Fillers of 4096, 32 and 16 bytes all keep the marker on the 16-byte grid.
TEST(Container, FoundOnMultiplesOf16WithItsRecord) {
    TTempDir dir;
    const TBytes image = BuildSecureImage();
    const TLocated l = Locate(dir, WithContainer(4096, 1, 61568, Record(0, "Veyra 5100 F"), image));
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.length, 61568u);
    EXPECT_EQ(l.name, "Veyra 5100 F");
    EXPECT_EQ(l.mode, 0);
    EXPECT_EQ(l.rest, image); // the file stands at the image

    // Type 0 has no record: the image follows the header, the name is empty and the mode comes
    // back as 255.
    const TLocated type0 = Locate(dir, WithContainer(32, 0, 61568, {}, image));
    EXPECT_TRUE(type0.found);
    EXPECT_EQ(type0.name, "");
    EXPECT_EQ(type0.mode, 255);
    EXPECT_EQ(type0.rest, image);

    const TLocated fullName =
        Locate(dir, WithContainer(16, 1, 61568, Record(2, std::string(31, 'N')), image));
    EXPECT_TRUE(fullName.found);
    EXPECT_EQ(fullName.name, std::string(31, 'N'));
    EXPECT_EQ(fullName.mode, 2);
}

// The lengths show the image here is 61568 bytes, since 61572 already reaches 4 bytes past the end
// once the header is counted. The refused cases expect the header's length where one was read, and
// 0 otherwise.
TEST(Container, RefusedContainers) {
    TTempDir dir;
    const TBytes image = BuildSecureImage();
    struct Case {
        const char* name;
        TBytes file;
        uint32_t length; // still reported
    };
    const Case cases[] = {
        {"marker off the 16-byte grid", WithContainer(24, 1, 61568, Record(0, "x"), image), 0},
        {"length below 61440", WithContainer(16, 0, 61439, {}, image), 61439},
        {"length beyond the bytes after the marker", WithContainer(16, 0, 61573, {}, image), 61573},
        // The header and the record are not part of the image.
        {"length reaching past the end by the header", WithContainer(16, 0, 61572, {}, image),
         61572},
        {"length reaching past the end by the record",
         WithContainer(16, 1, 61608, Record(0, "x"), image), 61608},
        {"no container at all", TBytes(300000, 0x90), 0},
        {"a file smaller than an image", Marker(), 0},
    };
    for (const Case& c : cases) {
        const TLocated l = Locate(dir, c.file);
        EXPECT_FALSE(l.found) << c.name;
        EXPECT_EQ(l.length, c.length) << c.name;
    }
}

TEST(Container, AnUnknownRecordTypeIsSkippedAndTheSearchGoesOnUnaligned) {
    TTempDir dir;
    const TBytes image = BuildSecureImage();
    // The next marker stands 4 bytes after the unknown record's length field,
    // off the 16-byte grid, and is found only because the search moved there.
    TBytes file = WithContainer(16, 7, 61568, {}, {});
    // No filler here, so this marker starts right after the first container's 4-byte header.
    const TBytes second = WithContainer(0, 0, 61568, {}, image);
    file.insert(file.end(), second.begin(), second.end());
    const TLocated l = Locate(dir, file);
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.rest, image);
}

TEST(Container, AppendedByTheToolFunctionIsFound) {
    TTempDir dir;
    const std::string exe = dir.File("program");
    // 1000003 is not a multiple of 16, yet the container is found, so AppendContainer puts its
    // marker on the grid; the mode read back is the number passed just before the name.
    WriteBytesToFile(exe, TBytes(1000003, 0x4D));
    const TBytes image = BuildSecureImage();
    ASSERT_TRUE(AppendContainer(exe, image, 1, 1, "Veyra 7100 F"));
    const TLocated l = Locate(dir, ReadBytesFromFile(exe));
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.name, "Veyra 7100 F");
    EXPECT_EQ(l.mode, 1);
    EXPECT_EQ(l.rest, image);
}

TEST(Container, AppendedToThisVeryProgramIsFound) {
    // A program that builds the marker holds the two tables, never the
    // marker itself, which the search would find first.
    TTempDir dir;
    const std::string exe = dir.File("program");
    fs::copy_file(platform::PathFromUtf8(platform::ProgramFilePath()), exe);
    const TBytes image = BuildSecureImage();
    ASSERT_TRUE(AppendContainer(exe, image, 1, 2, "Veyra 7100 F"));
    const TLocated l = Locate(dir, ReadBytesFromFile(exe));
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.mode, 2);
    EXPECT_EQ(l.rest, image);
}

// The search stops at the first container: a second one appended later
// would never be used, so the tool refuses to write it.
TEST(Container, TheToolFunctionRefusesASecondContainer) {
    TTempDir dir;
    const std::string exe = dir.File("program");
    WriteBytesToFile(exe, TBytes(100000, 0x4D));
    EXPECT_FALSE(CarriesContainer(exe));
    ASSERT_TRUE(AppendContainer(exe, BuildSecureImage(), 1, 0, "First"));
    EXPECT_TRUE(CarriesContainer(exe));
    const TBytes once = ReadBytesFromFile(exe);
    TSecureImageSpec newer;
    newer.VersionMinor = 0x20;
    EXPECT_FALSE(AppendContainer(exe, BuildSecureImage(newer), 1, 0, "Second"));
    // The refused append leaves the file byte for byte as it was.
    EXPECT_EQ(ReadBytesFromFile(exe), once);
    // One the search refuses (too short an image) still counts as there.
    WriteBytesToFile(exe, WithContainer(70000, 0, 61439, {}, BuildSecureImage()));
    EXPECT_TRUE(CarriesContainer(exe));
}

class ChooseFirmware : public ::testing::Test {
protected:
    // Each test gets its own program folder, its own temporary folder and an executable of 70000
    // filler bytes with no container, so every source ChooseFirmwareFile tries is under the test's
    // control.
    void SetUp() override {
        fs::create_directory(program.File("folder"));
        fs::create_directory(temp.File("tmp"));
        // Folder paths end in "/" because the tests build file paths by appending names to them.
        sources.ProgramFolder = program.File("folder") + "/";
        sources.ExecutablePath = program.File("exe");
        sources.TempFolder = temp.File("tmp") + "/";
        // The built-in image is made on demand with minor 0x42, unlike the default images, so a
        // test can tell it apart.
        sources.BuiltInImage = [] { return BuildSecureImage(BuiltInSpec()); };
        WriteBytesToFile(sources.ExecutablePath, TBytes(70000, 0x90));
        // The program log is shared across tests, so only lines after this count belong to this
        // test.
        firstLine = ProgramLog().Lines().size();
    }

    static TSecureImageSpec BuiltInSpec() {
        TSecureImageSpec spec;
        spec.VersionMinor = 0x42;
        return spec;
    }

    // The log lines written since the test began, without their time.
    std::vector<std::string> NewLines() const { return LogLinesSince(firstLine); }

    // Counts the entries in the temporary folder, to check that a run writes one extracted image
    // or none.
    size_t TempFiles() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(sources.TempFolder), fs::directory_iterator()));
    }

    TTempDir program, temp;
    TFirmwareSources sources;
    size_t firstLine = 0;
};

TEST_F(ChooseFirmware, AValidFileArgumentIsTakenAsItIs) {
    const std::string file = program.File("given.bin");
    WriteBytesToFile(file, BuildSecureImage());
    const TFirmwareChoice c = ChooseFirmwareFile(TParams({file, "/s"}), sources);
    // As the command line records it: lower-cased where file names ignore case.
    EXPECT_EQ(c.FileName, TParams({file}).FileName);
    EXPECT_EQ(c.TempFileName, "");
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(ChooseFirmware, ARelativeArgumentIsAlsoLookedForInTheProgramFolder) {
    WriteBytesToFile(sources.ProgramFolder + "only-here.bin", BuildSecureImage());
    const TFirmwareChoice c = ChooseFirmwareFile(TParams({"only-here.bin"}), sources);
    EXPECT_EQ(c.FileName, sources.ProgramFolder + "only-here.bin");
}

// A silent run with a missing file gets nothing although good.bin in the folder is valid: no
// folder search is logged and no temporary file is written.
TEST_F(ChooseFirmware, ASilentRunWithAnUnusableArgumentGetsNothing) {
    WriteBytesToFile(sources.ProgramFolder + "good.bin", BuildSecureImage());
    const TFirmwareChoice c = ChooseFirmwareFile(TParams({"missing.bin", "/s"}), sources);
    EXPECT_EQ(c.FileName, "");
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(ChooseFirmware, TheFolderSearchLogsEachFileUntilAValidOne) {
    WriteBytesToFile(sources.ProgramFolder + "broken.bin", TBytes(61568, 0));
    WriteBytesToFile(sources.ProgramFolder + "Good.BIN", BuildSecureImage());
    // notes.txt holds a valid image but is never checked, since the expected lines allow only
    // broken.bin before Good.BIN.
    WriteBytesToFile(sources.ProgramFolder + "notes.txt", BuildSecureImage());
    const TFirmwareChoice c = ChooseFirmwareFile(TParams({"missing.bin"}), sources);
    EXPECT_EQ(c.FileName, sources.ProgramFolder + "Good.BIN");
    const std::vector<std::string> lines = NewLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Checking FW file: " + sources.ProgramFolder + "Good.BIN");
    EXPECT_EQ(lines.back(), "FW file is valid");
    // Directory order is not fixed, so the zero-filled broken.bin may or may not be checked and
    // refused first: four lines or two.
    if (lines.size() == 4) {
        EXPECT_EQ(lines[0], "Checking FW file: " + sources.ProgramFolder + "broken.bin");
        EXPECT_EQ(lines[1], "File is not valid");
    } else {
        EXPECT_EQ(lines.size(), 2u);
    }
}

TEST_F(ChooseFirmware, AnAttachedContainerIsExtractedToOneTemporaryFile) {
    const TBytes image = BuildSecureImage();
    ASSERT_TRUE(AppendContainer(sources.ExecutablePath, image, 1, 2, "Veyra 5090 F"));
    const TFirmwareChoice c = ChooseFirmwareFile(TParams(std::vector<std::string>{}), sources);
    EXPECT_EQ(NewLines(), std::vector<std::string>{"No firmware file found, using attached file."});
    EXPECT_EQ(c.FileName, c.TempFileName);
    // rfind with a start of 0 checks that the temporary name begins with the temporary folder.
    EXPECT_EQ(c.TempFileName.rfind(sources.TempFolder, 0), 0u);
    EXPECT_EQ(ReadBytesFromFile(c.FileName), image);
    EXPECT_EQ(c.FirmwareName, "Veyra 5090 F");
    EXPECT_EQ(c.EscapeMode, 2);
    EXPECT_EQ(TempFiles(), 1u);
}

// Appended twice by hand or by an older tool: the first, older image is
// taken, and the log says that there were more and which one the run uses.
TEST_F(ChooseFirmware, OfTwoAttachedContainersTheFirstIsUsedAndTheLogSaysSo) {
    const TBytes older = BuildSecureImage();
    TSecureImageSpec spec;
    spec.VersionMinor = 0x20;
    const TBytes newer = BuildSecureImage(spec);
    TBytes exe = WithContainer(70000, 1, 61568, Record(0, "Veyra 5100 F"), older);
    // Rounds the size up to a multiple of 16 and adds one zero block, so the second marker lands
    // on the grid: a size of 100 becomes 112, then 128.
    exe.resize((exe.size() + 15) / 16 * 16 + 16, 0);
    const TBytes second = WithContainer(0, 1, 61568, Record(0, "Veyra 5100 F new"), newer);
    exe.insert(exe.end(), second.begin(), second.end());
    WriteBytesToFile(sources.ExecutablePath, exe);
    const TFirmwareChoice c = ChooseFirmwareFile(TParams(std::vector<std::string>{}), sources);
    EXPECT_EQ(ReadBytesFromFile(c.FileName), older);
    EXPECT_EQ(c.FirmwareName, "Veyra 5100 F");
    EXPECT_EQ(NewLines(),
              (std::vector<std::string>{
                  "No firmware file found, using attached file.",
                  "More than one attached firmware found (2), using the first one: Veyra 5100 F"}));
}

TEST_F(ChooseFirmware, WithoutAUsableContainerTheBuiltInImageIsUsed) {
    const TBytes image = BuildSecureImage();
    // A length that passes the test but runs past the end by the record's size.
    TBytes exe = WithContainer(16, 1, 61568 + 40, Record(0, "cut"), image);
    WriteBytesToFile(sources.ExecutablePath, exe);
    const TFirmwareChoice c = ChooseFirmwareFile(TParams(std::vector<std::string>{}), sources);
    EXPECT_EQ(NewLines(),
              (std::vector<std::string>{"No firmware file found, using attached file.",
                                        "No attached firmware file found, using internal file."}));
    // The built-in image, minor 0x42, is written to one temporary file and reported with mode 255,
    // as a container without a record would be.
    EXPECT_EQ(ReadBytesFromFile(c.FileName), BuildSecureImage(BuiltInSpec()));
    EXPECT_EQ(c.FileName, c.TempFileName);
    EXPECT_EQ(c.EscapeMode, 255);
    EXPECT_EQ(TempFiles(), 1u);
}

TEST_F(ChooseFirmware, NoTemporaryFolderGivesNoImageAndNoCrash) {
    // With the temporary folder missing, neither an attached nor a built-in image can be written
    // out, so both names stay empty.
    sources.TempFolder = temp.File("missing") + "/";
    const TFirmwareChoice c = ChooseFirmwareFile(TParams(std::vector<std::string>{}), sources);
    EXPECT_EQ(c.FileName, "");
    EXPECT_EQ(c.TempFileName, "");
}

// Folder names outside Windows' ANSI code page ("Prüfstand-Ω"): the image in
// the program's folder is found, logged and loaded, and the built-in image
// lands in a temporary folder of such a name. Names are UTF-8 throughout.
TEST_F(ChooseFirmware, FolderNamesOutsideTheAnsiCodePage) {
    // Split in two so that the hex escape stops before "f", which is a hex digit and would
    // otherwise be read into it.
    const std::string name = "Pr\xC3\xBC"
                             "fstand-\xCE\xA9";
    const std::string folder = program.File(name);
    ASSERT_TRUE(fs::create_directory(platform::PathFromUtf8(folder)));
    sources.ProgramFolder = folder + "/";
    const std::string image = sources.ProgramFolder + "Bild-\xC3\xA4.bin";
    {
        // Opened through OpenFile with the UTF-8 name; the block closes the file before the search
        // reads it.
        platform::TFile out(platform::OpenFile(image, "wb"));
        ASSERT_TRUE(out);
        const TBytes bytes = BuildSecureImage();
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out.get()), bytes.size());
    }
    TFirmwareChoice c = ChooseFirmwareFile(TParams(std::vector<std::string>{}), sources);
    EXPECT_EQ(c.FileName, image);
    EXPECT_EQ(NewLines(),
              (std::vector<std::string>{"Checking FW file: " + image, "FW file is valid"}));
    TFirmware firmware;
    EXPECT_TRUE(firmware.LoadFromFile(c.FileName) && firmware.Validate());

    const std::string tempFolder = temp.File("Temp-\xC3\xBC-\xCE\xA9");
    ASSERT_TRUE(fs::create_directory(platform::PathFromUtf8(tempFolder)));
    sources.TempFolder = tempFolder + "/";
    // With the folder image gone and no container in the executable, the run falls back to the
    // built-in image, written into the temporary folder with the UTF-8 name.
    ASSERT_TRUE(fs::remove(platform::PathFromUtf8(image)));
    c = ChooseFirmwareFile(TParams(std::vector<std::string>{}), sources);
    EXPECT_EQ(c.TempFileName.rfind(sources.TempFolder, 0), 0u) << c.TempFileName;
    EXPECT_TRUE(fs::is_regular_file(platform::PathFromUtf8(c.TempFileName)));
    EXPECT_TRUE(firmware.LoadFromFile(c.FileName) && firmware.Validate());
}

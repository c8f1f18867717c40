/*
 * Tests the download engine end to end against the scripted service and the fixture's simulated
 * clock. Each test scripts what its devices must receive, runs an update from a reader or from an
 * update-mode device, and checks the exit code, the logged lines, the reported progress and the
 * clock's time. Parameterized suites cover how the boot loader version sets the page count, how
 * identification is repeated, the 60 s wait for the update-mode device across a wrap of the tick
 * counter, and how the returning reader is told apart from other readers.
 */
#include <algorithm>
#include <numeric>

#include "DownloadFixture.h"
#include "tests/common/ProgramState.h"
#include "tests/common/TestImages.h"

namespace {

// Counts exact matches only; a line carrying extra text is not counted.
int Count(const std::vector<std::string>& Lines, const std::string& Line) {
    return static_cast<int>(std::count(Lines.begin(), Lines.end(), Line));
}

// Puts Times copies of Lines end to end; a Times of zero gives an empty vector.
std::vector<std::string> Repeat(const std::vector<std::string>& Lines, int Times) {
    std::vector<std::string> all;
    for (int i = 0; i < Times; ++i)
        all.insert(all.end(), Lines.begin(), Lines.end());
    return all;
}

// Flattens the parts in order; used to build the expected log lines and progress values.
template <typename T> std::vector<T> Join(std::initializer_list<std::vector<T>> Parts) {
    std::vector<T> all;
    for (const auto& part : Parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An update-mode identification that is valid but not of record type 1: the
// boot loader gives no version.
TFakeAnswer VersionlessBootAnswer() {
    TFakeAnswer answer = BootAnswer(0, 0);
    // Byte 0 is the record type, so a 2 keeps the answer valid but without a version, which leaves
    // 0.0.
    answer.Data[0] = 2;
    return answer;
}

} // namespace

TEST_F(DownloadTest, WholeUpdateOfTheOnlyReader) {
    // Polls at 0, 500, 1000 find nothing; the one at 1500 finds the device.
    const TWholeUpdate update = ExpectWholeUpdate(service, image, ReaderA, DFU1, 5);
    TScriptedDevice& reader = update.Reader;
    TScriptedDevice& dfu = update.Device;
    TScriptedDevice& back = update.Back;

    // The flash's pauses block: no message may be processed between the start
    // and the final command.
    bool flashing = false;
    // Clock time at which the start command went out.
    uint64_t flashStart = 0;
    // The script's first step is the start command and its last is the final one, in the order
    // ExpectFlash queues them.
    dfu.Script.front().Then = [&] {
        flashing = true;
        flashStart = clock.Now;
    };
    // Saved copy of the detach-and-return hook, captured by value because the step's hook is
    // replaced next.
    auto last = dfu.Script.back().Then;
    dfu.Script.back().Then = [&, last] {
        // Cleared before the saved hook runs, since that hook detaches the device and schedules
        // the reader's return.
        flashing = false;
        last();
    };
    // Any message processed while flashing fails the test and reports the clock time.
    clock.OnMessages = [&] { EXPECT_FALSE(flashing) << "at " << clock.Now; };

    StartMonitor();
    int code = -1;
    EXPECT_TRUE(Run(ReaderA, code));
    EXPECT_EQ(code, 0);

    std::vector<std::string> pages;
    for (int p = 0; p < 448; ++p)
        pages.push_back("Page " + std::to_string(p) + ": OK");
    EXPECT_EQ(log,
              Join({{"Switching device to DFU mode", "Device connected", "Waiting for DFU device",
                     "Present devices: 1", "Present DFU devices: 0"},
                    Repeat({"no device present"}, 3),
                    {"  1: " + DFU1 + " - DFU", "", "DFU device found (1)", "Bootloader = V1.3",
                     "Updating Flash", "SCardTransmit (F0) succeeded", "Total pages: 448"},
                    pages,
                    {"SCardTransmit (FC) succeeded", "SCardTransmit (FF) succeeded",
                     "Flash successfully updated", "Waiting for card reader.",
                     "Card reader found: " + ReaderA, "Updating EEPROM",
                     "EEPROM successfully updated"}}));

    // Flash progress runs from 18 to 77, which is 60 values, each reported once because only
    // changes are reported.
    std::vector<int> flashProgress(77 - 18 + 1);
    std::iota(flashProgress.begin(), flashProgress.end(), 18);
    EXPECT_EQ(
        progress,
        Join({{0, 2, 5, 15, 16}, flashProgress, {79, 80, 90, 91, 92, 94, 95, 96, 98, 99, 100}}));

    // The device is found at 1500 ms, and a 5000 ms pause passes before the start command is sent.
    EXPECT_EQ(flashStart, 1500u + 5000u);
    // One 20 ms sleep after each of the 448 pages.
    EXPECT_EQ(clock.SleepsOf(20), 448);
    // The detached reader was disconnected, unpowered, like every device
    // after its step.
    EXPECT_EQ(reader.Exchanges.back(), "disconnect 2");
    EXPECT_EQ(dfu.Exchanges.back(), "disconnect 2");
    EXPECT_EQ(back.Exchanges.back(), "disconnect 2");
}

// The image is 1.05; a reader that comes back at 1.4 took no update, even
// though every step answered.
TEST_F(DownloadTest, AReaderBackAtAnotherVersionFailsAfterItsRecords) {
    // The failure message is checked in its language-1 text.
    const TLanguageGuard language;
    CurrentLanguage = 1;
    // A BackMinor of 4 gives V1.4 against the image's V1.5, so the run ends with code 13 once the
    // records are written.
    ExpectWholeUpdate(service, image, ReaderA, DFU1, 4);
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    EXPECT_EQ(code, 13);
    EXPECT_EQ(LogFrom("EEPROM successfully updated"),
              (std::vector<std::string>{"EEPROM successfully updated",
                                        "Firmware version after the update: V1.4 instead of "
                                        "V1.5. The new firmware did not take."}));
}

TEST_F(DownloadTest, ReaderAlreadyInUpdateModeWithAnOldBootLoaderGetsHalfTheFlash) {
    // A 1.2 boot loader limits the flash to 224 pages; the device is listed before the run starts,
    // so no switch takes place.
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 2);
    service.Attach(dfu);
    TScriptedDevice& back = service.Device(ReaderA2);
    back.Serial = "SN1";
    back.FirmwareMinor = 5; // the image's version
    // 224 pages, and the CMAC's second half is 16 zero bytes.
    ExpectFlash(service, dfu, image, 224, &back, 800);
    ExpectRecords(back, StandardRecords());
    StartMonitor();

    int code = -1;
    EXPECT_TRUE(Run(DFU1, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"Device is already in DFU mode", "Bootloader = V1.2",
                                        "Updating Flash", "SCardTransmit (F0) succeeded",
                                        "Total pages: 224"}));
    EXPECT_TRUE(Logged("Card reader found: " + ReaderA2));
    // With no switch, progress starts at 15, the value a whole update reaches after its 0, 2 and
    // 5.
    EXPECT_EQ(progress.front(), 15);
    EXPECT_EQ(progress.back(), 100);
    // 224 pages, with one 20 ms sleep each.
    EXPECT_EQ(clock.SleepsOf(20), 224);
}

// One boot loader version together with the page count it must yield.
struct TPageCountRow {
    uint8_t Major;
    uint8_t Minor;
    int Pages;
};

// Names each case by its version in the test output.
void PrintTo(const TPageCountRow& Row, std::ostream* Out) {
    *Out << int(Row.Major) << "." << int(Row.Minor);
}

class BootLoaderPages : public DownloadTest, public testing::WithParamInterface<TPageCountRow> {};

TEST_P(BootLoaderPages, DecideHowMuchFlashIsWritten) {
    const TPageCountRow row = GetParam();
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, row.Major, row.Minor);
    service.Attach(dfu);
    // Only the start command and the first page are scripted; the page's 6A 82 ends the run with
    // code 7 once the page count has been logged.
    dfu.ExpectTransmit(StartAPDU(), Answer("90 00"));
    dfu.ExpectTransmit(PageAPDU(image, 0), Answer("6A 82"));
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Run(DFU1, code));
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(Logged("Total pages: " + std::to_string(row.Pages)));
}

// Versions 1.0 and 1.2 get 224 pages; versions 1.3 and 2.0 get 448.
INSTANTIATE_TEST_SUITE_P(Versions, BootLoaderPages,
                         testing::Values(TPageCountRow{1, 0, 224}, TPageCountRow{1, 2, 224},
                                         TPageCountRow{1, 3, 448}, TPageCountRow{2, 0, 448}));

// One identification case: Identifications is the number of E0 FE exchanges, and Time is the clock
// reading when the run ends.
struct TBootRoundsRow {
    const char* Name;
    std::vector<TFakeAnswer> Answers; // of the identifications, in turn
    std::vector<std::string> Lines;   // logged between the first line and the flash
    bool Flashes;
    int Code;
    int Identifications;
    uint64_t Time;
};

void PrintTo(const TBootRoundsRow& Row, std::ostream* Out) {
    *Out << Row.Name;
}

class BootLoaderRounds : public DownloadTest, public testing::WithParamInterface<TBootRoundsRow> {};

TEST_P(BootLoaderRounds, AskAgainEverySecondWhileNoVersionIsKnown) {
    const TBootRoundsRow& row = GetParam();
    TScriptedDevice& dfu = service.Device(DFU1);
    dfu.BootAnswers.assign(row.Answers.begin(), row.Answers.end());
    service.Attach(dfu);
    // A refused start command ends a run that reaches the flash with code 7, so only the
    // identification rounds are measured.
    if (row.Flashes)
        dfu.ExpectTransmit(StartAPDU(), Answer("6A 82"));
    StartMonitor();

    int code = -1;
    EXPECT_FALSE(Run(DFU1, code));
    EXPECT_EQ(code, row.Code);
    std::vector<std::string> expected = {"Device is already in DFU mode"};
    expected.insert(expected.end(), row.Lines.begin(), row.Lines.end());
    if (row.Flashes)
        expected.insert(expected.end(),
                        {"Updating Flash", "SCardTransmit (F0) failed with SW12=6A82"});
    EXPECT_EQ(log, expected);
    // E0 FE 00 00 00 is the identification command, so counting it checks the number of rounds.
    EXPECT_EQ(Count(dfu.Exchanges, "transmit E0 FE 00 00 00"), row.Identifications);
    // Rounds are one second apart, so n identifications end at (n - 1) × 1000 ms: 4 give 3000 and
    // 2 give 1000.
    EXPECT_EQ(clock.Now, row.Time);
}

// An answer of 18 zero bytes is not valid: four askings, no flash, code 12; a version on the
// second asking stops the rounds at 1000 ms.
INSTANTIATE_TEST_SUITE_P(Answers, BootLoaderRounds,
                         testing::Values(
                             // Three rounds a second apart, a fourth line, then the valid answer
                             // lets the flash begin.
                             TBootRoundsRow{"Versionless",
                                            {VersionlessBootAnswer()},
                                            Repeat({"Bootloader = V0.0"}, 4),
                                            true,
                                            7,
                                            4,
                                            3000},
                             TBootRoundsRow{"Invalid",
                                            {{0, TBytes(18, 0x00)}},
                                            Repeat({"Bootloader = V0.0"}, 4),
                                            false,
                                            12,
                                            4,
                                            3000},
                             TBootRoundsRow{"VersionOnSecondAsking",
                                            {VersionlessBootAnswer(), BootAnswer(1, 3)},
                                            {"Bootloader = V0.0", "Bootloader = V1.3"},
                                            true,
                                            7,
                                            2,
                                            1000}),
                         [](const testing::TestParamInfo<TBootRoundsRow>& Info) {
                             // The row's Name becomes the test's suffix.
                             return Info.param.Name;
                         });

TEST_F(DownloadTest, MissingPartsAndUnsuitableImagesEndBeforeAnythingIsSent) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    StartMonitor();
    // Number of exchanges after the monitor's identification; none of the rows below may add to
    // it.
    const size_t identified = reader.Exchanges.size();
    const std::shared_ptr<TPCSCReader> r = Find(ReaderA);
    TFirmware dfuLayout;
    dfuLayout.Data = BuildDfuImage();
    ASSERT_TRUE(dfuLayout.Validate());
    TFirmware cut = image; // claims the secure layout but lacks most pages
    // 1000 bytes cannot hold 448 pages of 128 bytes.
    cut.Data.resize(1000);

    // A missing monitor, reader or image ends with code 10; an image in the wrong layout or cut
    // short ends with code 3.
    const struct {
        const char* What;
        TPCSC* Monitor;
        std::shared_ptr<TPCSCReader> Reader;
        TFirmware* Image;
        int Code;
    } rows[] = {
        {"no monitor", nullptr, r, &image, 10},
        {"no reader", monitor.get(), nullptr, &image, 10},
        {"no image", monitor.get(), r, nullptr, 10},
        {"DFU layout", monitor.get(), r, &dfuLayout, 3},
        {"incomplete image", monitor.get(), r, &cut, 3},
    };
    for (const auto& row : rows) {
        // A fresh engine for each row, with its callbacks recording into the fixture's progress
        // and log.
        TDownload download(row.Monitor, row.Reader, row.Image, &clock);
        download.OnProgress = [this](int Percent) { progress.push_back(Percent); };
        download.Log = [this](const std::string& Text) { log.push_back(Text); };
        int code = -1;
        EXPECT_FALSE(download.Execute(code)) << row.What;
        EXPECT_EQ(code, row.Code) << row.What;
    }
    // No row sent anything, logged anything or reported any progress.
    EXPECT_EQ(reader.Exchanges.size(), identified);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(log.empty());

    // The retry hands over the reader found again.
    TDownload retry(monitor.get(), nullptr, &dfuLayout, &clock);
    int code = -1;
    // This Execute takes the reader that was found again and stores it in Reader, even though the
    // image still fails with code 3.
    EXPECT_FALSE(retry.Execute(r, code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(retry.Reader, r);
}

TEST_F(DownloadTest, ProgressIsClampedAndReportedOnlyWhenItChanges) {
    // An engine with no reader, used here only for its progress reporting.
    auto engine = Engine(nullptr);
    for (int value : {-5, 0, 0, 40, 40, 150, 100, 99})
        engine->SetProgress(value);
    // -5 is clamped to 0 and 150 to 100; the repeated 0, 40 and 100 are dropped.
    EXPECT_EQ(progress, (std::vector<int>{0, 40, 100, 99}));
    EXPECT_EQ(engine->Progress, 99);
}

TEST_F(DownloadTest, ARefusedDirectConnectionEndsTheSwitch) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    reader.ConnectResults[3] = {0, 0x8010000B}; // identification gets through
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    // Code 5 with progress still at 0: the refused direct connection ends the run before any
    // detach escape is sent.
    EXPECT_EQ(code, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"Switching device to DFU mode",
                                             "ScardConnect(SCARD_SHARE_DIRECT) failed"}));
    EXPECT_EQ(progress, (std::vector<int>{0}));
}

TEST_F(DownloadTest, BothDetachEscapesRefusedEndTheSwitch) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    // The long escape is refused first, and then the single-byte 0x09 fallback is refused too.
    reader.ExpectEscape(DetachEscape(), Failure(0x80100016));
    reader.ExpectEscape({0x09}, Failure(0x80100016));
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    // Code 6, with progress stopped at 2, and the reader is still disconnected afterward.
    EXPECT_EQ(code, 6);
    EXPECT_EQ(log, (std::vector<std::string>{"Switching device to DFU mode", "Device connected",
                                             "ScardControl(READER_DFU_DETACH) failed"}));
    EXPECT_EQ(progress, (std::vector<int>{0, 2}));
    EXPECT_EQ(reader.Exchanges.back(), "disconnect 2");
}

TEST_F(DownloadTest, TheSingleByteDetachStandsInForTheLongOne) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    reader.ExpectEscape(DetachEscape(), Failure(0x80100016));
    // The fallback escape detaches the reader, and the device appears 700 ms later.
    reader.ExpectEscape({0x09}, Answer("")).Then = [&] {
        service.Detach(reader);
        service.Schedule(clock.Now + 700, [&] { service.Attach(dfu); });
    };
    dfu.ConnectResults[2] = {0, 0x8010000B}; // the flash's connection is refused
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    EXPECT_EQ(code, 5);
    // The refused long escape is not logged, because the fallback got through.
    EXPECT_FALSE(Logged("ScardControl(READER_DFU_DETACH) failed"));
    EXPECT_TRUE(Logged("DFU device found (1)"));
    EXPECT_EQ(log.back(), "ScardConnect(SCARD_SHARE_SHARED) faild");
    // Progress reached 15, so the switch completed before the flash's refused connection ended the
    // run with code 5.
    EXPECT_EQ(progress, (std::vector<int>{0, 2, 5, 15}));
}

class DFUWaitAcrossTheWrap : public DownloadTest, public testing::WithParamInterface<uint32_t> {};

// Rule 1 needs the only reader listed; a second device plugged in meanwhile
// keeps every rule from taking the update-mode device.
TEST_P(DFUWaitAcrossTheWrap, ASecondDevicePluggedInMeanwhileEndsInATimeout) {
    // A tick base of 7 stays clear of the wrap; the other two make the counter wrap 30 s into the
    // wait or on its first tick, and the wait must still last 60 s.
    clock.TickBase = GetParam();
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    TScriptedDevice& other = service.Device(ReaderB);
    ExpectDetach(service, reader, dfu, 1200);
    // ReaderB is attached at 1000 ms, before the device at 1200 ms, so every later poll lists
    // both.
    service.Schedule(1000, [&] { service.Attach(other); });
    StartMonitor();

    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    EXPECT_EQ(code, 11);
    EXPECT_EQ(log.back(), "DFU device not found. Timeout.");
    // The timeout comes after 60000 ms of polling from the start.
    EXPECT_EQ(clock.Now, 60000u);
    // 120 polls, one every 500 ms: two find nothing, one finds ReaderB
    // alone, 117 find both.
    EXPECT_EQ(Count(log, "no device present"), 2);
    EXPECT_EQ(Count(log, "  1: " + ReaderB + " - NOM"), 118);
    EXPECT_EQ(Count(log, "  2: " + DFU1 + " - DFU"), 117);
}

INSTANTIATE_TEST_SUITE_P(TickStarts, DFUWaitAcrossTheWrap,
                         testing::Values(7u, TicksModulus - 30000, TicksModulus - 1));

TEST_F(DownloadTest, WithTwoReadersTheFirstNewUpdateModeDeviceIsTaken) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    // ReaderB stays listed throughout, so the update-mode device is second on each list.
    AttachReader(service, ReaderB, "SN2");
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    ExpectDetach(service, reader, dfu, 1200);
    // Refusing the flash's connection ends the run once the device has been chosen, which leaves
    // the wait's log to check.
    dfu.ConnectResults[2] = {0, 0x8010000B};
    StartMonitor();

    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    EXPECT_EQ(code, 5);
    const std::vector<std::string> before = {"  1: " + ReaderB + " - NOM", ""};
    // Three polls list only ReaderB before the poll at 1500 ms finds DFU1.
    EXPECT_EQ(
        LogFrom("Waiting for DFU device"),
        Join({{"Waiting for DFU device", "Present devices: 2", "Present DFU devices: 0"},
              Repeat(before, 3),
              {"  1: " + ReaderB + " - NOM", "  2: " + DFU1 + " - DFU", "", "DFU device found (2)",
               "Bootloader = V1.3", "Updating Flash", "ScardConnect(SCARD_SHARE_SHARED) faild"}}));
}

TEST_F(DownloadTest, AnUpdateModeDeviceListedBeforeTheRunIsNotTaken) {
    // DFU0 is listed before the run and is counted among the present update-mode devices.
    TScriptedDevice& old = UpdateModeDevice(service, DFU0, 1, 3);
    service.Attach(old);
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    ExpectDetach(service, reader, dfu, 1200);
    dfu.ConnectResults[2] = {0, 0x8010000B};
    StartMonitor();

    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    EXPECT_EQ(code, 5);
    const std::vector<std::string> before = {"  1: " + DFU0 + " - DFU", ""};
    EXPECT_EQ(
        LogFrom("Waiting for DFU device"),
        Join({{"Waiting for DFU device", "Present devices: 2", "Present DFU devices: 1"},
              Repeat(before, 3),
              {"  1: " + DFU0 + " - DFU", "  2: " + DFU1 + " - DFU", "", "DFU device found (3)",
               "Bootloader = V1.3", "Updating Flash", "ScardConnect(SCARD_SHARE_SHARED) faild"}}));
    // The old device was only identified; the refused flash was the new one's.
    EXPECT_EQ(Count(old.Exchanges, "connect 2"), 1);
    EXPECT_EQ(Count(dfu.Exchanges, "connect 2"), 2);
}

TEST_F(DownloadTest, AnUpdateModeDeviceThatVanishesDuringThePauseEndsTheRun) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    ExpectDetach(service, reader, dfu, 1200);
    // Found at 1500; a handler running during the pause drops it from the
    // monitor, as a refresh of the window would.
    clock.OnMessages = [&] {
        // After 1500 ms, once the device has been found, every processed message removes it from
        // the monitor.
        if (clock.Now > 1500)
            monitor->RemoveReader(monitor->FindReader(DFU1));
    };
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Run(ReaderA, code));
    EXPECT_EQ(code, 11);
    EXPECT_EQ(log.back(), "DFU device not found.");
    // 1500 ms to find the device plus the 5000 ms pause: the engine looks the device up again
    // after the pause and ends with code 11.
    EXPECT_EQ(clock.Now, 6500u);
}

// The update-mode device is unplugged halfway through the flash, and a
// handler of the engine's progress refreshes the monitor, which drops it:
// the engine still holds the device it found after the switch and ends with
// the flash's failure, not in freed memory.
TEST_F(DownloadTest, ARefreshThatDropsTheDeviceMidFlashEndsTheFlashWithItsFailure) {
    const TWholeUpdate update = ExpectWholeUpdate(service, image, ReaderA, DFU1, 5);
    StartMonitor();
    // Started from the reader directly, so the test can hook OnProgress on this engine.
    auto engine = Engine(Find(ReaderA));
    bool dropped = false;
    engine->OnProgress = [&](int Percent) {
        // 40 falls inside the flash's 18 to 77, so the drop happens between pages, and it happens
        // only once.
        if (Percent < 40 || dropped)
            return;
        service.Detach(update.Device);
        monitor->Refresh(true);
        // Confirms that the refresh really removed the device from the monitor.
        dropped = Find(DFU1) == nullptr;
        // Cleared so that neither the unplugged device nor the reader that is never listed expects
        // anything more.
        update.Device.Script.clear();
        update.Back.Script.clear(); // never listed
    };
    int code = -1;
    EXPECT_FALSE(engine->Execute(code));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(log.back().starts_with("Page ")) << log.back();
    // The failing page's log line carries the transmit error, and the run ends with code 7.
    EXPECT_TRUE(log.back().ends_with("SCardTransmit (F1) failed with 80100017")) << log.back();
    // The device the engine held is still disconnected at the end.
    EXPECT_EQ(update.Device.Exchanges.back(), "disconnect 2");
}

// One rule case: the serials of the updated reader and of ReaderB, the name and serial the
// returning reader shows, and which reader must be found.
struct TCardReaderRow {
    const char* Name;
    std::string TargetSerial;
    std::string OtherSerial;
    std::string ReturnName;
    std::string ReturnSerial;
    bool AnotherNewReader; // ReaderC shows up just before the returning one
    std::string Found;     // empty: the wait times out
    uint32_t TickBase;
};

void PrintTo(const TCardReaderRow& Row, std::ostream* Out) {
    *Out << Row.Name;
}

class CardReaderRules : public DownloadTest, public testing::WithParamInterface<TCardReaderRow> {};

// Two readers at the start: the one updated and ReaderB.
TEST_P(CardReaderRules, TellTheReturningReaderFromTheOthers) {
    const TCardReaderRow& row = GetParam();
    clock.TickBase = row.TickBase;
    TScriptedDevice& reader = AttachReader(service, ReaderA, row.TargetSerial);
    TScriptedDevice& readerB = AttachReader(service, ReaderB, row.OtherSerial);
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    TScriptedDevice& returning = service.Device(row.ReturnName);
    returning.Serial = row.ReturnSerial;
    returning.FirmwareMinor = 5; // the image's version
    TScriptedDevice& readerC = service.Device(ReaderC);
    readerC.Serial = "SN7";
    ExpectDetach(service, reader, dfu, 1200);
    // No Returning is passed, because the test schedules the return itself once the flash is done.
    ExpectFlash(service, dfu, image, 448, nullptr, 0);
    uint64_t flashEnd = 0;
    auto last = dfu.Script.back().Then;
    dfu.Script.back().Then = [&, last] {
        last();
        flashEnd = clock.Now;
        // 1700 ms after the final command, ReaderC is attached when the row asks for it, just
        // before the returning reader.
        service.Schedule(clock.Now + 1700, [&] {
            if (row.AnotherNewReader)
                service.Attach(readerC);
            service.Attach(returning);
        });
    };
    // Records are scripted only on the reader that must be found.
    if (row.Found == ReaderB)
        ExpectRecords(readerB, StandardRecords());
    else if (!row.Found.empty())
        ExpectRecords(returning, StandardRecords());
    StartMonitor();

    int code = -1;
    EXPECT_EQ(Run(ReaderA, code), !row.Found.empty());
    if (row.Found.empty()) {
        EXPECT_EQ(code, 11);
        EXPECT_EQ(log.back(), "Card reader not found. Timeout.");
        // The 60 s wait is timed from the final command.
        EXPECT_EQ(clock.Now - flashEnd, 60000u);
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(Logged("Card reader found: " + row.Found));
    }
}

// Most cases start at tick base 7; NothingMatches places the wrap 30 s after the flash ends at
// 1500 + 5000 + 448 × 20 ms.
INSTANTIATE_TEST_SUITE_P(
    Returns, CardReaderRules,
    testing::Values(
        TCardReaderRow{"OnlyNewName", "SN1", "SN2", ReaderA2, "SN1", false, ReaderA2, 7},
        // The only new name, but another device: it never gets the records.
        TCardReaderRow{"OnlyNewNameWithAnotherSerial", "SN1", "SN2", ReaderA2, "SN9", false, "", 7},
        TCardReaderRow{"SerialAmongNewNames", "SN1", "SN2", ReaderA2, "SN1", true, ReaderA2, 7},
        // Under the old name but without a serial number: it may be any
        // reader of the model; the wait goes on until the flashed one is back.
        TCardReaderRow{"OldNameWithoutASerial", "SN1", "SN2", ReaderA, "", true, "", 7},
        // Another reader of the model given the old name by the service.
        TCardReaderRow{"OldNameWithAnotherSerial", "SN1", "SN2", ReaderA, "SN8", true, "", 7},
        // An empty serial number matches no other reader's empty one: the
        // wait goes on until the reader itself is back.
        TCardReaderRow{"EmptySerialsDoNotMatch", "", "", ReaderA, "", false, ReaderA, 7},
        // A reader without a serial number is not given back by one that has one.
        TCardReaderRow{"SerialOfANewcomer", "", "", ReaderA, "SN8", false, "", 7},
        // The counter wraps 30 s into the wait, which still lasts 60 s.
        TCardReaderRow{"NothingMatches", "SN1", "SN2", ReaderA2, "SN9", true, "",
                       TicksModulus - (1500 + 5000 + 448 * 20) - 30000}),
    [](const testing::TestParamInfo<TCardReaderRow>& Info) { return Info.param.Name; });

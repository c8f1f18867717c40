/*
 * Tests the engine's EEPROM step: the walk that splits an image's configuration area into records,
 * and UpdateEEPROM sending each record as an A2 escape. Each fixture case attaches a scripted
 * device, scripts the escapes it should receive and starts the monitor. It then compares the
 * device's exchanges after identification with the expected list, alongside the progress values,
 * the log lines and the returned code. The failing cases expect code 5 for a refused connection,
 * and code 9 for a refused record or a device in update mode.
 */
#include "DownloadFixture.h"

namespace {

const std::string Keyboard = "Talvenix iPassmere Keyboard 00 00";

// Returns the lines from index Skip on. The tests use it to drop the exchanges the monitor's
// identification already produced; Skip must not exceed the size.
std::vector<std::string> After(const std::vector<std::string>& Lines, size_t Skip) {
    return {Lines.begin() + static_cast<std::ptrdiff_t>(Skip), Lines.end()};
}

// Builds the expected exchange text for each record: "escape A2 " followed by its bytes in hex.
// With SkipType6, records whose byte 7 is 6 are left out, the same way ExpectRecords is told to
// omit them.
std::vector<std::string> RecordEscapes(const std::vector<TBytes>& Records, bool SkipType6) {
    std::vector<std::string> escapes;
    for (const TBytes& r : Records)
        if (!SkipType6 || r[7] != 6)
            escapes.push_back("escape A2 " + BytesHex(r));
    return escapes;
}

// A is taken by value and extended, so the caller's buffers stay unchanged and calls can nest.
TBytes Concat(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Eleven header bytes whose length field says Length, and nothing after them.
TBytes Header(uint16_t Length) {
    // The length goes little-endian into bytes 8 and 9: Length 11 gives 0x0B, 0x00. The 0x01
    // filler differs from both 0x00 and erased 0xFF.
    TBytes header(11, 0x01);
    header[8] = static_cast<uint8_t>(Length);
    header[9] = static_cast<uint8_t>(Length >> 8);
    return header;
}

} // namespace

// Each row lists the offsets the walk must report. In "header alone", r16 sits at 0, the 11-byte
// header at 16 and r20 at 16 + 11 = 27, so the walk yields {0, 16, 27}.
TEST(ConfigRecordWalk, StopsAtTheEndMarkOrAtARecordThatDoesNotFit) {
    const TBytes r16 = ConfigRecord(1, 16, 0x11);
    const TBytes r20 = ConfigRecord(6, 20, 0x22);
    TBytes tooLong = ConfigRecord(2, 30, 0x33);
    // Byte 8 holds the length's low byte. The record starts at 16 and only 30 bytes follow it, so
    // a length of 31 overruns and the walk keeps only r16.
    tooLong[8] = 31; // one byte more than is left
    const struct {
        const char* What;
        TBytes Eeprom;
        std::vector<size_t> Offsets;
    } rows[] = {
        {"records, then erased space", Concat(Concat(r16, r20), TBytes(40, 0xFF)), {0, 16}},
        {"first length 0000", Concat(TBytes(11, 0x00), r16), {}},
        {"past the end", Concat(r16, tooLong), {0}},
        {"ending exactly at the end", Concat(r16, r20), {0, 16}},
        {"header cut short", Concat(r16, TBytes(10, 0x00)), {0}},
        // A length below the header's would move the walk into the record's
        // own header and send the pieces as records.
        {"length 1", Concat(Concat(r16, Header(1)), r20), {0}},
        {"length 10", Concat(Concat(r16, Header(10)), r20), {0}},
        {"header alone", Concat(Concat(r16, Header(11)), r20), {0, 16, 27}},
        {"empty", {}, {}},
    };
    for (const auto& row : rows) {
        std::vector<size_t> offsets;
        for (const TConfigRecord& r : ConfigRecords(row.Eeprom))
            offsets.push_back(r.Offset);
        EXPECT_EQ(offsets, row.Offsets) << row.What;
    }
    // Checks the fields of the second record, not just its offset: ConfigRecord(6, 20, ...) must
    // come back as type 6 and length 20.
    const std::vector<TConfigRecord> records = ConfigRecords(Concat(r16, r20));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Type, 6);
    EXPECT_EQ(records[1].Length, 20);
}

TEST_F(DownloadTest, EEPROMWritesEveryRecordAsOneEscape) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    ExpectRecords(reader, StandardRecords());
    StartMonitor();
    // Counted after StartMonitor, so that After compares only what the engine itself exchanged.
    const size_t identified = reader.Exchanges.size();

    int code = -1;
    EXPECT_TRUE(Engine(Find(ReaderA))->UpdateEEPROM(90, 100, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"Updating EEPROM", "EEPROM successfully updated"}));
    // Seven records: steps of 10 / 8, halves rounded to even.
    EXPECT_EQ(progress, (std::vector<int>{90, 91, 92, 94, 95, 96, 98, 99, 100}));
    // The engine must use one connection for all records, sent in image order, and close it
    // afterwards.
    std::vector<std::string> expected = {"connect 3"};
    for (const std::string& e : RecordEscapes(StandardRecords(), false))
        expected.push_back(e);
    expected.push_back("disconnect 2");
    EXPECT_EQ(After(reader.Exchanges, identified), expected);
}

struct TOwnConfigurationRow {
    const char* Name;
    std::string Answer; // to A3 03
    // Drives both the device script and the expected exchanges, so the two agree on whether the
    // type-6 record is absent.
    bool SkipType6;
};

// Lets gtest print a row by its Name rather than by its raw bytes.
void PrintTo(const TOwnConfigurationRow& Row, std::ostream* Out) {
    *Out << Row.Name;
}

class OwnConfiguration : public DownloadTest,
                         public testing::WithParamInterface<TOwnConfigurationRow> {};

TEST_P(OwnConfiguration, DecidesWhetherTheKeyboardRecordIsSent) {
    const TOwnConfigurationRow& row = GetParam();
    TScriptedDevice& keyboard = AttachReader(service, Keyboard, "KB1");
    // Scripted before the records because the engine asks A3 03 first, on the same connection that
    // later carries them.
    keyboard.ExpectEscape({0xA3, 0x03}, Answer(row.Answer));
    ExpectRecords(keyboard, StandardRecords(), row.SkipType6);
    StartMonitor();
    const size_t identified = keyboard.Exchanges.size();

    int code = -1;
    EXPECT_TRUE(Engine(Find(Keyboard))->UpdateEEPROM(90, 100, code));
    EXPECT_EQ(code, 0);
    // A record left out still moves the progress on.
    EXPECT_EQ(progress, (std::vector<int>{90, 91, 92, 94, 95, 96, 98, 99, 100}));
    // The question's connection carries the records and is closed at the end.
    std::vector<std::string> expected = {"connect 3", "escape A3 03"};
    for (const std::string& e : RecordEscapes(StandardRecords(), row.SkipType6))
        expected.push_back(e);
    expected.push_back("disconnect 2");
    EXPECT_EQ(After(keyboard.Exchanges, identified), expected);
}

// The two answers differ only in their next-to-last byte. "Own" expects the type-6 record to be
// left out, and "Default" expects every record to be sent.
INSTANTIATE_TEST_SUITE_P(
    Answers, OwnConfiguration,
    testing::Values(
        TOwnConfigurationRow{"Own", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 15 57", true},
        TOwnConfigurationRow{"Default", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14 57",
                             false}),
    [](const testing::TestParamInfo<TOwnConfigurationRow>& Info) { return Info.param.Name; });

TEST_F(DownloadTest, EEPROMWithoutRecordsSucceedsWithoutConnecting) {
    // Eleven zero bytes give a first length of 0000, so the walk finds no records. The engine then
    // logs only its opening line, reports only 90 and exchanges nothing with the device.
    image = SecureImage(TBytes(11, 0x00));
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    StartMonitor();
    const size_t identified = reader.Exchanges.size();
    int code = -1;
    EXPECT_TRUE(Engine(Find(ReaderA))->UpdateEEPROM(90, 100, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"Updating EEPROM"}));
    EXPECT_EQ(progress, (std::vector<int>{90}));
    EXPECT_EQ(reader.Exchanges.size(), identified);
}

TEST_F(DownloadTest, EEPROMConnectionRefused) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    // Makes the connect that the device logs as "connect 3" fail with status 0x8010000B. The
    // engine must then end with code 5 and the connect's log line.
    reader.ConnectResults[3] = {0, 0x8010000B};
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Engine(Find(ReaderA))->UpdateEEPROM(90, 100, code));
    EXPECT_EQ(code, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"Updating EEPROM",
                                             "SCardConnect(SCARD_SHARE_DIRECT) failed"}));
    EXPECT_EQ(progress, (std::vector<int>{90}));
}

TEST_F(DownloadTest, EEPROMStopsAtTheFirstRefusedRecord) {
    TScriptedDevice& reader = AttachReader(service, ReaderA, "SN1");
    const std::vector<TBytes> records = StandardRecords();
    ExpectRecords(reader, {records[0], records[1]});
    // The third record's escape is answered with a failure. Progress stops at 94, and the
    // connection is still closed before UpdateEEPROM returns false with code 9.
    reader.ExpectEscape(Concat({0xA2}, records[2]), Failure(0x80100016));
    StartMonitor();
    int code = -1;
    EXPECT_FALSE(Engine(Find(ReaderA))->UpdateEEPROM(90, 100, code));
    EXPECT_EQ(code, 9);
    EXPECT_EQ(log.back(), "SCardControl(READER_CONFIG_WRITE) failed with 80100016");
    EXPECT_EQ(progress, (std::vector<int>{90, 91, 92, 94}));
    EXPECT_EQ(reader.Exchanges.back(), "disconnect 2");
}

// Nothing is sent to a device still in update mode, and the step must not
// pass its unchanged code on as if it had succeeded.
TEST_F(DownloadTest, EEPROMRefusesADeviceInUpdateMode) {
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    service.Attach(dfu);
    StartMonitor();
    const size_t identified = dfu.Exchanges.size();
    // Starts at 0 rather than -1, so a return of false that leaves the code untouched would fail
    // the check for 9.
    int code = 0;
    EXPECT_FALSE(Engine(Find(DFU1))->UpdateEEPROM(90, 100, code));
    EXPECT_EQ(code, 9);
    EXPECT_EQ(log, (std::vector<std::string>{"Updating EEPROM"}));
    EXPECT_EQ(dfu.Exchanges.size(), identified);
}

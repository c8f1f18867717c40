/*
 * Tests UpdateFlash against a scripted device in update mode: a start APDU, 448 page APDUs, a CMAC
 * APDU and a final APDU. The success case checks each page's offset, the progress values and one
 * 20-unit sleep per page. The parameterised failure cases script every APDU up to a failing step
 * and answer the rest with 90 00. They then check the returned code, the last log line and that
 * the device ended disconnected, or was never connected.
 */
#include "DownloadFixture.h"

namespace {

// Every APDU of a 448-page flash, in order: start, pages, CMAC, final.
std::vector<TBytes> FlashAPDUs(const TFirmware& Image) {
    // Index 0 is the start, 1 to 448 are the pages, 449 is the CMAC and 450 the final APDU;
    // TFlashFailureRow::Step uses these indices.
    std::vector<TBytes> all = {StartAPDU()};
    for (int p = 0; p < 448; ++p)
        all.push_back(PageAPDU(Image, p));
    all.push_back(CMACAPDU(Image, 448));
    all.push_back(FinalAPDU());
    return all;
}

} // namespace

TEST_F(DownloadTest, FlashSendsEveryPageAtItsOffsetAndTakesACMACAnswerOtherThan65xx) {
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    service.Attach(dfu);
    ExpectFlash(service, dfu, image, 448, nullptr, 0);
    // Slot 1 + 448 = 449 is the CMAC APDU. A 6A 80 answer must still count as success, since only
    // a 65xx answer means a CMAC error (see CMACRejected, code 8).
    dfu.Script[1 + 448].Answer = Answer("6A 80");
    StartMonitor();

    auto engine = Engine(Find(DFU1));
    int code = -1;
    EXPECT_TRUE(engine->UpdateFlash(15, 80, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Logged("SCardTransmit (FC) succeeded"));
    EXPECT_EQ(log.back(), "Flash successfully updated");

    // Takes the two offset bytes that follow "transmit E0 F1 " in each page exchange.
    std::vector<std::string> offsets;
    const std::string page = "transmit E0 F1 ";
    for (const std::string& e : dfu.Exchanges)
        if (e.compare(0, page.size(), page) == 0)
            offsets.push_back(e.substr(page.size(), 5));
    ASSERT_EQ(offsets.size(), 448u);
    // Offsets step by 0x80, that is 128 bytes per page, so page 447 sits at 447 * 128 = 57216 =
    // 0xDF80.
    EXPECT_EQ(offsets[0], "00 00");
    EXPECT_EQ(offsets[1], "00 80");
    EXPECT_EQ(offsets[2], "01 00");
    EXPECT_EQ(offsets[447], "DF 80");

    // 15 + 10 * 65 / 488 = 16.33 after connecting, 17.66 after the start.
    EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 3),
              (std::vector<int>{15, 16, 18}));
    EXPECT_EQ(progress.back(), 80);
    // One 20-unit pause per page, counted on the fake clock, so the test takes no real time.
    EXPECT_EQ(clock.SleepsOf(20), 448);
}

struct TFlashFailureRow {
    const char* Name;
    int Step; // -1 the connection, else the index into FlashAPDUs
    TFakeAnswer Answer;
    int Code;
    std::string Line;
};

void PrintTo(const TFlashFailureRow& Row, std::ostream* Out) {
    *Out << Row.Name;
}

class FlashFailures : public DownloadTest, public testing::WithParamInterface<TFlashFailureRow> {};

TEST_P(FlashFailures, EndWithTheirCodeAndLogLineAndLeaveTheDeviceDisconnected) {
    const TFlashFailureRow& row = GetParam();
    TScriptedDevice& dfu = UpdateModeDevice(service, DFU1, 1, 3);
    service.Attach(dfu);
    // With a negative step the connect logged as "connect 2" fails. No disconnect follows, so that
    // connect is the last exchange.
    if (row.Step < 0) {
        dfu.ConnectResults[2] = {0, row.Answer.Status};
    } else {
        const std::vector<TBytes> apdus = FlashAPDUs(image);
        // Every APDU before the failing step is answered 90 00 and the failing one gets the row's
        // answer; nothing after it is scripted.
        for (int i = 0; i <= row.Step; ++i)
            dfu.ExpectTransmit(apdus[i], i == row.Step ? row.Answer : Answer("90 00"));
    }
    StartMonitor();

    auto engine = Engine(Find(DFU1));
    int code = -1;
    EXPECT_FALSE(engine->UpdateFlash(15, 80, code));
    EXPECT_EQ(code, row.Code);
    EXPECT_EQ(log.back(), row.Line);
    EXPECT_EQ(dfu.Exchanges.back(), row.Step < 0 ? "connect 2" : "disconnect 2");
}

// Code 5 is a failed connection and code 8 a CMAC error; every other failing step gives code 7.
// Each log line is compared character for character.
INSTANTIATE_TEST_SUITE_P(
    Steps, FlashFailures,
    testing::Values(TFlashFailureRow{"Connect", -1, Failure(0x8010000B), 5,
                                     "ScardConnect(SCARD_SHARE_SHARED) faild"},
                    TFlashFailureRow{"StartRefused", 0, Failure(0x80100013), 7,
                                     "SCardTransmit (F0) failed with 80100013"},
                    TFlashFailureRow{"StartStatus", 0, Answer("6A 82"), 7,
                                     "SCardTransmit (F0) failed with SW12=6A82"},
                    TFlashFailureRow{"FirstPageRefused", 1, Failure(0x80100013), 7,
                                     "Page 0: SCardTransmit (F1) failed with 80100013"},
                    // One byte carries no status word: it reads as 0000.
                    TFlashFailureRow{"FirstPageOneByte", 1, Answer("90"), 7,
                                     "Page 0: SCardTransmit (F1) failed with SW12=0000"},
                    TFlashFailureRow{"LastPageStatus", 448, Answer("63 00"), 7,
                                     "Page 447: SCardTransmit (F1) failed with SW12=6300"},
                    TFlashFailureRow{"CMACRefused", 449, Failure(0x80100013), 7,
                                     "SCardTransmit (FC) failed with 80100013"},
                    TFlashFailureRow{"CMACRejected", 449, Answer("65 81"), 8, "CMAC error"},
                    TFlashFailureRow{"FinalRefused", 450, Failure(0x80100013), 7,
                                     "SCardTrasmit (FF) failed with 80100013"},
                    TFlashFailureRow{"FinalStatus", 450, Answer("6F 00"), 7,
                                     "SCardTransmit (FF) failed with SW12=6F00"}),
    [](const testing::TestParamInfo<TFlashFailureRow>& Info) { return Info.param.Name; });

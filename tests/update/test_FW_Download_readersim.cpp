// Whole updates against the reader simulator, through the real binding and
// monitor: the simulator is loaded as the program loads its PC/SC library,
// and the flash and records that reached the simulated device are compared
// with the image byte for byte.
//
// The engine runs on a clock that is real time sped up (TFastClock).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "UpdateScenario.h"
#include "tests/common/FastClock.h"
#include "tests/common/ReaderSimHarness.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"
#include "update/FW_Download.h"

namespace {

const std::string ReaderName = "KVX Veyra 5100 F 00 00";
const std::string DFUName = "KVX QDA7 DFU 00 00";

class DownloadReaderSimTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Opened()) << READERSIM_LIBRARY;
        UseImage(BuildImage({}));
    }

    // An image with the standard records and its own CMAC blocks and version.
    static TBytes BuildImage(const std::vector<TBytes>& Records) {
        TSecureImageSpec spec;
        spec.EepromRecords = JoinRecords(Records.empty() ? StandardRecords() : Records);
        spec.CMACBlock1 = TBytes(16, 0x5C);
        spec.CMACBlock2 = TBytes(16, 0xA3);
        spec.VersionMajor = 2;
        spec.VersionMinor = 0x07;
        return BuildSecureImage(spec);
    }

    void UseImage(const TBytes& Data) {
        WriteBytesToFile(ImageFile(), Data);
        image_.Data = Data;
        ASSERT_TRUE(image_.Validate());
    }

    std::string ImageFile() const { return dir_.File("image.bin"); }
    std::string FlashFile() const { return dir_.File("flash.bin"); }
    std::string RecordsFile() const { return dir_.File("records.bin"); }

    // The update-mode keys every device of these tests shares: the image's
    // CMAC is expected, and what is written lands in the test's files.
    // Strict: the device refuses what the protocol does not allow. The
    // engine's pauses between pages are sped up too, so only their order is
    // held to.
    std::string UpdateKeys(const std::string& Name) const {
        return R"("name": ")" + JsonText(Name) + R"(", "image": ")" + JsonText(ImageFile()) +
               R"(", "flash_file": ")" + JsonText(FlashFile()) +
               R"(", "strict": {"page_pause_ms": 0})";
    }

    // A reader with its update-mode device; More goes into the reader's
    // object, UpdateMore into its update object.
    std::string Reader(const std::string& More = "", const std::string& UpdateMore = "",
                       const std::string& Name = ReaderName,
                       const std::string& Serial = "SN1") const {
        return R"({"name": ")" + JsonText(Name) + R"(", "product_id": "5710", "serial": ")" +
               JsonText(Serial) + R"(", "firmware": "1.2",
                  "records_file": ")" +
               JsonText(RecordsFile()) + "\"" + More + R"(, "update": {)" + UpdateKeys(DFUName) +
               R"(, "appear_ms": 100, "return_ms": 150)" + UpdateMore + "}}";
    }

    // Loads the scenario (time starts now) and lets the monitor take its
    // first look.
    void Load(const std::string& Readers) {
        ASSERT_TRUE(sim_.Load(R"({"readers": [)" + Readers + "]}")) << sim_.LastError();
        monitor_ = std::make_unique<TPCSC>();
        ASSERT_TRUE(monitor_->Valid);
        monitor_->Refresh(true);
    }

    bool Run(const std::string& Name, int& Code) {
        std::shared_ptr<TPCSCReader> reader = monitor_->HoldReader(Name);
        EXPECT_NE(reader, nullptr) << Name;
        TDownload download(monitor_.get(), reader, &image_, &clock_);
        download.OnProgress = [this](int Percent) { progress_.push_back(Percent); };
        download.Log = [this](const std::string& Text) { log_.push_back(Text); };
        return download.Execute(Code);
    }

    bool Logged(const std::string& Line) const {
        return std::find(log_.begin(), log_.end(), Line) != log_.end();
    }
    std::string LogText() const {
        std::string text;
        for (const std::string& line : log_)
            text += line + "\n";
        return text;
    }

    // The flash the image gives a boot loader with this many pages; the rest
    // stays erased.
    TBytes ExpectedFlash(int Pages) const {
        TBytes flash(448 * 128, 0xFF);
        std::copy(image_.Data.begin(), image_.Data.begin() + Pages * 128, flash.begin());
        return flash;
    }
    static TBytes Records(bool SkipType6) {
        std::vector<TBytes> records;
        for (const TBytes& r : StandardRecords())
            if (!SkipType6 || r[7] != 6)
                records.push_back(r);
        return JoinRecords(records);
    }

    TTempDir dir_;
    TReaderSimHarness sim_{READERSIM_LIBRARY, true};
    TFirmware image_;
    TFastClock clock_;
    std::unique_ptr<TPCSC> monitor_;
    std::vector<int> progress_;
    std::vector<std::string> log_;
};

TEST_F(DownloadReaderSimTest, ReaderInNormalModeIsUpdated) {
    Load(Reader());
    int code = -1;
    ASSERT_TRUE(Run(ReaderName, code)) << LogText();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Logged("DFU device found (1)")) << LogText();
    EXPECT_TRUE(Logged("Bootloader = V1.3"));
    EXPECT_TRUE(Logged("Page 447: OK"));
    EXPECT_TRUE(Logged("Card reader found: " + ReaderName));
    EXPECT_EQ(log_.back(), "EEPROM successfully updated");
    ASSERT_GE(progress_.size(), 4u);
    EXPECT_EQ(std::vector<int>(progress_.begin(), progress_.begin() + 4),
              (std::vector<int>{0, 2, 5, 15}));
    EXPECT_EQ(progress_.back(), 100);

    EXPECT_EQ(ReadBytesFromFile(FlashFile()), ExpectedFlash(448));
    EXPECT_EQ(ReadBytesFromFile(RecordsFile()), Records(false));
    // The monitor saw the reader come back with the image's version.
    const TPCSCReader* back = monitor_->FindReader(ReaderName);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->IsDFU);
    EXPECT_EQ(back->FirmwareMajor, 2);
    EXPECT_EQ(back->FirmwareMinor, 7);
}

// A device found in update mode, with a boot loader that holds half the flash:
// 224 pages and the first CMAC block with zeros, which the simulated boot
// loader checks against the image.
TEST_F(DownloadReaderSimTest, ReaderAlreadyInUpdateMode) {
    Load(Reader(R"(, "mode": "update")", R"(, "bootloader": {"version": "1.2"})"));
    int code = -1;
    ASSERT_TRUE(Run(DFUName, code)) << LogText();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log_.front(), "Device is already in DFU mode");
    EXPECT_TRUE(Logged("Total pages: 224"));
    EXPECT_FALSE(Logged("Page 224: OK"));
    EXPECT_TRUE(Logged("Card reader found: " + ReaderName)) << LogText();
    EXPECT_EQ(progress_.front(), 15);
    EXPECT_EQ(progress_.back(), 100);
    EXPECT_EQ(ReadBytesFromFile(FlashFile()), ExpectedFlash(224));
    EXPECT_EQ(ReadBytesFromFile(RecordsFile()), Records(false));
}

// Beside another reader, a keyboard reader with its own configuration comes
// back under another name. Its named detach escape fails, so the engine's
// single-byte fallback switches it; its type-6 record is left out.
TEST_F(DownloadReaderSimTest, ReaderReturnsUnderAnotherName) {
    const std::string name = "KVX iPassmere Keyboard 00 00";
    const std::string returned = "KVX iPassmere Keyboard 01 00";
    Load(Reader(R"(, "config_query": "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 15 57",
                  "rules": [{"op": "control", "control": "escape",
                             "request": "09 51 44 41 37", "error": "SCARD_E_NOT_TRANSACTED"}])",
                R"(, "return_name": ")" + returned + "\"", name) +
         R"(, {"name": "Other Reader 00 00"})");
    int code = -1;
    ASSERT_TRUE(Run(name, code)) << LogText();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Logged("DFU device found (2)")) << LogText();
    EXPECT_TRUE(Logged("Card reader found: " + returned));
    EXPECT_FALSE(Logged("ScardControl(READER_DFU_DETACH) failed"));
    EXPECT_EQ(ReadBytesFromFile(FlashFile()), ExpectedFlash(448));
    EXPECT_EQ(ReadBytesFromFile(RecordsFile()), Records(true));
    EXPECT_EQ(monitor_->FindReader(name), nullptr);
    ASSERT_NE(monitor_->FindReader(returned), nullptr);
}

// A reader plugged in while the flashed one reboots. It is listed before the
// flashed reader returns, alone or as the only new name, yet it is not the
// reader that was flashed: it must get none of the configuration, and the
// flashed reader all of it. The intruder arrives 250 ms into the scenario:
// after the update-mode device was found (listed at 100 ms) and before the
// flashed reader returns (after at least 100 ms of settling, the flash, and
// 150 ms after the final command).
TEST_F(DownloadReaderSimTest, AReaderPluggedInMeanwhileGetsNoConfiguration) {
    const std::string returned = "KVX Veyra 5100 F 02 00";
    const std::string intruderRecords = dir_.File("intruder.bin");
    const std::string maker = R"("name": "KVX Veyra 5100 F 01 00", "product_id": "5710",
                                 "serial": "SN2")";
    const std::string stranger = R"("name": "Other Vendor Reader 00 00", "vendor_id": "076B")";
    const struct {
        const char* What;
        std::string Serial;
        std::string Intruder;
        std::string ReturnName;
    } cases[] = {
        {"the maker's reader with another serial number", "SN1", maker, ReaderName},
        {"the maker's reader, the flashed one back under a new name", "SN1", maker, returned},
        {"another vendor's reader without a serial number", "SN1", stranger, returned},
        {"another vendor's reader, the flashed one without a serial number", "", stranger,
         ReaderName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        log_.clear();
        std::remove(RecordsFile().c_str());
        std::remove(intruderRecords.c_str());
        Load(Reader("", R"(, "return_name": ")" + JsonText(c.ReturnName) + "\"", ReaderName,
                    c.Serial) +
             ", {" + c.Intruder + R"(, "attach_ms": 250, "records_file": ")" +
             JsonText(intruderRecords) + "\"}");
        int code = -1;
        EXPECT_TRUE(Run(ReaderName, code)) << LogText();
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(Logged("DFU device found (1)")) << LogText();
        EXPECT_TRUE(Logged("Card reader found: " + c.ReturnName)) << LogText();
        EXPECT_EQ(ReadBytesFromFile(RecordsFile()), Records(false));
        EXPECT_TRUE(ReadBytesFromFile(intruderRecords).empty());
    }
}

// Each step failing on the device, with the code and the line the engine
// ends with.
TEST_F(DownloadReaderSimTest, FailuresOfTheDeviceEndTheUpdate) {
    const struct {
        const char* What;
        std::string Readers;
        int Code;
        std::string LastLine;
    } cases[] = {
        {"both detach escapes refused",
         Reader(R"(, "rules": [{"op": "control", "control": "escape", "request": "09",
                                "error": "SCARD_E_NOT_TRANSACTED"}])"),
         6, "ScardControl(READER_DFU_DETACH) failed"},
        {"update-mode device never appears", Reader("", R"(, "appear_ms": null)"), 11,
         "DFU device not found. Timeout."},
        {"a second reader plugged in meanwhile",
         Reader() + R"(, {"name": "Late Reader 00 00", "attach_ms": 50})", 11,
         "DFU device not found. Timeout."},
        {"boot loader identifies invalidly",
         Reader("", R"(, "bootloader": {"length": 16, "sw": "6A 82"})"), 12, "Bootloader = V0.0"},
        {"boot loader does not answer",
         Reader("", R"(, "bootloader": {"error": "SCARD_E_NOT_TRANSACTED"})"), 12,
         "Bootloader = V0.0"},
        // The monitor's identification connects once before the engine
        // does: to the reader directly, to the update-mode device shared.
        {"connection to the reader refused",
         Reader(R"(, "rules": [{"op": "connect", "share": "direct", "after": 1,
                                "error": "SCARD_E_SHARING_VIOLATION"}])"),
         5, "ScardConnect(SCARD_SHARE_DIRECT) failed"},
        {"connection to the update-mode device refused",
         Reader(R"(, "rules": [{"op": "connect", "mode": "update", "after": 1,
                                "error": "SCARD_E_SHARING_VIOLATION"}])"),
         5, "ScardConnect(SCARD_SHARE_SHARED) faild"},
        {"start refused",
         Reader(R"(, "rules": [{"op": "transmit", "request": "E0 F0", "answer": "6A 81"}])"), 7,
         "SCardTransmit (F0) failed with SW12=6A81"},
        {"page refused",
         Reader(R"(, "rules": [{"op": "transmit", "mode": "update", "request": "E0 F1 01 80",
                                "answer": "6A 80"}])"),
         7, "Page 3: SCardTransmit (F1) failed with SW12=6A80"},
        {"CMAC not the image's", Reader("", R"(, "cmac": ")" + std::string(64, '0') + "\""), 8,
         "CMAC error"},
        {"final command fails", Reader(R"(, "rules": [{"op": "transmit", "request": "E0 FF",
                                "error": "SCARD_F_COMM_ERROR"}])"),
         7, "SCardTrasmit (FF) failed with 80100013"},
        {"reader never comes back", Reader("", R"(, "return_ms": null)"), 11,
         "Card reader not found. Timeout."},
        {"a record refused",
         Reader(R"(, "rules": [{"op": "control", "control": "escape", "request": "A2",
                                "after": 2, "error": "SCARD_E_NOT_TRANSACTED"}])"),
         9, "SCardControl(READER_CONFIG_WRITE) failed with 80100016"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        log_.clear();
        std::remove(RecordsFile().c_str());
        Load(c.Readers);
        int code = -1;
        EXPECT_FALSE(Run(ReaderName, code));
        EXPECT_EQ(code, c.Code);
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back(), c.LastLine) << LogText();
        if (c.Code == 9) {
            // The records before the refused one reached the device.
            const auto records = StandardRecords();
            EXPECT_EQ(ReadBytesFromFile(RecordsFile()), JoinRecords({records[0], records[1]}));
        }
    }
}

} // namespace

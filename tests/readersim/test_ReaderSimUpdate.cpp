// The update-mode device of the model: the switch into update mode, the boot
// loader's flash commands, the reboot into the new firmware and the
// configuration records. Time is given explicitly, so every delay is exact.
#include <gtest/gtest.h>

#include <string>

#include "SimCodes.h"
#include "SimDevice.h"
#include "SimScenario.h"
#include "SimTrace.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

using namespace readersim;

namespace {

const char kReader[] = "KVX Veyra 5100 F 00 00";
const char kDfu[] = "KVX QDA7 DFU 00 00";

TBytes Bytes(const std::string& hex) {
    TBytes bytes;
    EXPECT_TRUE(ParseHex(hex, bytes)) << hex;
    return bytes;
}

TBytes Text(const std::string& text) {
    return TBytes(text.begin(), text.end());
}

TDeviceConfig Device(const std::string& json) {
    TScenario s;
    std::string error;
    EXPECT_TRUE(ParseScenario(R"({"readers": [)" + json + "]}", s, error)) << error;
    return s.Devices.empty() ? TDeviceConfig{} : s.Devices[0];
}

// A reader whose update-mode device expects these CMAC blocks.
std::string Reader(const std::string& update, const std::string& more = "") {
    return std::string(R"({"name": ")") + kReader + R"(", "firmware": "1.2", "serial": "SN1")" +
           more + R"(, "update": {"name": ")" + kDfu + "\", " + update + "}}";
}

const std::string kCmac = std::string(32, 'C');

// Drives the model the way the front ends do: Advance before every call.
struct TDriver {
    TSimDevice Device;
    uint64_t Now = 0;

    uint32_t Control(const TBytes& In, TBytes& Out) {
        Device.Advance(Now);
        return Device.Control(kEscapeCode, In, Out, Now);
    }
    uint16_t Apdu(const TBytes& Apdu, const TLink& Link = {}) {
        Device.Advance(Now);
        TBytes out;
        EXPECT_EQ(Device.Transmit(Apdu, out, Now, Link), kSuccess);
        return out.size() == 2 ? static_cast<uint16_t>(out[0] << 8 | out[1]) : 0;
    }
    void At(uint64_t Ms) {
        Now = Ms;
        Device.Advance(Now);
    }
};

TBytes Page(int p, uint8_t fill) {
    TBytes apdu = {0xE0, 0xF1, static_cast<uint8_t>(p * 128 >> 8),
                   static_cast<uint8_t>(p * 128 & 0xFF), 0x80};
    apdu.insert(apdu.end(), 128, fill);
    return apdu;
}

TBytes Cmac(const TBytes& blocks) {
    TBytes apdu = Bytes("E0 FC 00 00 20");
    apdu.insert(apdu.end(), blocks.begin(), blocks.end());
    return apdu;
}

// Start, every page p filled with p's low byte, the CMAC.
void FlashPages(TDriver& d, int pages, const TBytes& cmac, uint16_t cmacSW = 0x9000) {
    ASSERT_EQ(d.Apdu(Bytes("E0 F0 00 00 00")), 0x9000);
    for (int p = 0; p < pages; ++p)
        ASSERT_EQ(d.Apdu(Page(p, static_cast<uint8_t>(p))), 0x9000) << "page " << p;
    ASSERT_EQ(d.Apdu(Cmac(cmac)), cmacSW);
}

TEST(ReaderSimUpdate, WholeCycleThroughBothModes) {
    TTempDir dir;
    const std::string flashFile = dir.File("flash.bin");
    TDriver d{TSimDevice(Device(Reader(R"("appear_ms": 300, "return_ms": 700,
        "return_name": "KVX Veyra 5100 F 01 00", "return_firmware": "1.5",
        "cmac": ")" + BytesHex(Text(kCmac)) +
                                       R"(", "flash_file": ")" + JsonText(flashFile) + "\"")))};
    d.At(0);
    ASSERT_TRUE(d.Device.Attached());
    EXPECT_EQ(d.Device.Name(), kReader);
    const uint64_t before = d.Device.Session();

    // The switch: gone at once, the update-mode device listed 300 ms later.
    d.At(100);
    TBytes out;
    EXPECT_EQ(d.Control(Text("\x09QDA7_DFU_SWITCH"), out), kSuccess);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(d.Device.Attached());
    d.At(399);
    EXPECT_FALSE(d.Device.Attached());
    d.At(400);
    ASSERT_TRUE(d.Device.Attached());
    EXPECT_EQ(d.Device.Mode(), TMode::Update);
    EXPECT_EQ(d.Device.Name(), kDfu);
    EXPECT_EQ(d.Device.VisibleSince(), 400u);
    EXPECT_GT(d.Device.Session(), before);
    // In update mode the reader's escapes are gone.
    EXPECT_EQ(d.Control(Bytes("12 01"), out), kNotTransacted);

    FlashPages(d, 448, Text(kCmac));
    d.At(1000);
    EXPECT_EQ(d.Apdu(Bytes("E0 FF 00 00 00")), 0x9000);
    EXPECT_FALSE(d.Device.Attached());
    d.At(1699);
    EXPECT_FALSE(d.Device.Attached());
    d.At(1700);
    ASSERT_TRUE(d.Device.Attached());
    EXPECT_EQ(d.Device.Mode(), TMode::Normal);
    EXPECT_EQ(d.Device.Name(), "KVX Veyra 5100 F 01 00");

    // The new firmware as the version query, the driver and the IFD version tell it.
    EXPECT_EQ(d.Control(Bytes("1E"), out), kSuccess);
    EXPECT_EQ(BytesHex(TBytes(out.begin(), out.begin() + 2)), "01 05");
    EXPECT_EQ(d.Device.Control(kDriverInfoCode, {}, out, d.Now), kSuccess);
    EXPECT_EQ(BytesHex(out), "00 00 00 00 01 00 01 05 00 00 00 00");
    EXPECT_EQ(d.Device.Attribute(kAttrIfdVersion, out, d.Now), kSuccess);
    EXPECT_EQ(BytesHex(out), "00 00 05 01");

    TBytes expected;
    for (int p = 0; p < 448; ++p)
        expected.insert(expected.end(), 128, static_cast<uint8_t>(p));
    EXPECT_EQ(d.Device.Flash(), expected);
    EXPECT_EQ(ReadBytesFromFile(flashFile), expected);

    // The single byte is the switch too, now under the new name.
    EXPECT_EQ(d.Control(Bytes("09"), out), kSuccess);
    EXPECT_FALSE(d.Device.Attached());
    d.At(2000);
    EXPECT_EQ(d.Device.Name(), kDfu);
}

// The boot loader's answers out of order or to malformed commands.
TEST(ReaderSimUpdate, BootLoaderRefusesWhatIsOutOfPlace) {
    const struct {
        const char* What;
        std::vector<std::string> Before; // sent first, each answered 90 00
        std::string Apdu;
        uint16_t SW;
    } cases[] = {
        {"page before start", {}, "E0 F1 00 00 80", 0x6985},
        {"CMAC before start", {}, "E0 FC 00 00 20", 0x6985},
        {"final before CMAC", {"E0 F0 00 00 00"}, "E0 FF 00 00 00", 0x6985},
        {"start with data", {}, "E0 F0 00 00 01 00", 0x6700},
        {"short page", {"E0 F0 00 00 00"}, "E0 F1 00 00 80 00", 0x6700},
        {"page off its boundary", {"E0 F0 00 00 00"}, "E0 F1 00 40 80", 0x6A86},
        {"page past the flash", {"E0 F0 00 00 00"}, "E0 F1 E0 00 80", 0x6A86},
        {"unknown instruction", {}, "E0 F5 00 00 00", 0x6D00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TDriver d{
            TSimDevice(Device(R"({"mode": "update", "update": {"name": "QDA7 DFU 00 00"}})"))};
        d.At(0);
        for (const std::string& apdu : c.Before)
            ASSERT_EQ(d.Apdu(Bytes(apdu)), 0x9000);
        TBytes apdu = Bytes(c.Apdu);
        // Page commands carry their 128 bytes unless the case is about that.
        if (apdu.size() == 5 && apdu[1] == 0xF1)
            apdu.insert(apdu.end(), 128, 0x11);
        if (apdu.size() == 5 && apdu[1] == 0xFC)
            apdu.insert(apdu.end(), 32, 0x22);
        EXPECT_EQ(d.Apdu(apdu), c.SW);
        EXPECT_TRUE(d.Device.Attached());
    }
}

// The CMAC is taken only when it is the expected one and every page of the
// boot loader's flash arrived; else the boot loader's CMAC error.
TEST(ReaderSimUpdate, CmacNeedsTheExpectedBlocksAndEveryPage) {
    TTempDir dir;
    TSecureImageSpec spec;
    spec.CMACBlock1 = TBytes(16, 0xA1);
    spec.CMACBlock2 = TBytes(16, 0xB2);
    const std::string image = dir.File("image.bin");
    WriteBytesToFile(image, BuildSecureImage(spec));
    const TBytes both = [] {
        TBytes b(16, 0xA1);
        b.insert(b.end(), 16, 0xB2);
        return b;
    }();
    const TBytes firstAndZeros = [] {
        TBytes b(16, 0xA1);
        b.insert(b.end(), 16, 0x00);
        return b;
    }();

    const struct {
        const char* What;
        std::string Update;
        int Pages;
        TBytes Cmac;
        uint16_t SW;
    } cases[] = {
        {"image, boot loader 1.3", R"("bootloader": {"version": "1.3"})", 448, both, 0x9000},
        {"image, boot loader 1.2", R"("bootloader": {"version": "1.2"})", 224, firstAndZeros,
         0x9000},
        {"1.2 given both blocks", R"("bootloader": {"version": "1.2"})", 224, both, 0x6581},
        {"1.3 given the zero half", R"("bootloader": {"version": "1.3"})", 448, firstAndZeros,
         0x6581},
        {"a page missing", R"("bootloader": {"version": "1.3"})", 447, both, 0x6581},
        {"own error word", R"("cmac_error_sw": "65 82")", 448, firstAndZeros, 0x6582},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TDriver d{TSimDevice(Device(R"({"mode": "update", "update": {"name": "QDA7 DFU 00 00",
            "image": ")" + JsonText(image) +
                                    "\", " + c.Update + "}}"))};
        d.At(0);
        FlashPages(d, c.Pages, c.Cmac, c.SW);
        EXPECT_EQ(d.Apdu(Bytes("E0 FF 00 00 00")), c.SW == 0x9000 ? 0x9000 : 0x6985);
    }

    // Without an image or blocks any CMAC is taken; the version of the
    // image is what the reader reports after its reboot.
    TDriver d{TSimDevice(Device(Reader(R"("return_ms": 0, "image": ")" + JsonText(image) + "\"")))};
    d.At(0);
    TBytes out;
    ASSERT_EQ(d.Control(Bytes("09"), out), kSuccess);
    d.At(1000);
    FlashPages(d, 448, both);
    ASSERT_EQ(d.Apdu(Bytes("E0 FF 00 00 00")), 0x9000);
    d.At(1000);
    EXPECT_EQ(d.Device.Name(), kReader);
    EXPECT_EQ(d.Device.Firmware().Major, spec.VersionMajor);
    EXPECT_EQ(d.Device.Firmware().Minor, spec.VersionMinor);
}

TEST(ReaderSimUpdate, DevicesThatNeverShowUp) {
    TBytes out;
    // An update-mode device that never appears.
    TDriver a{TSimDevice(Device(Reader(R"("appear_ms": null)")))};
    a.At(0);
    ASSERT_EQ(a.Control(Text("\x09QDA7_DFU_SWITCH"), out), kSuccess);
    a.At(10'000'000);
    EXPECT_FALSE(a.Device.Attached());

    // A reader that never returns from its reboot, and a device in update
    // mode from the start that has no name in normal mode to return under.
    for (const std::string& json :
         {Reader(R"("return_ms": null)"),
          std::string(R"({"mode": "update", "update": {"name": "QDA7 DFU 00 00",
                          "return_ms": 0}})")}) {
        TDriver d{TSimDevice(Device(json))};
        d.At(0);
        if (d.Device.Mode() == TMode::Normal) {
            ASSERT_EQ(d.Control(Bytes("09"), out), kSuccess);
            d.At(1000);
        }
        FlashPages(d, 448, TBytes(32, 0));
        ASSERT_EQ(d.Apdu(Bytes("E0 FF 00 00 00")), 0x9000);
        d.At(10'000'000);
        EXPECT_FALSE(d.Device.Attached()) << json;
    }

    // A reader without an update-mode device knows no switch.
    TDriver plain{TSimDevice(Device(R"({"name": "Plain 00 00"})"))};
    plain.At(0);
    EXPECT_EQ(plain.Control(Bytes("09"), out), kNotTransacted);
    EXPECT_TRUE(plain.Device.Attached());
}

TEST(ReaderSimUpdate, KeepsWholeConfigurationRecords) {
    TTempDir dir;
    const std::string file = dir.File("records.bin");
    TDriver d{
        TSimDevice(Device(R"({"name": "R 00 00", "records_file": ")" + JsonText(file) + "\"}"))};
    d.At(0);
    const TBytes first = Bytes("30 31 32 33 34 35 36 01 0C 00 5A 77");
    const TBytes second = Bytes("30 31 32 33 34 35 36 06 0B 00 5A");
    TBytes out;
    for (const TBytes& record : {first, second}) {
        TBytes in = {0xA2};
        in.insert(in.end(), record.begin(), record.end());
        EXPECT_EQ(d.Control(in, out), kSuccess);
        EXPECT_TRUE(out.empty());
    }
    // A record whose length is not what arrived, or too short for its
    // header, is refused and not kept.
    EXPECT_EQ(d.Control(Bytes("A2 30 31 32 33 34 35 36 01 0D 00 5A 77"), out), kNotTransacted);
    EXPECT_EQ(d.Control(Bytes("A2 30 31"), out), kNotTransacted);
    ASSERT_EQ(d.Device.Records().size(), 2u);
    EXPECT_EQ(d.Device.Records()[1], second);
    TBytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(ReadBytesFromFile(file), both);
    // The configuration query still answers.
    EXPECT_EQ(d.Control(Bytes("A3 03"), out), kSuccess);
    EXPECT_EQ(out.size(), 18u);
}

// A strict device refuses each way a wrong engine could get through a
// lenient one, with a status word of its own and a complaint for the trace;
// the lenient device takes the very same exchanges.
TEST(ReaderSimUpdate, StrictDeviceRefusesWhatALenientOneLetsPass) {
    TTempDir dir;
    const TBytes r1 = Bytes("30 31 32 33 34 35 36 01 0C 00 5A 77");
    const TBytes r6 = Bytes("30 31 32 33 34 35 36 06 0B 00 5A");
    const TBytes r2 = Bytes("30 31 32 33 34 35 36 02 0D 00 5A 77 78");
    TSecureImageSpec spec;
    for (const TBytes& r : {r1, r6, r2})
        spec.EepromRecords.insert(spec.EepromRecords.end(), r.begin(), r.end());
    const std::string image = dir.File("image.bin");
    WriteBytesToFile(image, BuildSecureImage(spec));
    auto record = [](const TBytes& r) {
        TBytes in = {0xA2};
        in.insert(in.end(), r.begin(), r.end());
        return in;
    };
    const TBytes start = Bytes("E0 F0 00 00 00");

    // Each case: what it sends before the faulty exchange (which must pass
    // on both devices), the faulty exchange, and the strict device's answer.
    struct TStep {
        uint64_t At;
        TBytes Bytes;
        bool Escape = false; // else an APDU
        TLink Link{7, 2};
    };
    const struct {
        const char* What;
        bool Update; // starts in update mode
        std::vector<TStep> Before;
        TStep Fault;
        uint32_t Refusal; // a status word, or a code for an escape
        const char* Complaint;
    } cases[] = {
        {"flash over an exclusive connection",
         true,
         {},
         {0, start, false, {7, 1}},
         0x6986,
         "exclusive connection"},
        {"start again in the middle",
         true,
         {{0, start}, {0, Page(0, 0)}},
         {40, start},
         0x6983,
         "the start command again after 1 pages"},
        {"a page twice",
         true,
         {{0, start}, {0, Page(0, 0)}, {20, Page(1, 1)}},
         {40, Page(1, 1)},
         0x6982,
         "page 1 (offset 00 80) was already written"},
        {"a page skipped",
         true,
         {{0, start}, {0, Page(0, 0)}},
         {20, Page(2, 2)},
         0x6981,
         "page 2 (offset 01 00) came where page 1 was due"},
        {"a page too soon",
         true,
         {{0, start}, {0, Page(0, 0)}},
         {19, Page(1, 1)},
         0x6984,
         "page 1 (offset 00 80) came 19 ms after the previous page; at least 20 ms are due"},
        {"a malformed named detach",
         false,
         {},
         {0, Text("\x09QDA7_DFU_SWITC"), true},
         kInvalidParameter,
         "the named detach command is malformed: 09 51 44"},
        {"the single byte after a malformed named one",
         false,
         {{0, Text("\x09QDA7_DFU_SWITCH!"), true}},
         {0, Bytes("09"), true},
         kInvalidParameter,
         "the single-byte detach command without a refused named one"},
        {"a record ahead of its turn",
         false,
         {},
         {0, record(r2), true},
         kInvalidValue,
         "record 0 of the image was expected, not 30 31 32 33 34 35 36 02"},
        {"a record twice",
         false,
         {{0, record(r1), true}, {0, record(r6), true}, {0, record(r2), true}},
         {0, record(r2), true},
         kInvalidValue,
         "all of the image's records were written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (const bool strict : {false, true}) {
            const std::string keys =
                R"("image": ")" + JsonText(image) + "\"" + (strict ? R"(, "strict": true)" : "");
            const std::string json = c.Update ? R"({"mode": "update", "update": {"name": ")" +
                                                    std::string(kDfu) + "\", " + keys + "}}"
                                              : Reader(keys);
            TDriver d{TSimDevice(Device(json))};
            d.At(0);
            auto send = [&](const TStep& step, uint32_t expected) {
                d.At(step.At);
                TBytes out;
                if (step.Escape)
                    EXPECT_EQ(d.Control(step.Bytes, out), expected) << BytesHex(step.Bytes);
                else
                    EXPECT_EQ(d.Apdu(step.Bytes, step.Link), expected) << BytesHex(step.Bytes);
            };
            for (const TStep& step : c.Before) {
                // The malformed named command is refused by both.
                const bool malformed = step.Escape && step.Bytes.size() > 1 && step.Bytes[0] == 9;
                send(step, step.Escape ? (malformed ? (strict ? kInvalidParameter : kNotTransacted)
                                                    : kSuccess)
                                       : 0x9000);
                EXPECT_EQ(d.Device.TakeComplaint().empty(), !(strict && malformed));
            }
            const bool malformedFault =
                c.Fault.Escape && c.Fault.Bytes.size() > 1 && c.Fault.Bytes[0] == 9;
            send(c.Fault,
                 strict ? c.Refusal
                        : (c.Fault.Escape ? (malformedFault ? kNotTransacted : kSuccess) : 0x9000));
            const std::string complaint = d.Device.TakeComplaint();
            if (strict)
                EXPECT_NE(complaint.find(c.Complaint), std::string::npos) << complaint;
            else
                EXPECT_EQ(complaint, "");
        }
    }
}

// What a correct engine sends passes a strict device: the whole flash in
// order and paced, a start anew over a new connection, the single-byte
// detach after a refused named one, records with type 6 left out, and the
// records again after the next update.
TEST(ReaderSimUpdate, StrictDeviceTakesACorrectUpdate) {
    TTempDir dir;
    TSecureImageSpec spec;
    const TBytes r1 = Bytes("30 31 32 33 34 35 36 01 0C 00 5A 77");
    const TBytes r6 = Bytes("30 31 32 33 34 35 36 06 0B 00 5A");
    for (const TBytes& r : {r1, r6})
        spec.EepromRecords.insert(spec.EepromRecords.end(), r.begin(), r.end());
    const std::string image = dir.File("image.bin");
    WriteBytesToFile(image, BuildSecureImage(spec));
    TDriver d{TSimDevice(Device(Reader(
        R"("appear_ms": 0, "return_ms": 0, "strict": true, "image": ")" + JsonText(image) + "\"",
        R"(, "rules": [{"op": "control", "control": "escape", "request": "09 51",
            "times": 1, "error": "SCARD_E_NOT_TRANSACTED"}])")))};
    TBytes out;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        d.At(d.Now + 1000);
        const bool refusedFirst = round == 0;
        EXPECT_EQ(d.Control(Text("\x09QDA7_DFU_SWITCH"), out),
                  refusedFirst ? kNotTransacted : kSuccess);
        if (refusedFirst) {
            EXPECT_EQ(d.Control(Bytes("09"), out), kSuccess);
        }
        EXPECT_EQ(d.Device.TakeComplaint(), "");
        d.At(d.Now + 1);
        ASSERT_EQ(d.Device.Mode(), TMode::Update);
        // A first run that stops after two pages, and one anew.
        for (const uint64_t connection : {1u, 2u}) {
            const TLink link{connection + 10 * static_cast<uint64_t>(round), 2};
            ASSERT_EQ(d.Apdu(Bytes("E0 F0 00 00 00"), link), 0x9000);
            const int pages = connection == 1 ? 2 : 448;
            for (int p = 0; p < pages; ++p) {
                d.At(d.Now + 20);
                ASSERT_EQ(d.Apdu(Page(p, static_cast<uint8_t>(p)), link), 0x9000)
                    << "page " << p << ": " << d.Device.TakeComplaint();
            }
        }
        const TBytes cmac = [&] {
            TBytes c = spec.CMACBlock1;
            c.insert(c.end(), spec.CMACBlock2.begin(), spec.CMACBlock2.end());
            return c;
        }();
        ASSERT_EQ(d.Apdu(Cmac(cmac), {2, 2}), 0x9000);
        ASSERT_EQ(d.Apdu(Bytes("E0 FF 00 00 00"), {2, 2}), 0x9000);
        d.At(d.Now + 1);
        ASSERT_EQ(d.Device.Mode(), TMode::Normal);
        TBytes in = {0xA2};
        in.insert(in.end(), r1.begin(), r1.end());
        EXPECT_EQ(d.Control(in, out), kSuccess) << d.Device.TakeComplaint();
    }
}

} // namespace

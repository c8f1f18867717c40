/*
 * Drives TPCSCReader's identification against readers scripted in TFakePCSC, checking both the
 * exchanges sent, in order, and the fields filled from their answers. Identify connects, asks for
 * IDs and reader kind by escape, reads name, version and serial attributes and the driver's
 * information. When answers are refused or short, it falls back to a USB device descriptor, a
 * table of model texts or a version escape. Readers in update mode take a separate path built on
 * one APDU. Every identification must end disconnected, which the fixture checks each time,
 * whereas HasOwnConfiguration leaves its connection open.
 */
#include "pcsc/FW_SimplePCSC.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/common/FakePCSC.h"

namespace {

// One failing status used wherever a script refuses an exchange; the tests only rely on it being a
// failure.
const TFakeAnswer Refused = Failure(0x80100016);

// A maker's reader on the maker's driver: every exchange answers.
TFakeReader& AddMakerReader(TFakePCSC& Fake, const std::string& Name = "Reader 00 00") {
    // Scripts are keyed by exchange, and a later OnEscape, OnControl or OnAttribute with the same
    // key replaces the earlier answer, which is how the table rows below alter single answers of
    // this reader.
    return Fake.AddReader(Name)
        .OnEscape("12 01", Answer("10 57 5C 3A"))
        .OnEscape("FF 70 3A 5C 01 03", Answer("07 00 11 22"))
        .OnAttribute(PCSC_ATTR_VENDOR_NAME, TextAnswer("Talvenix GmbH"))
        .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, TextAnswer("Talvenix Veyra 5100 F"))
        .OnControl(0x00312004, "", Answer("00 00 00 00 02 05 01 09 00 00 00 00"))
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, DWordAnswer(0x01230000))
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, TextAnswer("SN123"));
}

// 18 bytes of a USB device descriptor with these IDs.
TFakeAnswer Descriptor(uint16_t VendorID, uint16_t ProductID) {
    TBytes d(18, 0);
    // Byte 0 is the length and byte 1 the descriptor type; the IDs go in little-endian, so
    // VendorID 0x3A5C puts 0x5C at offset 8 and 0x3A at offset 9, and the leading 0 of the
    // returned answer is its success status.
    d[0] = 18;
    d[1] = 1;
    d[8] = static_cast<uint8_t>(VendorID);
    d[9] = static_cast<uint8_t>(VendorID >> 8);
    d[10] = static_cast<uint8_t>(ProductID);
    d[11] = static_cast<uint8_t>(ProductID >> 8);
    return {0, d};
}

struct IdentifyTest : testing::Test {
    // Members initialise in declaration order, so the fake exists before MakeRaw binds to its
    // table; loaded records Load's result, but no test asserts it.
    TFakePCSC fake;
    std::unique_ptr<TPCSCRaw> raw = TFakePCSC::MakeRaw();
    bool loaded = raw->Load();

    std::unique_ptr<TPCSCReader> Identified(const std::string& Name) {
        auto reader = std::make_unique<TPCSCReader>(Name, raw.get());
        reader->Identify();
        // Every identification must end with the reader disconnected and no card handle left open
        // in the fake.
        EXPECT_FALSE(reader->Connected());
        EXPECT_TRUE(fake.OpenCards.empty()) << "identification left a connection open";
        return reader;
    }
    bool Sent(const std::string& Reader, const std::string& Exchange) const {
        // Order-insensitive: true if the exact exchange text appears anywhere in this reader's
        // log.
        for (const std::string& e : fake.Exchanges(Reader))
            if (e == Exchange)
                return true;
        return false;
    }
};

TEST_F(IdentifyTest, MakersReaderOnItsOwnDriver) {
    AddMakerReader(fake);
    auto r = Identified("Reader 00 00");
    // The order is part of what is tested: one connect, the ID escape, the maker's query built
    // from the vendor ID just read, then attributes, the driver's information, the version and
    // serial attributes, and a single disconnect.
    EXPECT_EQ(fake.Exchanges("Reader 00 00"), (std::vector<std::string>{
                                                  "connect 3 0",
                                                  EscapeExchange("12 01"),
                                                  EscapeExchange("FF 70 3A 5C 01 03"),
                                                  "attrib 00010100",
                                                  "attrib 7FFF0003",
                                                  "control 00312004",
                                                  "attrib 00010102",
                                                  "attrib 00010103",
                                                  "disconnect 0",
                                              }));
    // The ID answer 10 57 5C 3A is read as two little-endian pairs: 0x5710 for the product, 0x3A5C
    // for the vendor.
    EXPECT_EQ(r->ProductID, 0x5710);
    EXPECT_EQ(r->VendorID, 0x3A5C);
    // The maker's answer 07 00 gives kind 2; the rows below show 07 01 giving 1, while 08 00 or a
    // one-byte answer gives 0.
    EXPECT_EQ(r->ReaderKind, 2);
    EXPECT_TRUE(r->HasReaderKind());
    EXPECT_FALSE(r->EscapeFailed);
    // The vendor name comes from a known prefix at the start of the friendly name, and the product
    // name is the text after it.
    EXPECT_EQ(r->VendorName, "Talvenix");
    EXPECT_EQ(r->ProductName, "Veyra 5100 F");
    // Driver major and minor are bytes 4 and 5 of the driver's information, here 02 05.
    EXPECT_EQ(r->DriverMajor, 2);
    EXPECT_EQ(r->DriverMinor, 5);
    // 0x01230000 gives 1.23, its two top bytes read as decimal digit pairs.
    EXPECT_EQ(r->IFDVersion, 0x01230000u);
    EXPECT_EQ(r->FirmwareMajor, 1); // the attribute wins over the driver's 1.9
    EXPECT_EQ(r->FirmwareMinor, 23);
    EXPECT_FALSE(r->GenericDriver);
    EXPECT_EQ(r->SerialNumber, "SN123");
    EXPECT_EQ(r->BootState, 0);
}

TEST_F(IdentifyTest, AnswersAndFallBacks) {
    struct TExpect {
        uint16_t ProductID, VendorID;
        int ReaderKind;
        bool EscapeFailed, GenericDriver;
        int FirmwareMajor, FirmwareMinor;
        std::string Serial;
    };
    struct TRow {
        const char* What;
        const char* Name;
        std::function<void(TFakeReader&)> Script;
        TExpect Expect;
        std::vector<std::string> MustSend;
    };
    // A descriptor fallback shows in the log as this control exchange, which the MustSend lists
    // look for.
    const std::string descriptor = std::string("control 00221808 ") + DescriptorRequest;
    const std::vector<TRow> rows = {
        {"ID query of 3 bytes: the maker's query with 0000, then the descriptor",
         "Reader",
         [](TFakeReader& r) {
             // A three-byte ID answer gives no vendor ID, so the maker's query goes out with 00
             // 00, and the descriptor supplies both IDs, its 0x5711 replacing 0x5710.
             r.OnEscape("12 01", Answer("10 57 5C"))
                 .OnEscape("FF 70 00 00 01 03", Answer("07 00"))
                 .OnControl(0x00221808, DescriptorRequest, Descriptor(0x3A5C, 0x5711));
         },
         {0x5711, 0x3A5C, 2, false, false, 1, 23, "SN123"},
         {EscapeExchange("FF 70 00 00 01 03"), descriptor}},
        {"ID query without a vendor ID: the descriptor completes it",
         "Reader",
         [](TFakeReader& r) {
             r.OnEscape("12 01", Answer("10 57 00 00"))
                 .OnEscape("FF 70 00 00 01 03", Answer("07 00"))
                 .OnControl(0x00221808, DescriptorRequest, Descriptor(0x3A5C, 0x5711));
         },
         {0x5711, 0x3A5C, 2, false, false, 1, 23, "SN123"},
         {descriptor}},
        {"maker's query 07 01",
         "Reader",
         [](TFakeReader& r) { r.OnEscape("FF 70 3A 5C 01 03", Answer("07 01")); },
         {0x5710, 0x3A5C, 1, false, false, 1, 23, "SN123"},
         {}},
        {"maker's query 08 00",
         "Reader",
         [](TFakeReader& r) { r.OnEscape("FF 70 3A 5C 01 03", Answer("08 00")); },
         {0x5710, 0x3A5C, 0, false, false, 1, 23, "SN123"},
         {}},
        {"maker's query of one byte",
         "Reader",
         [](TFakeReader& r) { r.OnEscape("FF 70 3A 5C 01 03", Answer("07")); },
         {0x5710, 0x3A5C, 0, false, false, 1, 23, "SN123"},
         {}},
        {"maker's query refused",
         "Reader",
         [](TFakeReader& r) { r.OnEscape("FF 70 3A 5C 01 03", Refused); },
         {0x5710, 0x3A5C, 0, true, false, 1, 23, "SN123"},
         {}},
        {"generic driver refusing escapes: names and IDs from the driver",
         "Reader",
         [](TFakeReader& r) {
             // A refused driver-information control together with IFD version 0 marks the driver
             // generic; with escapes refused too, version and serial stay empty, and the IDs come
             // from the descriptor.
             r.OnEscape("12 01", Refused)
                 .OnControl(0x00312004, "", Refused)
                 .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, DWordAnswer(0))
                 .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, TextAnswer(""))
                 .OnEscape("1E", Refused)
                 .OnControl(0x00221808, DescriptorRequest, Descriptor(0x3A5C, 0x5720));
         },
         {0x5720, 0x3A5C, 0, true, true, 0, 0, ""},
         {descriptor}},
        {"generic driver, escapes failed: no version query for the version",
         "Reader",
         [](TFakeReader& r) {
             // The version escape would answer here, but with escapes already failed it is not
             // sent, so the version stays 0.0 and the serial attribute stands.
             r.OnEscape("12 01", Refused)
                 .OnControl(0x00312004, "", Refused)
                 .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, DWordAnswer(0))
                 .OnEscape("1E", Answer("05 06 00 00 00 00 00 00 00 00"))
                 .OnControl(0x00221808, DescriptorRequest, Descriptor(0x3A5C, 0x5720));
         },
         {0x5720, 0x3A5C, 0, true, true, 0, 0, "SN123"},
         {}},
        {"generic driver with escapes: version and serial by escape",
         "Reader",
         [](TFakeReader& r) {
             // With escapes working on a generic driver the version escape is sent: bytes 0 and 1
             // give 2.10, byte 9 counts the serial's bytes, and 41 00 31 00 read as UTF-16LE give
             // "A1".
             r.OnControl(0x00312004, "", Refused)
                 .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, DWordAnswer(0))
                 .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, Refused)
                 .OnEscape("1E", Answer("02 0A 00 00 00 00 00 00 00 04 41 00 31 00"));
         },
         {0x5710, 0x3A5C, 2, false, true, 2, 10, "A1"},
         {EscapeExchange("1E")}},
        {"TLM560 without a descriptor request: no fall-back",
         "TLM560 Keyboard",
         [](TFakeReader& r) {
             // For this reader name no descriptor is requested, so a two-byte ID answer leaves
             // both IDs 0, while the kind still comes from the maker's query.
             r.OnEscape("12 01", Answer("10 57"))
                 .OnEscape("FF 70 00 00 01 03", Answer("07 00"))
                 .OnAttribute(PCSC_ATTR_VENDOR_NAME, TextAnswer("KVX Microsystems"));
         },
         {0, 0, 2, false, false, 1, 23, "SN123"},
         {}},
        {"descriptor refused: product ID from the model name, vendor from its name",
         "KVX KORAL 5300 F 00 00",
         [](TFakeReader& r) {
             // With the descriptor refused, the product ID comes from a model text found in the
             // reader name and the vendor ID from the vendor attribute's text; an unknown model
             // and vendor, as in the next row, leave both 0.
             r.OnEscape("12 01", Refused)
                 .OnAttribute(PCSC_ATTR_VENDOR_NAME, TextAnswer("KVX MicroSystems Inc"))
                 .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, TextAnswer(""))
                 .OnControl(0x00221808, DescriptorRequest, Refused);
         },
         {0x5711, 0x3A5C, 0, true, false, 1, 23, "SN123"},
         {descriptor}},
        {"descriptor refused, unknown model and vendor",
         "Acme 5100 F",
         [](TFakeReader& r) {
             r.OnEscape("12 01", Refused)
                 .OnAttribute(PCSC_ATTR_VENDOR_NAME, TextAnswer("Acme"))
                 .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, TextAnswer(""))
                 .OnControl(0x00221808, DescriptorRequest, Refused);
         },
         {0, 0, 0, true, false, 1, 23, "SN123"},
         {}},
        {"first model text in the table wins",
         "KORAL 5100 R / KORAL 5100 F",
         [](TFakeReader& r) {
             // The name holds two model texts, and the one the table lists first decides; with the
             // vendor attribute refused the vendor ID stays 0.
             r.OnEscape("12 01", Refused)
                 .OnAttribute(PCSC_ATTR_VENDOR_NAME, Refused)
                 .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, Refused)
                 .OnControl(0x00221808, DescriptorRequest, Refused);
         },
         {0x5810, 0, 0, true, false, 1, 23, "SN123"},
         {}},
        {"descriptor too short to hold the IDs counts as refused",
         "KORAL 7110 F",
         [](TFakeReader& r) {
             // Ten bytes end before offsets 10 and 11, so the descriptor is treated as refused and
             // the model text decides.
             r.OnEscape("12 01", Refused)
                 .OnControl(0x00221808, DescriptorRequest, Answer("12 01 00 02 00 00 00 40 5C 3A"));
         },
         {0x5721, 0x3A5C, 0, true, false, 1, 23, "SN123"},
         {}},
        {"driver information too short to hold versions",
         "Reader",
         [](TFakeReader& r) {
             // Seven bytes hold the driver version but not the firmware pair at bytes 6 and 7, and
             // with the IFD version refused the firmware stays 0.0.
             r.OnControl(0x00312004, "", Answer("00 00 00 00 02 05 01"))
                 .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, Refused);
         },
         {0x5710, 0x3A5C, 2, false, false, 0, 0, "SN123"},
         {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        // The previous row's reader and log are dropped, so each row starts from AddMakerReader's
        // script plus its own changes, and Sent sees only this row's exchanges.
        fake.RemoveReader(row.Name);
        fake.ClearExchanges();
        TFakeReader& script = AddMakerReader(fake, row.Name);
        row.Script(script);
        auto r = Identified(row.Name);
        const TExpect& e = row.Expect;
        EXPECT_EQ(r->ProductID, e.ProductID);
        EXPECT_EQ(r->VendorID, e.VendorID);
        EXPECT_EQ(r->ReaderKind, e.ReaderKind);
        EXPECT_EQ(r->EscapeFailed, e.EscapeFailed);
        EXPECT_EQ(r->GenericDriver, e.GenericDriver);
        EXPECT_EQ(r->FirmwareMajor, e.FirmwareMajor);
        EXPECT_EQ(r->FirmwareMinor, e.FirmwareMinor);
        EXPECT_EQ(r->SerialNumber, e.Serial);
        for (const std::string& exchange : row.MustSend)
            EXPECT_TRUE(Sent(row.Name, exchange)) << "not sent: " << exchange;
    }
}

TEST_F(IdentifyTest, EscapesRefusedSendNoMakersQuery) {
    // When the ID escape is refused, the maker's query is sent with neither the zero nor the real
    // vendor ID.
    AddMakerReader(fake)
        .OnEscape("12 01", Refused)
        .OnControl(0x00221808, DescriptorRequest, Descriptor(0x3A5C, 0x5710));
    auto r = Identified("Reader 00 00");
    EXPECT_TRUE(r->EscapeFailed);
    EXPECT_FALSE(Sent("Reader 00 00", EscapeExchange("FF 70 00 00 01 03")));
    EXPECT_FALSE(Sent("Reader 00 00", EscapeExchange("FF 70 3A 5C 01 03")));
}

// The prefix must match case exactly but needs no space after it; a match is replaced by the
// vendor's canonical spelling, and whitespace and control characters around the product are
// trimmed. Without a match the whole text is the product and the vendor attribute stands, and an
// empty friendly name falls back to the reader name.
TEST_F(IdentifyTest, VendorPrefixesOfTheFriendlyName) {
    const struct {
        const char* Friendly;
        const char* ReaderName;
        const char* Product;
        const char* Vendor;
    } rows[] = {
        {"KVX Microsystems Inc.   Veyra 5110 F ", "R", "Veyra 5110 F", "KVX Microsystems"},
        {"KVX Microsystems Inc.", "R", "", "KVX Microsystems"},
        {"VELMORA\tKeyboard\x01", "R", "Keyboard", "Velmora"},
        {"TalvenixVeyra", "R", "Veyra", "Talvenix"},
        {"talvenix Veyra", "R", "talvenix Veyra", "Talvenix GmbH"},
        {"KVX Microsystems Veyra", "R", "KVX Microsystems Veyra", "Talvenix GmbH"},
        {"Veyra Talvenix", "R", "Veyra Talvenix", "Talvenix GmbH"},
        {"", "VELMORA Board 00 00", "Board 00 00", "Velmora"},
        {"", "Plain 00 00", "Plain 00 00", "Talvenix GmbH"},
        {"Talvenix \xC3\xA9t\xC3\xA9 ", "R", "\xC3\xA9t\xC3\xA9", "Talvenix"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Friendly);
        fake.RemoveReader(row.ReaderName);
        AddMakerReader(fake, row.ReaderName)
            .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, TextAnswer(row.Friendly));
        auto r = Identified(row.ReaderName);
        EXPECT_EQ(r->ProductName, row.Product);
        EXPECT_EQ(r->VendorName, row.Vendor);
    }
}

// The IFD version's two top bytes are read as decimal digit pairs, so 0x02110000 is 2.11 and
// 0x12340000 is 12.34; top bytes of 0 give 0.0, and the value 0, unlike 0x0000FFFF, marks the
// driver generic.
TEST_F(IdentifyTest, FirmwareVersionFromTheIFDVersionDigits) {
    const struct {
        TFakeAnswer IFDVersion;
        int Major, Minor;
        bool Generic;
    } rows[] = {
        {DWordAnswer(0x02110000), 2, 11, false},
        {DWordAnswer(0x12340000), 12, 34, false},
        {DWordAnswer(0x01230000), 1, 23, false},
        {DWordAnswer(0x0000FFFF), 0, 0, false},
        {DWordAnswer(0), 0, 0, true},
        {Refused, 2, 10, false}, // the driver's version stays
    };
    for (const auto& row : rows) {
        fake.RemoveReader("Reader");
        AddMakerReader(fake, "Reader")
            .OnControl(0x00312004, "", Answer("00 00 00 00 01 00 02 0A 00 00 00 00"))
            .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, row.IFDVersion)
            // On the generic driver with working escapes the query sets the
            // version again; here it answers too short to do so.
            .OnEscape("1E", Answer("09 09"));
        auto r = Identified("Reader");
        EXPECT_EQ(r->FirmwareMajor, row.Major) << BytesHex(row.IFDVersion.Data);
        EXPECT_EQ(r->FirmwareMinor, row.Minor) << BytesHex(row.IFDVersion.Data);
        EXPECT_EQ(r->GenericDriver, row.Generic) << BytesHex(row.IFDVersion.Data);
        EXPECT_EQ(r->DriverMajor, 1);
    }
}

// The version escape's bytes 0 and 1 give the version once the answer reaches ten bytes; byte 9
// counts UTF-16LE serial bytes, an odd count drops the last half character, and a count larger
// than what follows leaves the serial empty, while nine bytes or a refusal keep the driver's 2.10.
TEST_F(IdentifyTest, VersionAndSerialQuery) {
    const struct {
        TFakeAnswer Answer;
        int Major, Minor;
        const char* Serial;
    } rows[] = {
        {Answer("03 04 00 00 00 00 00 00 00 08 41 00 42 00 43 00 44 00"), 3, 4, "ABCD"},
        {Answer("03 04 00 00 00 00 00 00 00 08 41 00 42 00 43 00 44"), 3, 4, ""},
        {Answer("03 04 00 00 00 00 00 00 00 07 41 00 42 00 43 00"), 3, 4, "ABC"},
        {Answer("03 04 00 00 00 00 00 00 00 00"), 3, 4, ""},
        {Answer("03 04 00 00 00 00 00 00 00"), 2, 10, ""},
        {Refused, 2, 10, ""},
    };
    for (const auto& row : rows) {
        fake.RemoveReader("Reader");
        AddMakerReader(fake, "Reader")
            .OnControl(0x00312004, "", Answer("00 00 00 00 01 00 02 0A 00 00 00 00"))
            .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, Refused)
            .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, TextAnswer(""))
            .OnEscape("1E", row.Answer);
        auto r = Identified("Reader");
        EXPECT_EQ(r->FirmwareMajor, row.Major) << BytesHex(row.Answer.Data);
        EXPECT_EQ(r->FirmwareMinor, row.Minor) << BytesHex(row.Answer.Data);
        EXPECT_EQ(r->SerialNumber, row.Serial) << BytesHex(row.Answer.Data);
    }
}

// This reader takes the update-mode path: a different connect, only the friendly-name attribute,
// then one APDU, whose answer must be 17 data bytes plus 90 00. A well-formed answer sets
// BootState 2 and the vendor ID, a malformed one 1, a failed transmit 0; record type 1 with byte 3
// zero also gives kind 3 and the version from bytes 1 and 2.
TEST_F(IdentifyTest, UpdateModeAnswers) {
    // Thirteen zero bytes; with the four leading bytes they make the 17 data bytes, and substr(3)
    // drops one to leave 16.
    const std::string rest = " 00 00 00 00 00 00 00 00 00 00 00 00 00";
    const struct {
        std::string What;
        TFakeAnswer Answer;
        int ReaderKind, BootState, Major, Minor;
        uint16_t VendorID;
    } rows[] = {
        {"valid", Answer("01 03 07 00" + rest + " 90 00"), 3, 2, 3, 7, 0x3A5C},
        {"record type 2", Answer("02 03 07 00" + rest + " 90 00"), 0, 2, 0, 0, 0x3A5C},
        {"byte 3 set", Answer("01 03 07 01" + rest + " 90 00"), 0, 2, 0, 0, 0x3A5C},
        {"16 bytes", Answer("01 03 07 00" + rest.substr(3) + " 90 00"), 0, 1, 0, 0, 0},
        {"18 bytes", Answer("01 03 07 00" + rest + " 00 90 00"), 0, 1, 0, 0, 0},
        {"status 6A 80", Answer("01 03 07 00" + rest + " 6A 80"), 0, 1, 0, 0, 0},
        {"transmission failed", Refused, 0, 0, 0, 0, 0},
    };
    const std::string name = "KVX QDA7 DFU 00 00";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        fake.RemoveReader(name);
        fake.ClearExchanges();
        fake.AddReader(name)
            .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, TextAnswer("KVX Microsystems Inc. DFU"))
            .OnAPDU("E0 FE 00 00 00", row.Answer);
        auto r = Identified(name);
        EXPECT_EQ(fake.Exchanges(name),
                  (std::vector<std::string>{"connect 2 3", "attrib 7FFF0003",
                                            "transmit E0 FE 00 00 00", "disconnect 0"}));
        EXPECT_EQ(r->ReaderKind, row.ReaderKind);
        EXPECT_EQ(r->BootState, row.BootState);
        EXPECT_EQ(r->FirmwareMajor, row.Major);
        EXPECT_EQ(r->FirmwareMinor, row.Minor);
        EXPECT_EQ(r->VendorID, row.VendorID);
        EXPECT_EQ(r->ProductID, 0);
        EXPECT_EQ(r->ProductName, "DFU");
        EXPECT_EQ(r->VendorName, "KVX Microsystems");
    }
}

// With no card the connect fails and nothing else is sent, so BootState stays 0 and the product
// name stays the reader name.
TEST_F(IdentifyTest, UpdateModeDeviceThatCannotBeConnectedStaysUnknown) {
    fake.AddReader("QDA7 DFU 00").CardPresent = false;
    auto r = Identified("QDA7 DFU 00");
    EXPECT_EQ(fake.Exchanges("QDA7 DFU 00"), std::vector<std::string>{"connect 2 3"});
    EXPECT_EQ(r->BootState, 0);
    EXPECT_EQ(r->ProductName, "QDA7 DFU 00");
}

TEST_F(IdentifyTest, UnreachableReaderKeepsEveryField) {
    // A failing connect stops identification at once: only the connect is logged, and the product
    // name defaults to the reader name.
    fake.AddReader("Reader").ConnectStatus = 0x80100017;
    auto r = Identified("Reader");
    EXPECT_EQ(fake.Exchanges("Reader"), std::vector<std::string>{"connect 3 0"});
    EXPECT_EQ(r->ProductName, "Reader");
    EXPECT_FALSE(r->EscapeFailed);
    EXPECT_EQ(r->ReaderKind, 0);
}

// A second run starts afresh only where a step clears its field first; what
// the first run learnt survives exchanges that now fail.
TEST_F(IdentifyTest, SecondIdentificationKeepsWhatFailingExchangesCannotTell) {
    AddMakerReader(fake);
    auto reader = std::make_unique<TPCSCReader>("Reader 00 00", raw.get());
    reader->Identify();
    ASSERT_EQ(reader->ReaderKind, 2);

    fake.Reader("Reader 00 00")
        .OnEscape("FF 70 3A 5C 01 03", Refused)
        .OnAttribute(PCSC_ATTR_VENDOR_NAME, Refused)
        .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, Refused)
        .OnControl(0x00312004, "", Refused)
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, Refused)
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, Refused)
        .OnEscape("1E", Refused);
    // The maker's query is now refused, so EscapeFailed is set, yet the kind from the first run
    // stays; IFD version, vendor name and serial are cleared before their reads and end empty,
    // while IDs, firmware and driver version survive.
    reader->Identify();
    EXPECT_EQ(reader->ReaderKind, 2);
    EXPECT_TRUE(reader->EscapeFailed);
    EXPECT_EQ(reader->ProductID, 0x5710);
    EXPECT_EQ(reader->VendorID, 0x3A5C);
    EXPECT_EQ(reader->FirmwareMajor, 1);
    EXPECT_EQ(reader->FirmwareMinor, 23);
    EXPECT_EQ(reader->DriverMajor, 2);
    EXPECT_EQ(reader->IFDVersion, 0u);
    EXPECT_EQ(reader->VendorName, "");
    EXPECT_EQ(reader->SerialNumber, "");
    EXPECT_EQ(reader->ProductName, "Reader 00 00");
}

// The configuration escape goes out on its own connection, which stays open afterwards. Only an
// 18-byte answer counts, and it is own when any of the tested bytes 13, 16 or 17 differs from the
// default, whose bytes 16 and 17 are 14 57.
TEST_F(IdentifyTest, OwnConfigurationOfKeyboardReaders) {
    const std::string zeros12 = "00 00 00 00 00 00 00 00 00 00 00 00 ";
    const struct {
        std::string What;
        std::string Name;
        TFakeAnswer Answer;
        bool Own;
    } rows[] = {
        {"default configuration", "iPassmere Kbd", Answer(zeros12 + "00 00 00 00 14 57"), false},
        {"byte 16 differs", "iPassmere Kbd", Answer(zeros12 + "00 00 00 00 15 57"), true},
        {"byte 17 differs", "iPassmere Kbd", Answer(zeros12 + "00 00 00 00 14 58"), true},
        {"byte 13 set", "iPassmere Kbd", Answer(zeros12 + "00 01 00 00 14 57"), true},
        {"17 bytes", "iPassmere Kbd", Answer(zeros12 + "00 00 00 00 15"), false},
        {"19 bytes", "iPassmere Kbd", Answer(zeros12 + "00 00 00 00 15 57 00"), false},
        {"escape refused", "iPassmere Kbd", Refused, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        fake.RemoveReader(row.Name);
        fake.ClearExchanges();
        fake.AddReader(row.Name).OnEscape("A3 03", row.Answer);
        TPCSCReader reader(row.Name, raw.get());
        EXPECT_EQ(reader.HasOwnConfiguration(), row.Own);
        EXPECT_EQ(fake.Exchanges(row.Name),
                  (std::vector<std::string>{"connect 3 0", EscapeExchange("A3 03")}));
        EXPECT_TRUE(reader.Connected()) << "the configuration write disconnects";
    }

    // Other readers are not asked; a reader that cannot be reached is not.
    fake.AddReader("Veyra 5100");
    TPCSCReader other("Veyra 5100", raw.get());
    EXPECT_FALSE(other.HasOwnConfiguration());
    EXPECT_TRUE(fake.Exchanges("Veyra 5100").empty());
    fake.AddReader("Old iPassmere").ConnectStatus = 0x80100017;
    TPCSCReader unreachable("Old iPassmere", raw.get());
    EXPECT_FALSE(unreachable.HasOwnConfiguration());

    // An open connection of any mode is used as it is.
    fake.AddReader("iPassmere 2").OnEscape("A3 03", Answer(zeros12 + "00 00 00 00 15 57"));
    TPCSCReader shared("iPassmere 2", raw.get());
    // A shared connection opened beforehand is reused: the log shows that single connect and no
    // second one before the escape.
    ASSERT_EQ(shared.Connect(PCSC_SHARE_SHARED), 0u);
    EXPECT_TRUE(shared.HasOwnConfiguration());
    EXPECT_EQ(fake.Exchanges("iPassmere 2"),
              (std::vector<std::string>{"connect 2 3", EscapeExchange("A3 03")}));
}

} // namespace

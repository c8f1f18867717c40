/*
 * Tests the monitor TPCSC and the reader TPCSCReader against TFakePCSC. Each test builds a fake,
 * scripts its readers, creates the monitor or reader over the fake's table, and then checks both
 * the objects' state and what the fake recorded in Exchanges, ContextCalls, EstablishScopes,
 * OpenContexts and OpenCards. The fake has to be constructed first, because the monitor's
 * constructor already establishes a context through it. It also has to outlive the monitor, so
 * that the release calls made during destruction still reach it. Most tests are driven by row
 * tables, with a fresh fake and monitor for each row.
 */
#include "pcsc/FW_SimplePCSC.h"

#include <gtest/gtest.h>

#include "tests/common/FakePCSC.h"

namespace {

// A reader that answers nothing useful: identification connects, finds every
// escape, attribute and driver request refused, and gives up.
TFakeReader& AddMuteReader(TFakePCSC& Fake, const std::string& Name) {
    // Every answer is the refusal code. Any further request that identification made would show up
    // as an unscripted-request failure.
    const TFakeAnswer refused = Failure(0x80100016);
    return Fake.AddReader(Name)
        .OnEscape("12 01", refused)
        .OnEscape("1E", refused)
        .OnControl(0x00312004, "", refused)
        .OnControl(0x00221808, DescriptorRequest, refused)
        .OnAttribute(PCSC_ATTR_VENDOR_NAME, refused)
        .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, refused)
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, refused)
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, refused);
}

// A maker's reader on its own driver whose answers leave the firmware version
// at 0.0, as readers do whose driver reports no version.
TFakeReader& AddMakerReader(TFakePCSC& Fake, const std::string& Name, const std::string& Serial) {
    // The builders return this same reader, so a caller can script more on top; the
    // device-revision test does this to override Maker 2's version attribute.
    TFakeReader& r = Fake.AddReader(Name);
    // These escape answers are what the monitor recognises as the maker's reader. The version
    // attribute is refused, so the firmware stays 0.0 unless the device-revision callback supplies
    // one.
    r.OnEscape("12 01", Answer("10 57 5C 3A"))
        .OnEscape("FF 70 3A 5C 01 03", Answer("07 00"))
        .OnAttribute(PCSC_ATTR_VENDOR_NAME, TextAnswer("Talvenix"))
        .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, TextAnswer(""))
        .OnControl(0x00312004, "", Failure(0x80100016))
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, Failure(0x80100016))
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, TextAnswer(Serial));
    return r;
}

// Collected by index so that tests can compare object identity across polls.
std::vector<TPCSCReader*> Objects(const TPCSC& Monitor) {
    std::vector<TPCSCReader*> list;
    for (int i = 0; i < Monitor.Readers.Count(); ++i)
        list.push_back(Monitor.Readers.Objects(i));
    return list;
}

std::vector<std::string> Names(const TPCSC& Monitor) {
    std::vector<std::string> list;
    for (int i = 0; i < Monitor.Readers.Count(); ++i)
        list.push_back(Monitor.Readers.Names(i));
    return list;
}

// Each row queues establish failures. None gives a single scope-2 call; one failure makes the
// monitor retry with scope 0; two leave it invalid with a zero context after both scopes were
// tried.
TEST(PCSCMonitor, EstablishesWithSystemScopeThenUserScope) {
    struct {
        std::vector<uint32_t> Failures;
        bool Valid;
        std::vector<uint32_t> Scopes;
    } rows[] = {
        {{}, true, {2}},
        {{0x8010001D}, true, {2, 0}},
        {{0x8010001D, 0x8010001D}, false, {2, 0}},
    };
    for (const auto& row : rows) {
        // A fresh fake for each row, because only one may exist at a time and this one is
        // destroyed at the end of each iteration.
        TFakePCSC fake;
        fake.EstablishFailures.assign(row.Failures.begin(), row.Failures.end());
        TPCSC monitor(TFakePCSC::MakeRaw());
        EXPECT_EQ(monitor.Valid, row.Valid);
        EXPECT_EQ(monitor.Context != 0, row.Valid);
        EXPECT_EQ(fake.EstablishScopes, row.Scopes);
    }
}

TEST(PCSCMonitor, PollsAddRemoveAndKeepReaders) {
    TFakePCSC fake;
    AddMuteReader(fake, "Reader B");
    AddMuteReader(fake, "Reader A");
    TPCSC monitor(TFakePCSC::MakeRaw());

    EXPECT_TRUE(monitor.Refresh(true));
    // The monitor keeps the service's listing order, not a sorted order.
    EXPECT_EQ(Names(monitor), (std::vector<std::string>{"Reader B", "Reader A"}));
    const auto first = Objects(monitor);

    // The same set again: nothing changes, no reader is asked anything, and
    // the poll costs two listing calls.
    fake.ClearExchanges();
    fake.ListCalls = 0;
    EXPECT_FALSE(monitor.Refresh(true));
    EXPECT_EQ(Objects(monitor), first);
    EXPECT_EQ(fake.ListCalls, 2);
    EXPECT_TRUE(fake.Exchanges("Reader A").empty());

    // One goes, one comes: the new one is appended after those kept.
    fake.RemoveReader("Reader B");
    AddMuteReader(fake, "Reader C");
    EXPECT_TRUE(monitor.Refresh(true));
    EXPECT_EQ(Names(monitor), (std::vector<std::string>{"Reader A", "Reader C"}));
    // Reader A's object is the same one the first poll created, now at the front.
    EXPECT_EQ(monitor.Readers.Objects(0), first[1]);

    // No readers at all: every object goes, once.
    fake.RemoveReader("Reader A");
    fake.RemoveReader("Reader C");
    EXPECT_TRUE(monitor.Refresh(true));
    EXPECT_EQ(monitor.Readers.Count(), 0);
    // A second empty poll reports no change.
    EXPECT_FALSE(monitor.Refresh(true));
    // Each reader's own context went with it; only the monitor's is left.
    EXPECT_EQ(fake.OpenContexts.size(), 1u);
}

// Each row queues one sizing-call listing failure. Recovers says whether the monitor treats that
// code as a lost context and replaces it, and three codes differ between Windows and other
// platforms.
TEST(PCSCMonitor, ListingFailuresReestablishOnlyALostContext) {
    struct {
        uint32_t Code;
        bool Recovers;
    } rows[] = {
        {109, true},         {6, true},           {0x8010001E, true},
#ifdef _WIN32
        {0x8010001D, false}, {0x80100013, false}, {0x80100003, false},
#else
        {0x8010001D, true},  {0x80100013, true},  {0x80100003, true},
#endif
        {0x8010002E, false}, {0x80100008, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.Code);
        TFakePCSC fake;
        AddMuteReader(fake, "Reader");
        TPCSC monitor(TFakePCSC::MakeRaw());
        // Refresh(false) skips the new-reader callbacks. This first poll adds the reader, which
        // establishes its own context.
        ASSERT_TRUE(monitor.Refresh(false));
        const TSCardContext before = monitor.Context;

        // The failure empties the list, so the reader goes.
        fake.ListFailures.push_back(row.Code);
        EXPECT_TRUE(monitor.Refresh(false));
        EXPECT_EQ(monitor.Readers.Count(), 0);
        EXPECT_EQ(monitor.Context != before, row.Recovers);
        EXPECT_EQ(fake.EstablishScopes.size(), row.Recovers ? 3u : 2u); // monitor, reader, anew
        // The dead handle is released before a new one is had; the reader's
        // own context went with the reader.
        EXPECT_EQ(fake.ContextCalls.size(), row.Recovers ? 2u : 1u);
        if (row.Recovers) {
            char release[40];
            // Formatted like the fake's Hex8, so it matches the logged release of the old context.
            std::snprintf(release, sizeof(release), "release %08llX",
                          static_cast<unsigned long long>(before));
            EXPECT_EQ(fake.ContextCalls[0], release);
        }

        // The next poll lists on the current context, whether kept or new, and the reader comes
        // back.
        EXPECT_TRUE(monitor.Refresh(false));
        EXPECT_EQ(monitor.Readers.Count(), 1);
    }
}

// Both establish scopes fail at construction, so the monitor starts invalid with no context.
TEST(PCSCMonitor, RecoversWhenTheServiceStartsLater) {
    TFakePCSC fake;
    AddMuteReader(fake, "Reader");
    fake.EstablishFailures = {0x8010001D, 0x8010001D};
    TPCSC monitor(TFakePCSC::MakeRaw());
    ASSERT_FALSE(monitor.Valid);

    // The first poll lists on no context and gets an invalid handle.
    EXPECT_FALSE(monitor.Refresh(true));
    // That failed poll still leaves a context, so the next poll lists normally.
    EXPECT_NE(monitor.Context, 0);
    EXPECT_TRUE(monitor.Refresh(true));
    EXPECT_EQ(Names(monitor), std::vector<std::string>{"Reader"});
}

// Lookup is by exact, case-sensitive name, and removal is by object identity.
TEST(PCSCMonitor, FindAndRemoveByExactIdentity) {
    TFakePCSC fake;
    AddMuteReader(fake, "Reader A");
    AddMuteReader(fake, "Reader B");
    TPCSC monitor(TFakePCSC::MakeRaw());
    monitor.Refresh(false);

    TPCSCReader* a = monitor.FindReader("Reader A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Name, "Reader A");
    EXPECT_EQ(monitor.FindReader("reader a"), nullptr);
    EXPECT_EQ(monitor.FindReader("Reader"), nullptr);

    // Null and a reader object the monitor does not hold are both ignored, even when the name
    // matches.
    monitor.RemoveReader(nullptr);
    TPCSCReader stranger("Reader A", monitor.Raw.get());
    monitor.RemoveReader(&stranger);
    EXPECT_EQ(monitor.Readers.Count(), 2);

    const size_t contexts = fake.OpenContexts.size();
    monitor.RemoveReader(a);
    EXPECT_EQ(Names(monitor), std::vector<std::string>{"Reader B"});
    // Removing a reader also releases the context that reader established.
    EXPECT_EQ(fake.OpenContexts.size(), contexts - 1);

    // Removed, it is new again to the next poll and identified anew.
    fake.ClearExchanges();
    EXPECT_TRUE(monitor.Refresh(false));
    // Reader A is still in the fake, so the poll adds it back and identifies it again.
    EXPECT_FALSE(fake.Exchanges("Reader A").empty());
}

// A direct connection left open at destruction is disconnected with disposition 0, and both the
// monitor's context and the reader's context are released.
TEST(PCSCMonitor, DestructionReleasesEverything) {
    TFakePCSC fake;
    AddMuteReader(fake, "Reader");
    TSCardContext monitorContext = 0;
    {
        TPCSC monitor(TFakePCSC::MakeRaw());
        monitor.Refresh(false);
        monitorContext = monitor.Context;
        ASSERT_EQ(monitor.Readers.Objects(0)->Connect(PCSC_SHARE_DIRECT), 0u);
        fake.ClearExchanges();
        fake.ContextCalls.clear();
    }
    EXPECT_EQ(fake.Exchanges("Reader"), std::vector<std::string>{"disconnect 0"});
    EXPECT_TRUE(fake.OpenCards.empty());
    EXPECT_TRUE(fake.OpenContexts.empty());
    // The monitor's own context is cancelled before it is released.
    ASSERT_EQ(fake.ContextCalls.size(), 3u);
    char cancel[40];
    std::snprintf(cancel, sizeof(cancel), "cancel %08llX",
                  static_cast<unsigned long long>(monitorContext));
    EXPECT_EQ(fake.ContextCalls[1], cancel);
    // substr(6) starts at the space after "cancel", so this gives "release" followed by the same
    // handle digits.
    EXPECT_EQ(fake.ContextCalls[2], "release" + std::string(cancel).substr(6));
}

// Identifications counts connect notes. A refused escape followed by a successful enabling
// identifies the reader twice. A failed enabling, a working escape, or callbacks turned off each
// give one identification, and the last two make no enabling call at all.
TEST(PCSCMonitor, CallbacksForNewReaders) {
    struct TRow {
        const char* What;
        bool UseCallbacks;
        bool EscapeWorks;
        bool EnableAnswer;
        int Identifications;
        int EnableCalls;
    } rows[] = {
        {"escape refused and enabled", true, false, true, 2, 1},
        {"escape refused, enabling fails", true, false, false, 1, 1},
        {"escape works", true, true, true, 1, 0},
        {"callbacks off", false, false, true, 1, 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        TFakePCSC fake;
        TFakeReader& r = AddMuteReader(fake, "Reader");
        // Scripting these answers over the mute reader's refusals is what makes the escape count
        // as working.
        if (row.EscapeWorks)
            r.OnEscape("12 01", Answer("")).OnEscape("FF 70 00 00 01 03", Answer("00"));
        TPCSC monitor(TFakePCSC::MakeRaw());
        int enableCalls = 0;
        monitor.OnEnableEscape = [&] {
            ++enableCalls;
            return row.EnableAnswer;
        };
        monitor.Refresh(row.UseCallbacks);
        EXPECT_EQ(enableCalls, row.EnableCalls);
        int connects = 0;
        for (const std::string& e : fake.Exchanges("Reader"))
            connects += e.rfind("connect", 0) == 0;
        EXPECT_EQ(connects, row.Identifications);
    }
}

// Only Maker 1 is asked. Maker 2's version attribute 0x01020000 already gives firmware 1.2, and
// Other is not recognised.
TEST(PCSCMonitor, DeviceRevisionAsksOnlyForARecognisedReaderWithoutVersion) {
    TFakePCSC fake;
    AddMakerReader(fake, "Maker 1", "SN1");
    AddMakerReader(fake, "Maker 2", "SN2")
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, DWordAnswer(0x01020000));
    AddMuteReader(fake, "Other");
    TPCSC monitor(TFakePCSC::MakeRaw());
    std::vector<std::string> asked;
    monitor.OnGetDeviceRevision = [&](uint16_t ProductID, const std::string& Serial, int& Major,
                                      int& Minor) {
        asked.push_back(std::to_string(ProductID) + " " + Serial);
        Major = 3;
        Minor = 4;
        return true;
    };
    // Any generic-driver check fails the test here.
    monitor.OnCheckGenericDriver = [](uint16_t) {
        ADD_FAILURE() << "asked for a reader in normal mode";
        return true;
    };
    monitor.Refresh(true);
    EXPECT_EQ(asked, std::vector<std::string>{std::to_string(0x5710) + " SN1"});
    EXPECT_EQ(monitor.FindReader("Maker 1")->FirmwareMajor, 3);
    EXPECT_EQ(monitor.FindReader("Maker 1")->FirmwareMinor, 4);
    EXPECT_EQ(monitor.FindReader("Maker 2")->FirmwareMajor, 1);
    EXPECT_EQ(monitor.FindReader("Maker 2")->FirmwareMinor, 2);

    // A revision that cannot be read leaves the version alone.
    AddMakerReader(fake, "Maker 3", "SN3");
    monitor.OnGetDeviceRevision = [](uint16_t, const std::string&, int& Major, int& Minor) {
        Major = 9;
        Minor = 9;
        return false;
    };
    monitor.Refresh(true);
    // The callback's 9.9 is ignored because the callback returned false.
    EXPECT_EQ(monitor.FindReader("Maker 3")->FirmwareMajor, 0);
}

// An update-mode name answers only a friendly name and one APDU. The monitor asks for neither the
// generic driver nor the revision, and it leaves GenericDriver false.
TEST(PCSCMonitor, UpdateModeDeviceWithoutProductIDIsNotCheckedForTheDriver) {
    TFakePCSC fake;
    fake.AddReader("QDA7 DFU 00 00")
        .OnAttribute(PCSC_ATTR_DEVICE_FRIENDLY_NAME, TextAnswer(""))
        .OnAPDU("E0 FE 00 00 00",
                Answer("01 03 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00"));
    TPCSC monitor(TFakePCSC::MakeRaw());
    int checks = 0;
    monitor.OnCheckGenericDriver = [&](uint16_t) { return ++checks, true; };
    monitor.OnGetDeviceRevision = [](uint16_t, const std::string&, int&, int&) {
        ADD_FAILURE() << "revision asked for an update-mode device";
        return false;
    };
    monitor.Refresh(true);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(monitor.Readers.Objects(0)->GenericDriver);
}

// ------------------------------------------------------------ connections

struct ConnectionTest : testing::Test {
    // Members initialise in declaration order: the fake, its reader, the table, Load, and finally
    // the reader object, which establishes its own context through the loaded table.
    TFakePCSC fake;
    TFakeReader& fakeReader = fake.AddReader("Reader");
    std::unique_ptr<TPCSCRaw> raw = TFakePCSC::MakeRaw();
    bool loaded = raw->Load();
    TPCSCReader reader{"Reader", raw.get()};
};

// Without a card, a direct connection still succeeds with protocol 4 and direct mode. Transmit is
// refused before reaching the fake, with an empty response and status word 0, while escapes go
// through.
TEST_F(ConnectionTest, DirectConnectionControlsButDoesNotTransmit) {
    fakeReader.CardPresent = false;
    fakeReader.OnEscape("A3 03", Answer("01 02"));
    EXPECT_EQ(reader.Connect(PCSC_SHARE_DIRECT), 0u);
    EXPECT_EQ(reader.Protocol, 4);
    EXPECT_TRUE(reader.DirectMode);

    TBytes response{1};
    uint16_t sw = 0xFFFF;
    EXPECT_EQ(reader.Transmit("00 A4 04 00", response, sw), PCSC_E_INVALID_PARAMETER);
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(sw, 0);
    EXPECT_EQ(reader.TransmitBytes({0x00}, response, sw), PCSC_E_INVALID_PARAMETER);

    EXPECT_EQ(reader.Control(3500, "A3 03", response), 0u);
    EXPECT_EQ(BytesHex(response), "01 02");
    EXPECT_EQ(fake.Exchanges("Reader"),
              (std::vector<std::string>{"connect 3 0", EscapeExchange("A3 03")}));
}

// A second Connect on a connected reader makes no call and keeps the direct handle, mode and
// protocol.
TEST_F(ConnectionTest, ConnectWhileConnectedKeepsTheConnection) {
    ASSERT_EQ(reader.Connect(PCSC_SHARE_DIRECT), 0u);
    const TSCardHandle handle = reader.CardHandle;
    EXPECT_EQ(reader.Connect(PCSC_SHARE_SHARED), 0u);
    EXPECT_EQ(reader.CardHandle, handle);
    EXPECT_TRUE(reader.DirectMode);
    EXPECT_EQ(reader.Protocol, 4);
    EXPECT_EQ(fake.Exchanges("Reader"), std::vector<std::string>{"connect 3 0"});

    EXPECT_EQ(reader.Disconnect(PCSC_UNPOWER_CARD), 0u);
    // -1 marks that there is no handle.
    EXPECT_EQ(reader.CardHandle, -1);
    EXPECT_EQ(reader.Protocol, 0);
    EXPECT_EQ(reader.Disconnect(PCSC_UNPOWER_CARD), 0u); // not connected: no call
    EXPECT_EQ(fake.Exchanges("Reader"), (std::vector<std::string>{"connect 3 0", "disconnect 2"}));
}

// The service's active protocol maps to Protocol as T0 to 1, T1 to 2, RAW to 4, and none to 0.
TEST_F(ConnectionTest, SharedConnectionTakesTheServicesProtocol) {
    const struct {
        DWORD Active;
        int Protocol;
    } rows[] = {
        {SCARD_PROTOCOL_T0, 1},
        {SCARD_PROTOCOL_T1, 2},
        {SCARD_PROTOCOL_RAW, 4},
        {0, 0},
    };
    for (const auto& row : rows) {
        fakeReader.ActiveProtocol = row.Active;
        ASSERT_EQ(reader.Connect(PCSC_SHARE_SHARED), 0u);
        EXPECT_EQ(reader.Protocol, row.Protocol);
        EXPECT_FALSE(reader.DirectMode);
        reader.Disconnect(PCSC_LEAVE_CARD);
    }
    // "connect 2 3" is the shared share mode asking for T0 and T1 together.
    EXPECT_EQ(fake.Exchanges("Reader")[0], "connect 2 3");
}

// After the card-less connect fails, the attribute getters make no call and reset their outputs to
// 0 and empty.
TEST_F(ConnectionTest, FailedConnectLeavesTheReaderIdle) {
    fakeReader.CardPresent = false;
    EXPECT_EQ(reader.Connect(PCSC_SHARE_SHARED), 0x8010000Cu);
    EXPECT_EQ(reader.CardHandle, -1);
    uint32_t value = 7;
    std::string text = "x";
    EXPECT_FALSE(reader.GetAttribDWord(PCSC_ATTR_VENDOR_IFD_VERSION, value));
    EXPECT_FALSE(reader.GetAttribString(PCSC_ATTR_VENDOR_NAME, text));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(fake.Exchanges("Reader"), std::vector<std::string>{"connect 2 3"});
}

// Both establishes fail, so the orphan has context 0, and Connect passes the fake's invalid-handle
// code through.
TEST_F(ConnectionTest, ReaderWithoutOwnContextCannotConnect) {
    fake.EstablishFailures = {0x8010001D, 0x8010001D};
    TPCSCReader orphan("Reader", raw.get());
    EXPECT_EQ(orphan.Context, 0);
    EXPECT_EQ(orphan.Connect(PCSC_SHARE_DIRECT), FakeInvalidHandle);
    EXPECT_EQ(orphan.CardHandle, -1);
}

// The last two bytes are split off as the status word. An answer shorter than two bytes gives an
// empty response and status word 0.
TEST_F(ConnectionTest, ResponsesLoseTheirStatusWord) {
    const struct {
        const char* Answer;
        const char* Response;
        uint16_t SW;
    } rows[] = {
        {"90 00", "", 0x9000},
        {"61", "", 0},
        {"", "", 0},
        {"01 02 6A 80", "01 02", 0x6A80},
    };
    ASSERT_EQ(reader.Connect(PCSC_SHARE_SHARED), 0u);
    for (const auto& row : rows) {
        // Scripting the same APDU again replaces its answer for each row.
        fakeReader.OnAPDU("E0 FE 00 00 00", Answer(row.Answer));
        TBytes response{9};
        uint16_t sw = 1;
        EXPECT_EQ(reader.Transmit("E0 FE 00 00 00", response, sw), 0u);
        EXPECT_EQ(BytesHex(response), row.Response) << row.Answer;
        EXPECT_EQ(sw, row.SW) << row.Answer;
    }
    // ActiveProtocol defaults to T1, so the send PCI carries T1.
    EXPECT_EQ(fake.LastSendPci.dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));

    // A scripted failure is passed back, with both the response and the status word cleared.
    fakeReader.OnAPDU("E0 FE 00 00 00", Failure(0x80100016));
    TBytes response{9};
    uint16_t sw = 1;
    EXPECT_EQ(reader.Transmit("E0 FE 00 00 00", response, sw), 0x80100016u);
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(sw, 0);
}

// Control code 2049 reaches the fake as 0x00312004, the key these answers are scripted under; the
// "FF" input makes a different key.
TEST_F(ConnectionTest, ControlAndAttributes) {
    fakeReader.OnControl(0x00312004, "", Answer("00 01 02 03"))
        .OnControl(0x00312004, "FF", Failure(0x80100016))
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_VERSION, DWordAnswer(0x01230000))
        .OnAttribute(PCSC_ATTR_VENDOR_NAME, Answer("41 42 00 43"))
        .OnAttribute(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, Answer("53 4E"));
    ASSERT_EQ(reader.Connect(PCSC_SHARE_DIRECT), 0u);

    TBytes response{9};
    EXPECT_EQ(reader.ControlBytes(2049, {}, response), 0u);
    EXPECT_EQ(BytesHex(response), "00 01 02 03");
    EXPECT_EQ(reader.Control(2049, "FF", response), 0x80100016u);
    EXPECT_TRUE(response.empty());

    uint32_t value = 0;
    EXPECT_TRUE(reader.GetAttribDWord(PCSC_ATTR_VENDOR_IFD_VERSION, value));
    EXPECT_EQ(value, 0x01230000u);
    std::string text;
    EXPECT_TRUE(reader.GetAttribString(PCSC_ATTR_VENDOR_NAME, text));
    EXPECT_EQ(text, "AB"); // up to the first 0
    EXPECT_TRUE(reader.GetAttribString(PCSC_ATTR_VENDOR_IFD_SERIAL_NO, text));
    EXPECT_EQ(text, "SN"); // no 0 at all
}

// IsCardPresent goes through StatusChange, which notes a current state of 0 and reports the fake's
// CardPresent. Once the reader is removed, the fake answers unknown reader and the result is
// false.
TEST_F(ConnectionTest, CardPresence) {
    EXPECT_TRUE(reader.IsCardPresent());
    fakeReader.CardPresent = false;
    EXPECT_FALSE(reader.IsCardPresent());
    EXPECT_EQ(fake.Exchanges("Reader").back(), "status 00000000");
    fake.RemoveReader("Reader"); // the service no longer knows it
    EXPECT_FALSE(reader.IsCardPresent());
}

// Update mode is decided from the name alone. QDA7 and DFU must both appear as separate upper-case
// words, in either order.
TEST(PCSCReader, UpdateModeIsTakenFromTheName) {
    const struct {
        const char* Name;
        bool IsDFU;
    } rows[] = {
        {"KVX QDA7 DFU 00 00", true}, {"DFU QDA7 0", true},         {"KVX QDA7 00 00", false},
        {"KVX DFU 00 00", false},     {"KVX QDA7DFU 00 00", false}, {"KVX qda7 dfu 00 00", false},
    };
    // The fake is needed even though no reader connects, because each reader establishes a context
    // through the table.
    TFakePCSC fake;
    TPCSCRaw raw(TFakePCSC::Table());
    raw.Load();
    for (const auto& row : rows) {
        TPCSCReader reader(row.Name, &raw);
        EXPECT_EQ(reader.IsDFU, row.IsDFU) << row.Name;
        EXPECT_EQ(reader.ProductName, row.Name);
        EXPECT_EQ(reader.CardHandle, -1);
    }
}

} // namespace

// After a listing failure, failing establishes record the establish code in ServiceStatus. A
// listing that fails with the insufficient-buffer code keeps the previous status, and an empty
// reader list counts as an answer.
TEST(PCSCMonitor, KnowsWhetherTheServiceCouldBeReached) {
    TFakePCSC fake;
    fake.EstablishFailures = {0x8010001D, 0x8010001D};
    TPCSC monitor(TFakePCSC::MakeRaw());
    EXPECT_FALSE(monitor.ServiceReachable());
    EXPECT_EQ(monitor.ServiceStatus, 0x8010001Du);
    // Each poll in turn: how its listing fails, how the new context is
    // answered, and what the monitor then knows.
    struct {
        std::vector<uint32_t> List, Establish;
        uint32_t Status;
    } polls[] = {
        {{0x8010001E}, {0x8010001D, 0x8010001D}, 0x8010001D}, // still down
        {{0x8010001E}, {}, 0},                                // up again: a new context
        {{}, {}, 0},                                          // no readers: it answered
        {{0x8010001E}, {0x8010001D, 0x8010001D}, 0x8010001D}, // gone
        {{0x80100008}, {}, 0x8010001D},                       // one that does not tell
        {{0x8010001E}, {}, 0},
        {{0x80100008}, {}, 0},
    };
    for (const auto& poll : polls) {
        fake.ListFailures.assign(poll.List.begin(), poll.List.end());
        fake.EstablishFailures.assign(poll.Establish.begin(), poll.Establish.end());
        monitor.Refresh(false);
        // &poll - polls is the row index, printed when a check fails.
        EXPECT_EQ(monitor.ServiceStatus, poll.Status) << &poll - polls;
        EXPECT_EQ(monitor.ServiceReachable(), poll.Status == 0) << &poll - polls;
    }
}

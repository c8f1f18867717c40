/*
 * Exercises TPCSCRaw, the layer that binds the smart-card service's entry points either from a
 * shared library found by path or from a table of function pointers supplied by TFakePCSC. The
 * tests check that a failed load, a missing required entry point or an Unload leaves every wrapper
 * answering PCSC_E_UNSUPPORTED without reaching the service. They also check that optional entry
 * points fail only their own wrapper, and that handles, status codes, protocols and control codes
 * keep their values when converted. A TPCSC monitor built on a binding that never loaded is
 * checked for staying invalid.
 */
#include "pcsc/FW_SimplePCSCRaw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/common/FakePCSC.h"
#include "pcsc/FW_SimplePCSC.h"
#include "tests/common/TempDir.h"

namespace {

// Calls every wrapper once and collects the answers.
std::vector<uint32_t> CallEveryWrapper(TPCSCRaw& Raw) {
    // The handles and codes passed here are arbitrary: each test using this helper expects no call
    // to reach the service, so only the ten answers matter, in the order of the initializer list
    // below.
    TSCardContext context = 0;
    TSCardHandle card = 0;
    uint32_t length = 0;
    uint32_t protocol = 0;
    uint8_t buffer[8] = {};
    TSCardReaderState state;
    state.Reader = "R";
    TSCardIORequest pci;
    return {
        Raw.SCardEstablishContext(2, nullptr, nullptr, &context),
        Raw.SCardReleaseContext(1),
        Raw.SCardCancel(1),
        Raw.SCardListReaders(1, nullptr, nullptr, &length),
        Raw.SCardGetStatusChange(1, 1, &state, 1),
        Raw.SCardConnect(1, "R", 3, 0, &card, &protocol),
        Raw.SCardDisconnect(1, 0),
        Raw.SCardTransmit(1, &pci, buffer, 1, nullptr, buffer, &length),
        Raw.SCardControl(1, 0x003136B0, buffer, 1, buffer, 8, &length),
        Raw.SCardGetAttrib(1, 0x00010100, buffer, &length),
    };
}

// One entry per call made by CallEveryWrapper; a wrapper added there needs this count raised to
// match.
const std::vector<uint32_t> AllUnsupported(10, PCSC_E_UNSUPPORTED);

TEST(PCSCRawBinding, MissingLibraryLeavesEveryWrapperUnsupportedAndTheMonitorInvalid) {
    // The path names no existing file, so Load fails.
    auto raw = std::make_unique<TPCSCRaw>("no-such-folder/libno-such-pcsc.so");
    EXPECT_FALSE(raw->Load());
    EXPECT_FALSE(raw->Loaded());
    // Unload reports false when nothing was bound.
    EXPECT_FALSE(raw->Unload());
    EXPECT_EQ(CallEveryWrapper(*raw), AllUnsupported);

    // The monitor takes ownership of the unloaded binding; it stays invalid with a zero context,
    // and EstablishContext reports PCSC_F_INTERNAL_ERROR rather than an unsupported status.
    TPCSC monitor(std::move(raw));
    EXPECT_FALSE(monitor.Valid);
    EXPECT_EQ(monitor.Context, 0);
    EXPECT_EQ(monitor.EstablishContext(), PCSC_F_INTERNAL_ERROR);
    // Refresh is called twice to show that a second attempt also fails and the reader list stays
    // empty.
    EXPECT_FALSE(monitor.Refresh(true));
    EXPECT_FALSE(monitor.Refresh(true));
    EXPECT_EQ(monitor.Readers.Count(), 0);
}

// Removing any one of these ten slots makes Load fail as a whole: the ListReaders check below
// holds even in rounds where another slot was removed, so no partial binding survives.
TEST(PCSCRawBinding, EachRequiredEntryPointIsNeeded) {
    using TSlot = std::function<void(TPCSCEntryPoints&)>;
    const std::vector<std::pair<const char*, TSlot>> required = {
        {"Connect", [](TPCSCEntryPoints& t) { t.Connect = nullptr; }},
        {"Control", [](TPCSCEntryPoints& t) { t.Control = nullptr; }},
        {"Disconnect", [](TPCSCEntryPoints& t) { t.Disconnect = nullptr; }},
        {"EstablishContext", [](TPCSCEntryPoints& t) { t.EstablishContext = nullptr; }},
        {"GetAttrib", [](TPCSCEntryPoints& t) { t.GetAttrib = nullptr; }},
        {"ListReaders", [](TPCSCEntryPoints& t) { t.ListReaders = nullptr; }},
        {"Reconnect", [](TPCSCEntryPoints& t) { t.Reconnect = nullptr; }},
        {"ReleaseContext", [](TPCSCEntryPoints& t) { t.ReleaseContext = nullptr; }},
        {"Transmit", [](TPCSCEntryPoints& t) { t.Transmit = nullptr; }},
        {"Status", [](TPCSCEntryPoints& t) { t.Status = nullptr; }},
    };
    TFakePCSC fake;
    for (const auto& [name, remove] : required) {
        SCOPED_TRACE(name);
        // A fresh table each round, so exactly one slot is missing at a time.
        TPCSCEntryPoints table = TFakePCSC::Table();
        remove(table);
        TPCSCRaw raw(table);
        EXPECT_FALSE(raw.Load());
        EXPECT_EQ(CallEveryWrapper(raw), AllUnsupported);
        // EstablishScopes stays empty only if no wrapper called into the fake.
        EXPECT_TRUE(fake.EstablishScopes.empty()) << "a wrapper reached the service";
        EXPECT_EQ(raw.EntryPoints().ListReaders, nullptr);
    }
}

// Cancel, GetStatusChange and BeginTransaction are optional: Load still succeeds, the first two
// wrappers answer PCSC_E_UNSUPPORTED, and ListReaders and ReleaseContext still reach the fake.
TEST(PCSCRawBinding, MissingOptionalEntryPointFailsOnlyItsOwnWrapper) {
    TFakePCSC fake;
    fake.AddReader("R");
    TPCSCEntryPoints table = TFakePCSC::Table();
    table.Cancel = nullptr;
    table.GetStatusChange = nullptr;
    table.BeginTransaction = nullptr;
    TPCSCRaw raw(table);
    ASSERT_TRUE(raw.Load());

    TSCardContext context = 0;
    ASSERT_EQ(raw.SCardEstablishContext(2, nullptr, nullptr, &context), 0u);
    EXPECT_EQ(raw.SCardCancel(context), PCSC_E_UNSUPPORTED);
    TSCardReaderState state;
    state.Reader = "R";
    EXPECT_EQ(raw.SCardGetStatusChange(context, 1, &state, 1), PCSC_E_UNSUPPORTED);
    uint32_t length = 0;
    EXPECT_EQ(raw.SCardListReaders(context, nullptr, nullptr, &length), 0u);
    EXPECT_EQ(raw.SCardReleaseContext(context), 0u);

    // A monitor on such a binding still works and can still be destroyed.
    auto monitorRaw = std::make_unique<TPCSCRaw>(table);
    // With no card and connects failing, the monitor's Refresh cannot identify the reader, yet it
    // still succeeds and reports no card present.
    fake.Reader("R").CardPresent = false;
    fake.Reader("R").ConnectStatus = 0x80100017; // identification gets nowhere
    {
        TPCSC monitor(std::move(monitorRaw));
        EXPECT_TRUE(monitor.Valid);
        EXPECT_TRUE(monitor.Refresh(false));
        EXPECT_FALSE(monitor.Readers.Objects(0)->IsCardPresent());
    }
    // Leaving the block destroyed the monitor, and with it the context it had opened in the fake.
    EXPECT_TRUE(fake.OpenContexts.empty());
}

// Unload succeeds once and then reports false, and afterwards every wrapper answers
// PCSC_E_UNSUPPORTED as if never loaded.
TEST(PCSCRawBinding, UnloadUnbindsEverything) {
    TFakePCSC fake;
    TPCSCRaw raw(TFakePCSC::Table());
    ASSERT_TRUE(raw.Load());
    EXPECT_TRUE(raw.Loaded());
    EXPECT_TRUE(raw.Unload());
    EXPECT_FALSE(raw.Loaded());
    EXPECT_FALSE(raw.Unload());
    EXPECT_EQ(CallEveryWrapper(raw), AllUnsupported);
    EXPECT_TRUE(fake.EstablishScopes.empty());
}

// What crosses the binding's edge keeps its value: handles wider than 32
// bits, 32-bit status codes out of 64-bit LONGs, the protocol numbers, the
// transmit header, and the escape's control code.
TEST(PCSCRawBinding, ConvertsAtTheEdgeWithoutLoss) {
    TFakePCSC fake;
    TFakeReader& reader = fake.AddReader("R");
    reader.ActiveProtocol = SCARD_PROTOCOL_RAW;
    reader.OnEscape("01", Answer("AA"))
        .OnControl(0x00312004, "", Answer("BB"))
        .OnControl(0x00221808, "02", Answer("CC"))
        .OnAPDU("00 A4", Answer("90 00"));
    TPCSCRaw raw(TFakePCSC::Table());
    ASSERT_TRUE(raw.Load());

    TSCardContext context = 0;
    ASSERT_EQ(raw.SCardEstablishContext(2, nullptr, nullptr, &context), 0u);
    // The fake hands out contexts above 32 bits, so a conversion that truncated the handle would
    // fail the lookup on the next line.
    EXPECT_GT(static_cast<uint64_t>(context), 0xFFFFFFFFull);
    EXPECT_EQ(fake.OpenContexts.count(static_cast<SCARDCONTEXT>(context)), 1u);

    TSCardHandle card = -1;
    uint32_t protocol = 0;
    ASSERT_EQ(raw.SCardConnect(context, "R", 2, 3, &card, &protocol), 0u);
    // The reader's raw protocol must come back as the binding's own PCSC_PROTOCOL_RAW value.
    EXPECT_EQ(protocol, PCSC_PROTOCOL_RAW);
    EXPECT_EQ(fake.OpenCards.count(static_cast<SCARDHANDLE>(card)), 1u);

    uint8_t in = 0x01;
    uint8_t out[4] = {};
    uint32_t returned = 0;
    // The escape code reaches the reader's escape script, while the other two codes below go
    // through unchanged, matching EscapeIsTheOnlyCodeMappedForTheDriver.
    EXPECT_EQ(raw.SCardControl(card, SCardCtlCode(3500), &in, 1, out, 4, &returned), 0u);
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(raw.SCardControl(card, SCardCtlCode(2049), nullptr, 0, out, 4, &returned), 0u);
    EXPECT_EQ(out[0], 0xBB);
    in = 0x02;
    EXPECT_EQ(raw.SCardControl(card, 0x00221808, &in, 1, out, 4, &returned), 0u);
    EXPECT_EQ(out[0], 0xCC);

    TSCardIORequest pci;
    pci.Protocol = PCSC_PROTOCOL_T1;
    const uint8_t apdu[] = {0x00, 0xA4};
    uint32_t length = sizeof(out);
    EXPECT_EQ(raw.SCardTransmit(card, &pci, apdu, 2, nullptr, out, &length), 0u);
    EXPECT_EQ(length, 2u);
    // The binding builds the platform's SCARD_IO_REQUEST from TSCardIORequest, filling in the
    // protocol and a header length of sizeof(SCARD_IO_REQUEST).
    EXPECT_EQ(fake.LastSendPci.dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(fake.LastSendPci.cbPciLength, sizeof(SCARD_IO_REQUEST));

    // A code with the top bit set arrives as the same 32-bit value.
    reader.OnEscape("03", Failure(0x8010001D));
    in = 0x03;
    EXPECT_EQ(raw.SCardControl(card, SCardCtlCode(3500), &in, 1, out, 4, &returned), 0x8010001Du);
    fake.ListFailures.push_back(0x8010001E);
    // A failure queued for ListReaders comes back the same way, as the unsigned 32-bit code.
    EXPECT_EQ(raw.SCardListReaders(context, nullptr, nullptr, &length), 0x8010001Eu);

    EXPECT_EQ(raw.SCardDisconnect(card, 0), 0u);
    EXPECT_EQ(raw.SCardReleaseContext(context), 0u);
    EXPECT_TRUE(fake.OpenContexts.empty());
}

// On Windows the escape code passes unchanged; elsewhere it is replaced by a different fixed
// value, and the other two codes are left as they are on both.
TEST(PCSCRawBinding, EscapeIsTheOnlyCodeMappedForTheDriver) {
#ifdef _WIN32
    EXPECT_EQ(PlatformControlCode(0x003136B0), 0x003136B0u);
#else
    EXPECT_EQ(PlatformControlCode(0x003136B0), 0x42000001u);
#endif
    EXPECT_EQ(PlatformControlCode(0x00312004), 0x00312004u);
    EXPECT_EQ(PlatformControlCode(0x00221808), 0x00221808u);
}

TEST(PCSCRawBinding, LibraryNameFollowsTheEnvironment) {
    // An empty variable counts as unset and gives the platform's default library name; a set value
    // is returned verbatim.
    SetEnv("FWUPDATE_PCSC_LIBRARY", "");
#ifdef _WIN32
    EXPECT_EQ(PCSCLibraryName(), "winscard.dll");
#else
    EXPECT_EQ(PCSCLibraryName(), "libpcsclite.so.1");
#endif
    SetEnv("FWUPDATE_PCSC_LIBRARY", "elsewhere/libsim.so");
    EXPECT_EQ(PCSCLibraryName(), "elsewhere/libsim.so");
    // A default-constructed binding loads the name that PCSCLibraryName returns.
    TPCSCRaw raw; // a missing file named there is a missing library
    EXPECT_FALSE(raw.Load());
    // Reset so that later tests see the default name; EXPECT failures do not return early, so this
    // line always runs.
    SetEnv("FWUPDATE_PCSC_LIBRARY", "");
}

// The names bound must be the ones the platform's library exports.
TEST(PCSCRawBinding, BindsThePlatformLibrary) {
#ifdef _WIN32
    TPCSCRaw raw("winscard.dll");
#else
    TPCSCRaw raw("libpcsclite.so.1");
#endif
    // Skipped rather than failed where the library cannot be loaded.
    if (!raw.Load())
        GTEST_SKIP() << "the platform's smart card library is not installed";
    // The optional entry points must be found in the real library, and on Windows ListCards and
    // LocateCards as well.
    const TPCSCEntryPoints& fn = raw.EntryPoints();
    EXPECT_NE(fn.Cancel, nullptr);
    EXPECT_NE(fn.GetStatusChange, nullptr);
    EXPECT_NE(fn.BeginTransaction, nullptr);
    EXPECT_NE(fn.SetAttrib, nullptr);
#ifdef _WIN32
    EXPECT_NE(fn.ListCards, nullptr);
    EXPECT_NE(fn.LocateCards, nullptr);
#endif
    EXPECT_TRUE(raw.Unload());
}

} // namespace

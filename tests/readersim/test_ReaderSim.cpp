// The simulator through the API it exports, loaded the way the program loads
// its PC/SC library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SimApi.h"
#include "SimCodes.h"
#include "SimTrace.h"

using namespace readersim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The scenario in AnswersOfEachReaderKind lists these three names, and the rows use them to
// connect, so each must match its scenario name character for character, including the trailing
// "00 00".
const char kMaker[] = "KVX Microsystems Inc. Veyra 3700 F 00 00";
const char kGeneric[] = "Generic CCID Reader 00 00";
const char kDfu[] = "QDA7 DFU Adapter 00 00";

// Truncates to whole milliseconds. Timing checks compare this against a bound on one side only, so
// a scheduler delay can only push the count up.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each test gets a fresh fixture, so `api` owns its own temporary folder and trace file. `context`
// starts at 0 until Load establishes one.
class ReaderSim : public ::testing::Test {
protected:
    // `api` is built as the fixture is built, before SetUp runs. A failed load stops the test
    // here, so no test calls a null function pointer.
    void SetUp() override { ASSERT_TRUE(api.Ok()) << "cannot load " << READERSIM_LIBRARY; }

    // Loads the scenario and then establishes `context`. An ASSERT failure inside this helper
    // returns only from the helper; the calling test keeps running and will fail at its own next
    // check.
    void Load(const std::string& json) {
        ASSERT_EQ(api.Load(json), 0) << api.LastError();
        ASSERT_EQ(api.Establish(context), kSuccess);
    }

    // The trace without its time column.
    std::vector<std::string> TraceLines() {
        // Joins fields 1 onward with "|" and drops field 0, the time. For example, {"37", "R 00
        // 00", "CONNECT", "x", "", "00000000", "y"} becomes "R 00 00|CONNECT|x||00000000|y". An
        // empty field still leaves its separator.
        std::vector<std::string> lines;
        for (const auto& fields : api.Trace()) {
            std::string line;
            for (size_t i = 1; i < fields.size(); ++i)
                line += (i > 1 ? "|" : "") + fields[i];
            lines.push_back(line);
        }
        return lines;
    }

    // READERSIM_LIBRARY is the path given to the constructor. SetUp uses the same name in its
    // failure message.
    TSimApi api{READERSIM_LIBRARY};
    // Set by Load through Establish. Tests that call api.Load directly keep their own contexts and
    // leave this one alone.
    SCARDCONTEXT context = 0;
};

// Checks the PC/SC multi-string contract: a size query with a null buffer, a buffer that is too
// small, a buffer allocated by the library, and the case with no readers.
TEST_F(ReaderSim, ListsReadersThePcscWay) {
    Load(R"({"readers": [{"name": "Reader A 00 00"}, {"name": "Reader B 00 00"}]})");
    // The explicit length keeps the embedded NULs. The count is 14 characters plus a NUL for each
    // of the two names, then a final NUL: 14+1+14+1+1 = 31.
    const std::string expected("Reader A 00 00\0Reader B 00 00\0\0", 31);

    DWORD length = 0;
    // With a null buffer, only the needed length is written back.
    ASSERT_EQ(api.ListReaders(context, nullptr, nullptr, &length), 0);
    EXPECT_EQ(length, expected.size());

    std::string small(10, 'x');
    // A 10-byte buffer cannot hold 31 bytes. The call must fail and still report the full length,
    // so a caller can retry with a buffer of the right size.
    length = 10;
    EXPECT_EQ(static_cast<uint32_t>(api.ListReaders(context, nullptr, small.data(), &length)),
              kInsufficientBuffer);
    EXPECT_EQ(length, expected.size());

    char* allocated = nullptr;
    // SCARD_AUTOALLOCATE makes the buffer argument the address of a pointer. The library fills
    // that pointer with memory it allocated, which SCardFreeMemory must release.
    length = SCARD_AUTOALLOCATE;
    ASSERT_EQ(api.ListReaders(context, nullptr, reinterpret_cast<char*>(&allocated), &length), 0);
    EXPECT_EQ(std::string(allocated, length), expected);
    EXPECT_EQ(api.FreeMemory(context, allocated), 0);

    // Reloading replaces the readers and establishes a new `context`; the old context is not
    // released. An empty reader list is an error status, not an empty multi-string.
    Load(R"({"readers": []})");
    std::vector<std::string> names;
    EXPECT_EQ(api.List(context, names), kNoReadersAvailable);
    EXPECT_TRUE(names.empty());
}

// What each kind of reader answers to the exchanges of identification.
TEST_F(ReaderSim, AnswersOfEachReaderKind) {
    Load(R"({"readers": [
      {"name": "KVX Microsystems Inc. Veyra 3700 F 00 00", "product_id": "5790",
       "serial": "AB12", "firmware": "2.10", "driver_version": "2.5",
       "vendor_name": "KVX Microsystems"},
      {"name": "Generic CCID Reader 00 00", "product_id": "0x5810", "firmware": "1.23",
       "generic_driver": true, "escape_refused": true, "reader_query": "07 01"},
      {"name": "Other 00 00", "vendor_id": 1234, "reader_query": "05", "ifd_version": "0x02110000",
       "driver_firmware": "2.10", "friendly_name": "VELMORA  Desk Reader ", "config_query": null},
      {"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00",
                                    "bootloader": {"version": "3.7"}}},
      {"mode": "update", "update": {"name": "QDA7 DFU Type2 00 00",
                                    "bootloader": {"type": 2, "length": 16, "sw": "6A 82"}}},
      {"mode": "update", "update": {"name": "QDA7 DFU Mute 00 00",
                                    "bootloader": {"error": "SCARD_E_NOT_TRANSACTED"}}}
    ]})");

    // The operation chooses the call. Ctl sends Request to Control with Code as the control code.
    // Apdu sends Request to Transmit and ignores Code. Attr reads attribute Code and ignores
    // Request.
    enum TOp { Ctl, Apdu, Attr };
    struct TRow {
        const char* Reader;
        TOp Op;
        uint32_t Code;
        const char* Request;
        uint32_t Status;
        const char* Answer;
    };
    // Every row connects, makes one call and disconnects, so no state is kept from one row to the
    // next. An expected answer of "" means the call must leave `answer` empty.
    const TRow rows[] = {
        // The maker's reader on the maker's driver.
        {kMaker, Ctl, kEscapeCode, "12 01", kSuccess, "90 57 5C 3A"},
        {kMaker, Ctl, kEscapeCode, "FF 70 3A 5C 01 03", kSuccess, "07 00"},
        {kMaker, Ctl, kEscapeCode, "FF 70 00 00 01 03", kSuccess, "07 00"},
        {kMaker, Ctl, kEscapeCode, "1E", kSuccess,
         "02 0A 00 00 00 00 00 00 00 08 41 00 42 00 31 00 32 00"},
        {kMaker, Ctl, kEscapeCode, "A3 03", kSuccess,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14 57"},
        {kMaker, Ctl, kEscapeCode, "42", kNotTransacted, ""},
        {kMaker, Ctl, kDriverInfoCode, "", kSuccess, "00 00 00 00 02 05 02 0A 00 00 00 00"},
        {kMaker, Ctl, kDescriptorCode, "00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         kSuccess, "12 01 00 02 00 00 00 40 5C 3A 90 57 10 02 01 02 03 01"},
        {kMaker, Ctl, 0x00312008, "", kUnknownControl, ""},
        {kMaker, Attr, kAttrIfdVersion, "", kSuccess, "00 00 10 02"},
        {kMaker, Attr, kAttrIfdSerial, "", kSuccess, "41 42 31 32 00"},
        {kMaker, Attr, kAttrVendorName, "", kSuccess,
         "4B 56 58 20 4D 69 63 72 6F 73 79 73 74 65 6D 73 00"},
        {kMaker, Attr, 0x00010101, "", kUnsupportedFeature, ""},
        // On the generic driver: escapes refused, the maker's controls unknown.
        {kGeneric, Ctl, kEscapeCode, "12 01", kEscapeRefused, ""},
        {kGeneric, Ctl, kDriverInfoCode, "", kUnknownControl, ""},
        {kGeneric, Ctl, kDescriptorCode, "", kUnknownControl, ""},
        {kGeneric, Attr, kAttrIfdVersion, "", kSuccess, "00 00 00 00"},
        {kGeneric, Attr, kAttrIfdSerial, "", kUnsupportedFeature, ""},
        {kGeneric, Attr, kAttrVendorName, "", kUnsupportedFeature, ""},
        {kGeneric, Attr, kAttrFriendlyName, "", kSuccess,
         "47 65 6E 65 72 69 63 20 43 43 49 44 20 52 65 61 64 65 72 20 30 30 20 30 30 00"},
        // Other answers to the maker's query, and values given outright.
        {"Other 00 00", Ctl, kEscapeCode, "12 01", kSuccess, "00 00 D2 04"},
        {"Other 00 00", Ctl, kEscapeCode, "FF 70 04 D2 01 03", kSuccess, "05"},
        {"Other 00 00", Ctl, kEscapeCode, "A3 03", kNotTransacted, ""},
        {"Other 00 00", Ctl, kDriverInfoCode, "", kSuccess, "00 00 00 00 01 00 02 0A 00 00 00 00"},
        {"Other 00 00", Attr, kAttrIfdVersion, "", kSuccess, "00 00 11 02"},
        {"Other 00 00", Attr, kAttrFriendlyName, "", kSuccess,
         "56 45 4C 4D 4F 52 41 20 20 44 65 73 6B 20 52 65 61 64 65 72 20 00"},
        // Update-mode devices and their boot loader identification.
        {kDfu, Apdu, 0, "E0 FE 00 00 00", kSuccess,
         "01 03 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00"},
        {kDfu, Apdu, 0, "E0 FE 00 00", kSuccess, "6D 00"},
        {kDfu, Ctl, kEscapeCode, "12 01", kNotTransacted, ""},
        {kDfu, Attr, kAttrIfdVersion, "", kUnsupportedFeature, ""},
        {"QDA7 DFU Type2 00 00", Apdu, 0, "E0 FE 00 00 00", kSuccess,
         "02 01 03 00 00 00 00 00 00 00 00 00 00 00 00 00 6A 82"},
        {"QDA7 DFU Mute 00 00", Apdu, 0, "E0 FE 00 00 00", kNotTransacted, ""},
    };
    // A failing row is reported with its reader and request through SCOPED_TRACE, because several
    // rows differ only in those two values.
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Reader) + " " + row.Request);
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        // APDUs need a shared connection, because a direct one reports protocol 0 (see
        // ConnectionRules). Controls and attributes go over a direct connection, which needs no
        // card.
        const DWORD share = row.Op == Apdu ? SCARD_SHARE_SHARED : SCARD_SHARE_DIRECT;
        ASSERT_EQ(api.Connect(context, row.Reader, share, card, protocol), kSuccess);
        TBytes answer;
        uint32_t status = 0;
        if (row.Op == Ctl)
            status = api.Control(card, row.Code, row.Request, answer);
        else if (row.Op == Apdu)
            status = api.Transmit(card, protocol, row.Request, answer);
        else
            status = api.Attrib(card, row.Code, answer);
        // Status and answer are checked apart, so a row that fails with stale bytes left in
        // `answer` shows up as its own failure.
        EXPECT_EQ(status, row.Status);
        EXPECT_EQ(Hex(answer), row.Answer);
        EXPECT_EQ(api.Disconnect(card), kSuccess);
    }
}

// Rules are matched in the order they are listed. "after" lets that many matching requests pass
// unchanged, and "times" limits how often the rule then acts. A request without "exact" matches by
// prefix, so "00 A4" also catches "00 A4 04 00".
TEST_F(ReaderSim, RulesScriptAnswersInOrder) {
    Load(R"({"readers": [{"name": "R 00 00", "product_id": "5790", "card_present": true,
      "rules": [
        {"op": "control", "control": "escape", "request": "12 01", "exact": true,
         "after": 1, "times": 1, "answer": "57 10 5C"},
        {"op": "transmit", "request": "00 A4", "error": "0x80100016"},
        {"op": "transmit", "answer": "90 00"},
        {"op": "attribute", "attribute": "0x00010100", "answer": "41 00"},
        {"op": "connect", "share": "shared", "times": 1, "error": "SCARD_E_SHARING_VIOLATION"}
      ]}]})");
    // The connect rule names only the shared mode and acts once. So the refusal below hits only
    // the first shared connect, and the direct connect in between neither consumes the rule nor is
    // refused.
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Refused once in the mode the rule names; a direct connection passes.
    EXPECT_EQ(api.Connect(context, "R 00 00", SCARD_SHARE_SHARED, card, protocol),
              kSharingViolation);
    ASSERT_EQ(api.Connect(context, "R 00 00", SCARD_SHARE_DIRECT, card, protocol), kSuccess);
    EXPECT_EQ(api.Disconnect(card), kSuccess);
    ASSERT_EQ(api.Connect(context, "R 00 00", SCARD_SHARE_SHARED, card, protocol), kSuccess);
    TBytes answer;
    // Let through once, answered once, then the device's own answer again.
    const char* expected[] = {"90 57 5C 3A", "57 10 5C", "90 57 5C 3A"};
    // The same escape is sent three times. The first goes through because of "after": 1, the
    // second gets the scripted bytes, and the third falls back to the device's answer because
    // "times": 1 is used up.
    for (const char* e : expected) {
        EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kSuccess);
        EXPECT_EQ(Hex(answer), e);
    }
    // The "00 A4" rule comes first and carries the numeric error 0x80100016, which the caller sees
    // as kNotTransacted.
    EXPECT_EQ(api.Transmit(card, protocol, "00 A4 04 00", answer), kNotTransacted);
    // "00 B0" does not match the first transmit rule, so it falls through to the rule with no
    // request, which answers every other APDU.
    EXPECT_EQ(api.Transmit(card, protocol, "00 B0 00 00 00", answer), kSuccess);
    EXPECT_EQ(Hex(answer), "90 00");
    // The attribute rule's id 0x00010100 is the one kAttrVendorName asks for here, so the script
    // replaces the vendor name.
    EXPECT_EQ(api.Attrib(card, kAttrVendorName, answer), kSuccess);
    EXPECT_EQ(Hex(answer), "41 00");
}

// Covers card presence, protocol checks, sharing conflicts, handle validity and the state report.
// Each step depends on the handles the steps before it left open.
TEST_F(ReaderSim, ConnectionRules) {
    Load(R"({"readers": [{"name": "Empty 00 00"},
                          {"name": "Card 00 00", "card_present": true, "protocol": "T0"}]})");
    SCARDHANDLE card = 0, other = 0;
    // Starts at 99, so the check below proves Connect wrote 0 and did not just leave the value
    // alone.
    DWORD protocol = 99;
    TBytes answer;

    // Direct needs no card, and carries no protocol for APDUs.
    ASSERT_EQ(api.Connect(context, "Empty 00 00", SCARD_SHARE_DIRECT, card, protocol), kSuccess);
    EXPECT_EQ(protocol, 0u);
    EXPECT_EQ(api.Transmit(card, SCARD_PROTOCOL_T1, "00 A4 00 00", answer), kNoSmartcard);
    // A control reaches the reader even though there is no card and the connection is direct.
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kSuccess);
    EXPECT_EQ(api.Connect(context, "Empty 00 00", SCARD_SHARE_SHARED, other, protocol),
              kNoSmartcard);
    EXPECT_EQ(api.Connect(context, "Nobody 00 00", SCARD_SHARE_DIRECT, other, protocol),
              kUnknownReader);
    EXPECT_EQ(api.Disconnect(card), kSuccess);
    // Once disconnected, a handle is dead for every call, including a second Disconnect.
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kInvalidHandle);
    EXPECT_EQ(api.Disconnect(card), kInvalidHandle);

    ASSERT_EQ(api.Connect(context, "Card 00 00", SCARD_SHARE_DIRECT, card, protocol), kSuccess);
    // A direct connection carries protocol 0, so an APDU fails with a protocol mismatch even when
    // a card is present.
    EXPECT_EQ(api.Transmit(card, SCARD_PROTOCOL_T0, "00 A4 00 00", answer), kProtoMismatch);
    // A shared connection is allowed next to the open direct one. It takes the scenario's "T0".
    ASSERT_EQ(api.Connect(context, "Card 00 00", SCARD_SHARE_SHARED, other, protocol), kSuccess);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T0));
    EXPECT_EQ(api.Transmit(other, SCARD_PROTOCOL_T1, "00 A4 00 00", answer), kProtoMismatch);
    EXPECT_EQ(api.Transmit(other, SCARD_PROTOCOL_T0, "00 A4 00 00", answer), kSuccess);
    EXPECT_EQ(Hex(answer), "6D 00");
    SCARDHANDLE third = 0;
    // An exclusive connection is refused while `card` and `other` are still open.
    EXPECT_EQ(api.Connect(context, "Card 00 00", SCARD_SHARE_EXCLUSIVE, third, protocol),
              kSharingViolation);
    EXPECT_EQ(api.Disconnect(other), kSuccess);
    EXPECT_EQ(api.Disconnect(card), kSuccess);
    // With the other two handles closed, exclusive succeeds. After that, even a direct connection
    // is refused. `third` stays open through the rest of the test.
    ASSERT_EQ(api.Connect(context, "Card 00 00", SCARD_SHARE_EXCLUSIVE, third, protocol), kSuccess);
    EXPECT_EQ(api.Connect(context, "Card 00 00", SCARD_SHARE_DIRECT, card, protocol),
              kSharingViolation);

    // Handles of one kind are no handles of the other.
    EXPECT_EQ(api.Disconnect(static_cast<SCARDHANDLE>(context)), kInvalidHandle);
    EXPECT_EQ(api.Release(static_cast<SCARDCONTEXT>(third)), kInvalidHandle);

    // The card state as a one-millisecond look shows it.
    TReaderState states[2] = {};
    states[0].szReader = "Empty 00 00";
    states[1].szReader = "Card 00 00";
    ASSERT_EQ(api.StatusChange(context, 1, states, 2), kSuccess);
    EXPECT_EQ(states[0].dwEventState, static_cast<DWORD>(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED));
    // SCARD_STATE_EXCLUSIVE shows because `third` still holds the card exclusively.
    EXPECT_EQ(
        states[1].dwEventState,
        static_cast<DWORD>(SCARD_STATE_PRESENT | SCARD_STATE_EXCLUSIVE | SCARD_STATE_CHANGED));
    EXPECT_EQ(Hex(TBytes(states[1].rgbAtr, states[1].rgbAtr + states[1].cbAtr)), "3B 00");
}

// Scenario times are counted from a point inside Load. `start` is taken before Load, so a check
// against `start` never sees the scenario as further along than it is.
TEST_F(ReaderSim, ReadersComeAndGoOnTime) {
    const auto start = Clock::now();
    Load(R"({"readers": [{"name": "Stays 00 00"},
                          {"name": "Leaves 00 00", "detach_ms": 400},
                          {"name": "Comes 00 00", "attach_ms": 200}]})");
    std::vector<std::string> names;
    ASSERT_EQ(api.List(context, names), kSuccess);
    // Only within 150 ms, which is safely before the 200 ms arrival, is the list known to lack
    // "Comes 00 00". A slow machine skips this check instead of failing it.
    if (MsSince(start) < 150) {
        EXPECT_EQ(names, (std::vector<std::string>{"Stays 00 00", "Leaves 00 00"}));
    }
    // This direct handle stays open across the detach, so the test can show what a handle to a
    // vanished reader returns.
    SCARDHANDLE leaving = 0;
    DWORD protocol = 0;
    ASSERT_EQ(api.Connect(context, "Leaves 00 00", SCARD_SHARE_DIRECT, leaving, protocol),
              kSuccess);

    // The reader count in the notification's high word wakes the wait.
    TReaderState pnp{};
    pnp.szReader = "\\\\?PnP?\\Notification";
    // The high word carries the reader count the caller knows about, here 2. The wait ends when
    // the count differs, which happens when "Comes 00 00" arrives at 200 ms and makes it 3.
    pnp.dwCurrentState = 2 << 16;
    ASSERT_EQ(api.StatusChange(context, 5000, &pnp, 1), kSuccess);
    EXPECT_GE(MsSince(start), 200);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(pnp.dwEventState >> 16, 3u);
    ASSERT_EQ(api.List(context, names), kSuccess);
    EXPECT_EQ(names, (std::vector<std::string>{"Stays 00 00", "Leaves 00 00", "Comes 00 00"}));

    // A reader that leaves: its state turns unknown, its connection dead.
    TReaderState state{};
    state.szReader = "Leaves 00 00";
    // INUSE matches the open `leaving` handle, so the state as given equals the current one and
    // only the detach at 400 ms can end the wait.
    state.dwCurrentState = SCARD_STATE_EMPTY | SCARD_STATE_INUSE;
    ASSERT_EQ(api.StatusChange(context, 5000, &state, 1), kSuccess);
    EXPECT_GE(MsSince(start), 400);
    EXPECT_EQ(state.dwEventState, static_cast<DWORD>(SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED));
    TBytes answer;
    // The handle reports the reader as unavailable, yet Disconnect still accepts it and frees it.
    EXPECT_EQ(api.Control(leaving, kEscapeCode, "12 01", answer), kReaderUnavailable);
    EXPECT_EQ(api.Disconnect(leaving), kSuccess);
    ASSERT_EQ(api.List(context, names), kSuccess);
    EXPECT_EQ(names, (std::vector<std::string>{"Stays 00 00", "Comes 00 00"}));
}

// The caller's state matches the reader's actual empty state, so no change ever comes and only the
// timeout or a cancel can end the wait.
TEST_F(ReaderSim, StatusChangeTimesOutAndIsCancelled) {
    Load(R"({"readers": [{"name": "R 00 00"}]})");
    TReaderState state{};
    state.szReader = "R 00 00";
    state.dwCurrentState = SCARD_STATE_EMPTY;
    auto start = Clock::now();
    EXPECT_EQ(api.StatusChange(context, 60, &state, 1), kTimeout);
    EXPECT_GE(MsSince(start), 60);

    // A cancel with no wait under way leaves the next wait alone.
    EXPECT_EQ(api.Cancel(context), kSuccess);
    EXPECT_EQ(api.StatusChange(context, 30, &state, 1), kTimeout);

    // 0xFFFFFFFF is the value meaning "not returned yet". The atomic lets the main thread read
    // what the waiter thread writes. `state` is left untouched by the main thread until join.
    std::atomic<uint32_t> result{0xFFFFFFFF};
    start = Clock::now();
    std::thread waiter([&] { result = api.StatusChange(context, INFINITE, &state, 1); });
    std::this_thread::sleep_for(100ms);
    // After 100 ms the infinite wait must still be blocked. Only then does the cancel below show
    // that it is the cancel that ends the wait.
    EXPECT_EQ(result.load(), 0xFFFFFFFFu);
    EXPECT_EQ(api.Cancel(context), kSuccess);
    waiter.join();
    EXPECT_EQ(result.load(), kCancelled);
    // The 2000 ms bound shows the cancel woke the wait, instead of the wait ending some other way.
    EXPECT_LT(MsSince(start), 2000);
}

TEST_F(ReaderSim, ServiceAbsentStartingLateAndRestarting) {
    // A context of the test's own. The fixture's `context` is never established, because this test
    // calls api.Load directly.
    SCARDCONTEXT c = 0;
    ASSERT_EQ(api.Load(R"({"service": {"available": false}, "readers": [{"name": "R 00 00"}]})"),
              0);
    EXPECT_EQ(api.Establish(c), kNoService);

    // The scenario's time starts inside Load. "Not yet" is judged from before the
    // Load and "by now" from after it, so a slow Load (Wine on a busy machine) or a
    // late wake-up cannot put either check on the wrong side of a scenario time.
    auto before = Clock::now();
    ASSERT_EQ(api.Load(R"({"service": {"start_ms": 150}, "readers": [{"name": "R 00 00"}]})"), 0);
    auto start = Clock::now();
    // `before` comes before the scenario clock starts. Under 120 ms since `before` therefore means
    // scenario time is under 150 ms, so the service cannot have started yet.
    if (MsSince(before) < 120) {
        EXPECT_EQ(api.Establish(c), kNoService);
    }
    // `start` comes after the clock starts, so start+200ms is at least 200 ms of scenario time,
    // which is past start_ms 150.
    std::this_thread::sleep_until(start + 200ms);
    EXPECT_EQ(api.Establish(c), kSuccess);

    // Down long enough that a scheduler's late wake-up still lands inside.
    before = Clock::now();
    ASSERT_EQ(api.Load(R"({"service": {"restarts": [{"at_ms": 150, "down_ms": 400}]},
                           "readers": [{"name": "R 00 00"}]})"),
              0);
    start = Clock::now();
    SCARDCONTEXT old = 0;
    ASSERT_EQ(api.Establish(old), kSuccess);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(api.Connect(old, "R 00 00", SCARD_SHARE_DIRECT, card, protocol), kSuccess);
    std::vector<std::string> names;
    EXPECT_EQ(api.List(old, names), kSuccess);

    // Scenario time is now at least 200 ms, past the restart at 150. The context made before the
    // restart stays stale from here on.
    std::this_thread::sleep_until(start + 200ms);
    EXPECT_EQ(api.List(old, names), kStaleContext);
    // The service is down from 150 to 550 ms. Under 500 ms since `before` keeps this check inside
    // that window.
    if (MsSince(before) < 500) {
        EXPECT_EQ(api.Establish(c), kNoService);
    }
    TBytes answer;
    // A card handle opened under the old context goes stale with it.
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kStaleContext);

    // At least 600 ms of scenario time, past 150+400 = 550, so the service is back up. The old
    // context still stays stale.
    std::this_thread::sleep_until(start + 600ms);
    EXPECT_EQ(api.List(old, names), kStaleContext);
    ASSERT_EQ(api.Establish(c), kSuccess);
    EXPECT_EQ(api.List(c, names), kSuccess);
    EXPECT_EQ(names, std::vector<std::string>{"R 00 00"});
    // Releasing a stale context reports it as stale but still disposes of it, so a second release
    // no longer knows the handle.
    EXPECT_EQ(api.Release(old), kStaleContext);
    EXPECT_EQ(api.Release(old), kInvalidHandle);
}

// A rule stops the service at an exchange, whenever it comes: the exchange
// itself is answered as usual, everything of the service before it is stale.
TEST_F(ReaderSim, ServiceStoppedByAnExchange) {
    // "after": 1 lets the first matching escape through. The second one stops the service for 400
    // ms, and "times": 1 keeps any later escape from stopping it again.
    ASSERT_EQ(api.Load(R"({"readers": [{"name": "R 00 00", "product_id": "5710", "rules": [
        {"op": "control", "control": "escape", "request": "12 01", "after": 1, "times": 1,
         "stop_service_ms": 400}]}]})"),
              0);
    SCARDCONTEXT old = 0, c = 0;
    ASSERT_EQ(api.Establish(old), kSuccess);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(api.Connect(old, "R 00 00", SCARD_SHARE_DIRECT, card, protocol), kSuccess);
    TBytes answer;
    // The first one is let through: nothing happens.
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kSuccess);
    std::vector<std::string> names;
    EXPECT_EQ(api.List(old, names), kSuccess);
    // Taken just before the stopping exchange, so the 400 ms outage starts no earlier than this.
    const auto start = Clock::now();
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kSuccess);
    // The exchange that stops the service still gets the device's own answer. Only calls after it
    // see the outage.
    EXPECT_EQ(answer, (TBytes{0x10, 0x57, 0x5C, 0x3A}));
    EXPECT_EQ(api.List(old, names), kStaleContext);
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kStaleContext);
    // Under 300 ms from `start`, the 400 ms outage is surely still on.
    if (MsSince(start) < 300) {
        EXPECT_EQ(api.Establish(c), kNoService);
    }
    // 500 ms is past the 400 ms outage even if it started slightly after `start`.
    std::this_thread::sleep_until(start + 500ms);
    ASSERT_EQ(api.Establish(c), kSuccess);
    EXPECT_EQ(api.List(c, names), kSuccess);
    EXPECT_EQ(api.List(old, names), kStaleContext);
    // Once only: the next exchange leaves the new service alone.
    ASSERT_EQ(api.Connect(c, "R 00 00", SCARD_SHARE_DIRECT, card, protocol), kSuccess);
    // Another matching escape under the new service neither stops it nor gets an error, because
    // the rule has acted its one time.
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kSuccess);
    EXPECT_EQ(api.List(c, names), kSuccess);
}

// An empty scripted answer is an answer of no bytes, copied as such (never
// from a null pointer, which the sanitizers stop).
TEST_F(ReaderSim, EmptyScriptedAnswersGiveNoBytes) {
    ASSERT_EQ(api.Load(R"({"readers": [{"name": "R 00 00", "card_present": true, "rules": [
        {"op": "transmit", "request": "00 A4", "answer": ""},
        {"op": "attribute", "attribute": "0x00010100", "answer": ""},
        {"op": "control", "control": "escape", "request": "12 01", "answer": ""}]}]})"),
              0)
        << api.LastError();
    // A local context that hides the fixture's own. This test loads through api.Load and
    // establishes the context itself.
    SCARDCONTEXT context = 0;
    ASSERT_EQ(api.Establish(context), kSuccess);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(api.Connect(context, "R 00 00", SCARD_SHARE_SHARED, card, protocol), kSuccess);
    // Each answer is prefilled with one byte, so an empty result shows the call cleared it and did
    // not just leave it as it was.
    TBytes answer{0xFF};
    EXPECT_EQ(api.Transmit(card, protocol, "00 A4 04 00", answer), kSuccess);
    EXPECT_TRUE(answer.empty());
    answer = {0xFF};
    EXPECT_EQ(api.Attrib(card, 0x00010100, answer), kSuccess);
    EXPECT_TRUE(answer.empty());
    answer = {0xFF};
    EXPECT_EQ(api.Control(card, kEscapeCode, "12 01", answer), kSuccess);
    EXPECT_TRUE(answer.empty());
}

// One reader's exchange hands another reader's name to a newcomer, with no
// moment in which the name is missing from the list.
TEST_F(ReaderSim, ASignalHandsANameOnAtAnExchange) {
    // A's rule lets one escape through, and the next sends the signal "swap". The signal detaches
    // the first "B 01 00", attaches the second at once, and attaches "C 00 00" 300 ms later.
    Load(R"({"readers": [
      {"name": "A 00 00", "rules": [{"op": "control", "control": "escape", "request": "12 01",
                                     "after": 1, "signal": "swap"}]},
      {"name": "B 01 00", "serial": "OLD1", "detach_on": "swap"},
      {"name": "B 01 00", "serial": "NEW2", "attach_on": "swap"},
      {"name": "C 00 00", "attach_on": "swap", "attach_ms": 300}]})");
    // Reads attribute 0x00010103 over a direct connection. If Connect fails, `serial` stays empty
    // and Disconnect gets handle 0, whose status is ignored.
    const auto serialOf = [&](const char* name) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        TBytes serial;
        if (api.Connect(context, name, SCARD_SHARE_DIRECT, card, protocol) == kSuccess)
            api.Attrib(card, 0x00010103, serial);
        api.Disconnect(card);
        return std::string(serial.begin(), serial.end());
    };
    SCARDHANDLE a = 0;
    DWORD protocol = 0;
    ASSERT_EQ(api.Connect(context, "A 00 00", SCARD_SHARE_DIRECT, a, protocol), kSuccess);
    TBytes answer;
    std::vector<std::string> names;
    // The rule lets the first request through: nothing changes.
    EXPECT_EQ(api.Control(a, kEscapeCode, "12 01", answer), kSuccess);
    ASSERT_EQ(api.List(context, names), kSuccess);
    EXPECT_EQ(names, (std::vector<std::string>{"A 00 00", "B 01 00"}));
    // The serial comes back with its terminating NUL, hence the 5-byte string.
    EXPECT_EQ(serialOf("B 01 00"), std::string("OLD1\0", 5));
    const auto start = Clock::now();
    EXPECT_EQ(api.Control(a, kEscapeCode, "12 01", answer), kSuccess);
    EXPECT_EQ(answer, (TBytes{0x00, 0x00, 0x5C, 0x3A}));
    ASSERT_EQ(api.List(context, names), kSuccess);
    // Within 250 ms of the signal, "C 00 00" (due at 300 ms) cannot have arrived. The list still
    // holds "B 01 00", which is now the newcomer, so the name never leaves the list.
    if (MsSince(start) < 250) {
        EXPECT_EQ(names, (std::vector<std::string>{"A 00 00", "B 01 00"}));
    }
    EXPECT_EQ(serialOf("B 01 00"), std::string("NEW2\0", 5));
    // 350 ms after `start` is past C's 300 ms delay, because the signal came after `start`.
    std::this_thread::sleep_until(start + 350ms);
    ASSERT_EQ(api.List(context, names), kSuccess);
    EXPECT_EQ(names, (std::vector<std::string>{"A 00 00", "B 01 00", "C 00 00"}));
    EXPECT_EQ(api.Disconnect(a), kSuccess);
}

// There are three gates on escapes: a time limit, the existence of a flag file, and a driver
// option in a plist. Each reader is refused until its gate lifts.
TEST_F(ReaderSim, EscapesRefusedUntilEnabled) {
    const std::string flag = api.Dir().File("enabled");
    const std::string plist = api.Dir().File("Info.plist");
    // Truncates and rewrites the plist with the given ifdDriverOptions value. "0x0000" keeps the
    // Plist reader's escapes refused, and "0x0005" lifts the refusal.
    auto writePlist = [&](const char* options) {
        std::ofstream(plist, std::ios::trunc) << "<dict>\n\t<key>ifdDriverOptions</key>\n\t<string>"
                                              << options << "</string>\n</dict>\n";
    };
    writePlist("0x0000");
    const auto start = Clock::now();
    Load(R"({"readers": [
      {"name": "Time 00 00", "generic_driver": true, "escape_refused": {"until_ms": 150}},
      {"name": "File 00 00", "generic_driver": true, "escape_refused": {"until_file": ")" +
         JsonText(flag) + R"("}},
      {"name": "Plist 00 00", "generic_driver": true, "escape_refused":
         {"until_driver_option": ")" +
         JsonText(plist) + R"("}}]})");
    // The scenario's clock starts somewhere inside Load: before it ends, never before `start`.
    // Refusals are judged from `start`, the lifted gate from `loaded`, so a slow load cannot
    // make either check read the wrong side of the 150 ms.
    const auto loaded = Clock::now();

    // Uses EXPECT, not ASSERT, on Connect, because an ASSERT would only return from the lambda. It
    // returns the status of the escape.
    auto escape = [&](const char* reader) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        EXPECT_EQ(api.Connect(context, reader, SCARD_SHARE_DIRECT, card, protocol), kSuccess);
        TBytes answer;
        const uint32_t status = api.Control(card, kEscapeCode, "12 01", answer);
        api.Disconnect(card);
        return status;
    };
    // Under 120 ms since `start` means scenario time is under 150 ms, so the time gate is still
    // shut.
    if (MsSince(start) < 120) {
        EXPECT_EQ(escape("Time 00 00"), kEscapeRefused);
    }
    EXPECT_EQ(escape("File 00 00"), kEscapeRefused);
    EXPECT_EQ(escape("Plist 00 00"), kEscapeRefused);

    // At least 160 ms of scenario time, past the 150 ms gate. The other two gates lift only when
    // the file appears and the plist changes just below.
    std::this_thread::sleep_until(loaded + 160ms);
    // Writing nothing still creates the file, and the File reader's gate asks only that the file
    // exist.
    std::ofstream(flag) << "";
    writePlist("0x0005");
    EXPECT_EQ(escape("Time 00 00"), kSuccess);
    EXPECT_EQ(escape("File 00 00"), kSuccess);
    EXPECT_EQ(escape("Plist 00 00"), kSuccess);
}

// Each connect, control, attribute read, transmit and disconnect leaves one tab-separated line of
// seven fields: time, reader, operation, parameters, request, status as eight hex digits, and
// answer.
TEST_F(ReaderSim, TraceHasOneLinePerExchange) {
    Load(R"({"readers": [{"name": "R 00 00", "product_id": "5790", "vendor_name": "V"},
                          {"mode": "update", "update": {"name": "QDA7 DFU 00 00"}}]})");
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    TBytes answer;
    ASSERT_EQ(api.Connect(context, "R 00 00", SCARD_SHARE_DIRECT, card, protocol), kSuccess);
    api.Control(card, kEscapeCode, "12 01", answer);
    // An escape the device does not know fails with status 80100016. It still gets its own trace
    // line, with an empty answer.
    api.Control(card, kEscapeCode, "55", answer);
    api.Attrib(card, kAttrVendorName, answer);
    api.Disconnect(card);
    ASSERT_EQ(api.Connect(context, "QDA7 DFU 00 00", SCARD_SHARE_SHARED, card, protocol), kSuccess);
    api.Transmit(card, protocol, "E0 FE 00 00 00", answer);
    // Passing SCARD_UNPOWER_CARD makes this line show disposition=2, while the earlier default
    // SCARD_LEAVE_CARD shows disposition=0.
    api.Disconnect(card, SCARD_UNPOWER_CARD);

    const std::string escape = Hex8(kEscapeCode);
    const std::vector<std::string> expected = {
        "R 00 00|CONNECT|share=3 protocols=0||00000000|protocol=0",
        "R 00 00|CONTROL|" + escape + "|12 01|00000000|90 57 5C 3A",
        "R 00 00|CONTROL|" + escape + "|55|80100016|",
        "R 00 00|ATTRIB|00010100||00000000|56 00",
        "R 00 00|DISCONNECT|disposition=0||00000000|",
        "QDA7 DFU 00 00|CONNECT|share=2 protocols=3||00000000|protocol=2",
        "QDA7 DFU 00 00|TRANSMIT|protocol=2|E0 FE 00 00 00|00000000|"
        "01 01 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00",
        "QDA7 DFU 00 00|DISCONNECT|disposition=2||00000000|",
    };
    EXPECT_EQ(TraceLines(), expected);
    for (const auto& fields : api.Trace()) {
        ASSERT_EQ(fields.size(), 7u);
        // The time field counts milliseconds since the scenario clock started, so the whole
        // exchange fits under 5000.
        EXPECT_LT(std::stoll(fields[0]), 5000);
    }
}

// The library tells a strict boot loader which connection a command came
// over: a flash over an exclusive connection and a start again on the
// connection that sent pages are refused, each with a line in the trace that
// says why; a new connection may start anew.
TEST_F(ReaderSim, StrictBootLoaderJudgesConnections) {
    // With "strict", the boot loader takes into account which connection each command came over,
    // and writes a STRICT line to the trace for each refusal.
    Load(R"({"readers": [{"mode": "update",
                          "update": {"name": "QDA7 DFU 00 00", "strict": true}}]})");
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    TBytes answer;
    ASSERT_EQ(api.Connect(context, "QDA7 DFU 00 00", SCARD_SHARE_EXCLUSIVE, card, protocol),
              kSuccess);
    // The start command over an exclusive connection is refused. The STRICT line below calls it "a
    // flash command".
    ASSERT_EQ(api.Transmit(card, protocol, "E0 F0 00 00 00", answer), kSuccess);
    EXPECT_EQ(Hex(answer), "69 86");
    api.Disconnect(card);
    std::string zeros;
    // 128 bytes of " 00", matching the Lc of 0x80 = 128 in the page command.
    for (int i = 0; i < 128; ++i)
        zeros += " 00";
    // Two runs, each on a new connection. Run 1's start command succeeding shows that refusing a
    // repeat on run 0's connection did not lock out a fresh one.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(api.Connect(context, "QDA7 DFU 00 00", SCARD_SHARE_SHARED, card, protocol),
                  kSuccess);
        ASSERT_EQ(api.Transmit(card, protocol, "E0 F0 00 00 00", answer), kSuccess);
        EXPECT_EQ(Hex(answer), "90 00") << "run " << run;
        ASSERT_EQ(api.Transmit(card, protocol, "E0 F1 00 00 80" + zeros, answer), kSuccess);
        EXPECT_EQ(Hex(answer), "90 00");
        ASSERT_EQ(api.Transmit(card, protocol, "E0 F0 00 00 00", answer), kSuccess);
        EXPECT_EQ(Hex(answer), "69 83");
        api.Disconnect(card);
    }
    std::vector<std::string> strict;
    // Joins fields 4 to 6 without a separator. The expected strings end in "|" because fields 4
    // and 6 are empty here and field 5 holds the reason.
    for (const auto& fields : api.Trace())
        if (fields.size() == 7 && fields[2] == "STRICT")
            strict.push_back(fields[1] + "|" + fields[3] + "|" + fields[4] + fields[5] + fields[6]);
    const std::string again =
        "QDA7 DFU 00 00|the start command again after 1 pages, before the final command|";
    EXPECT_EQ(strict,
              (std::vector<std::string>{
                  "QDA7 DFU 00 00|a flash command over an exclusive connection|", again, again}));
}

TEST_F(ReaderSim, BadScenarioLeavesNoServiceAndSaysWhy) {
    // One case has a field of the wrong type and one has truncated JSON. Each must be reported
    // with a message that names the problem.
    const struct {
        const char* Json;
        const char* Message;
    } cases[] = {
        {R"({"readers": [{"name": "R", "vendor_id": "XYZ"}]})", "readers[0].vendor_id"},
        {R"({"readers": [)", "parse error"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(api.Load(c.Json), 0);
        EXPECT_NE(api.LastError().find(c.Message), std::string::npos) << api.LastError();
        SCARDCONTEXT ctx = 0;
        // A failed load leaves no service behind, even though the earlier case was loaded in the
        // same fixture.
        EXPECT_EQ(api.Establish(ctx), kNoService);
        const auto trace = api.Trace();
        // The failed load's trace holds only one line: the ERROR line carrying the same message as
        // LastError.
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0][2], "ERROR");
        EXPECT_NE(trace[0][3].find(c.Message), std::string::npos);
    }
    // Reload reads READERSIM_SCENARIO as it stands, so pointing it at a file that was never
    // written makes the reload fail and name the file.
    SetEnv("READERSIM_SCENARIO", api.Dir().File("missing.json"));
    EXPECT_NE(api.Reload(), 0);
    EXPECT_NE(api.LastError().find("missing.json: cannot be read"), std::string::npos);
}

// With a state folder a device goes on where it was when the process that
// served it ended: a reload stands in for a new process here. The state
// carries the change of mode under way, the boot loader's progress, the
// flash, and how often each rule matched.
TEST_F(ReaderSim, StateFolderCarriesADeviceAcrossProcesses) {
    const std::string state = api.Dir().File("state");
    SetEnv("READERSIM_STATE", state);
    // The destructor clears READERSIM_STATE however the test ends, including an early return from
    // a failed ASSERT, so the setting does not leak into other tests.
    struct TUnset {
        ~TUnset() { SetEnv("READERSIM_STATE", ""); }
    } unset;
    // Taken before Load, so scenario times are never behind `start`. A 300 ms appearance therefore
    // lands at least 300 ms after it.
    const auto start = Clock::now();
    Load(R"({"readers": [{"name": "KVX Veyra 00 00",
        "rules": [{"op": "control", "control": "escape", "request": "1E", "times": 1,
                   "error": "SCARD_E_NOT_TRANSACTED"}],
        "update": {"name": "KVX QDA7 DFU 00 00", "appear_ms": 300}}]})");
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(api.Connect(context, "KVX Veyra 00 00", SCARD_SHARE_DIRECT, card, protocol),
              kSuccess);
    TBytes out;
    // The "1E" rule acts once, and here it does. The count of that match goes into the state
    // folder (checked at the end of the test).
    EXPECT_EQ(api.Control(card, kEscapeCode, "1E", out), kNotTransacted);
    // The escape "09" succeeds. As the steps below show, it sends the device into transit toward
    // its update mode.
    ASSERT_EQ(api.Control(card, kEscapeCode, "09", out), kSuccess);

    // In transit: gone, and still gone in the next process until it appears.
    ASSERT_EQ(api.Reload(), 0) << api.LastError();
    ASSERT_EQ(api.Establish(context), kSuccess);
    std::vector<std::string> names;
    // The device reappears at 300 ms, so under 250 ms no reader may be listed.
    if (MsSince(start) < 250) {
        EXPECT_EQ(api.List(context, names), kNoReadersAvailable);
    }
    // Polls every 20 ms for at most 2000 ms until the update device is listed.
    while (MsSince(start) < 2000 && api.List(context, names) != kSuccess)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(MsSince(start), 300);
    ASSERT_EQ(names, std::vector<std::string>{"KVX QDA7 DFU 00 00"});
    ASSERT_EQ(api.Connect(context, names[0], SCARD_SHARE_SHARED, card, protocol), kSuccess);
    auto apdu = [&](const std::string& hex) {
        TBytes answer;
        api.Transmit(card, protocol, hex, answer);
        return Hex(answer);
    };
    EXPECT_EQ(apdu("E0 F0 00 00 00"), "90 00");
    // P1 P2 of "00 80" here and "01 00" below match the offsets 128 and 256 where the flash check
    // finds each 128-byte page.
    EXPECT_EQ(apdu("E0 F1 00 80 80 " + Hex(TBytes(128, 0xA5))), "90 00");

    // The boot loader goes on taking pages where it was.
    ASSERT_EQ(api.Reload(), 0) << api.LastError();
    ASSERT_EQ(api.Establish(context), kSuccess);
    ASSERT_EQ(api.Connect(context, "KVX QDA7 DFU 00 00", SCARD_SHARE_SHARED, card, protocol),
              kSuccess);
    // After another reload, the page command is accepted without a new start command, because the
    // start from before the reload was kept in the state folder.
    EXPECT_EQ(apdu("E0 F1 01 00 80 " + Hex(TBytes(128, 0x5A))), "90 00");
    TBytes flash;
    {
        std::ifstream file(state + "/device-0.flash", std::ios::binary);
        flash.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The flash file holds 448 pages of 128 bytes, which is 57344 bytes.
    ASSERT_EQ(flash.size(), 448u * 128u);
    EXPECT_EQ(TBytes(flash.begin() + 128, flash.begin() + 384), [] {
        TBytes pages(128, 0xA5);
        pages.insert(pages.end(), 128, 0x5A);
        return pages;
    }());
    // Byte 0 was never written and still reads 0xFF.
    EXPECT_EQ(flash[0], 0xFF);

    // A state that is not this device's is refused, naming the file.
    { std::ofstream(state + "/device-0.json", std::ios::trunc) << R"({"mode": "sideways"})"; }
    EXPECT_NE(api.Reload(), 0);
    EXPECT_NE(api.LastError().find("device-0.json: mode"), std::string::npos) << api.LastError();

    // The rule that failed the first query once does not fail it again.
    std::filesystem::remove_all(state);
    Load(R"({"readers": [{"name": "KVX Veyra 00 00",
        "rules": [{"op": "control", "control": "escape", "request": "1E", "times": 1,
                   "error": "SCARD_E_NOT_TRANSACTED"}]}]})");
    ASSERT_EQ(api.Connect(context, "KVX Veyra 00 00", SCARD_SHARE_DIRECT, card, protocol),
              kSuccess);
    EXPECT_EQ(api.Control(card, kEscapeCode, "1E", out), kNotTransacted);
    ASSERT_EQ(api.Reload(), 0) << api.LastError();
    ASSERT_EQ(api.Establish(context), kSuccess);
    ASSERT_EQ(api.Connect(context, "KVX Veyra 00 00", SCARD_SHARE_DIRECT, card, protocol),
              kSuccess);
    // The match count from before the reload was kept. "times": 1 is used up, so the same query
    // now succeeds.
    EXPECT_EQ(api.Control(card, kEscapeCode, "1E", out), kSuccess);
}

} // namespace

// The binding, the monitor and identification against the reader simulator,
// loaded the way the program loads it: through FWUPDATE_PCSC_LIBRARY.

#include "pcsc/FW_SimplePCSC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/ReaderSimHarness.h"
#include "tests/common/TempDir.h"

namespace {

#ifdef _WIN32
// On Windows, the control code that the trace records for the escape function. The CONTROL lines
// expected below must match it in their second field.
const char* const EscapeCode = "003136B0";
#else
const char* const EscapeCode = "42000001";
#endif

// Each test gets its own fixture, because gtest builds one per test. So every test loads the
// simulator through its own harness, and its own trace file starts empty.
class ReaderSimTest : public testing::Test {
protected:
    // Every test fails at once, naming the library path, if the simulator library could not be
    // opened.
    void SetUp() override { ASSERT_TRUE(sim_.Opened()) << READERSIM_LIBRARY; }

    // Loads the scenario; scenario time starts now.
    void Load(const std::string& Json) {
        // Scenario times such as attach_ms, detach_ms and at_ms count from this point, which is
        // why start_ is taken only after the load succeeded.
        ASSERT_TRUE(sim_.Load(Json)) << sim_.LastError();
        start_ = std::chrono::steady_clock::now();
    }

    // Sleeps to an absolute scenario time rather than for a duration, so time spent in Refresh
    // does not shift the schedule. SleepUntil(500) after a 300 ms poll sleeps about 200 ms, and a
    // time already past returns at once.
    void SleepUntil(int Ms) {
        std::this_thread::sleep_until(start_ + std::chrono::milliseconds(Ms));
    }

    // Trace lines of one reader, fields 3 to 7 joined by blanks.
    std::vector<std::string> Trace(const std::string& Reader) const {
        // Each trace line is tab-separated, and its second field names the reader.
        std::ifstream in(sim_.TraceFile());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::stringstream split(line);
            for (std::string field; std::getline(split, field, '\t');)
                fields.push_back(field);
            // Lines with fewer than four fields, or for other readers, are dropped.
            if (fields.size() >= 4 && fields[1] == Reader) {
                std::string text;
                // Joins the third field onward with " | ". An empty field keeps its place, so it
                // shows as " |  | ", as in the CONNECT line expected below.
                for (size_t i = 2; i < fields.size(); ++i)
                    text += (i > 2 ? " | " : "") + fields[i];
                lines.push_back(text);
            }
        }
        return lines;
    }

    // The library path comes from the build; the second argument is passed as given.
    TReaderSimHarness sim_{READERSIM_LIBRARY, true};
    std::chrono::steady_clock::time_point start_;
};

// Six readers cover the identification paths: the full escape answers, a reader_query giving kind
// one, a foreign vendor, a generic driver refusing escapes, and two readers in update mode.
TEST_F(ReaderSimTest, IdentifiesEveryKindOfReader) {
    Load(R"({"readers": [
      {"name": "KVX Microsystems Inc. Veyra 5100 F 00 00", "product_id": "5710",
       "serial": "AB12CD34", "firmware": "2.10", "driver_version": "2.5",
       "vendor_name": "KVX Microsystems", "friendly_name": "KVX Microsystems Inc. Veyra 5100 F"},
      {"name": "Kind One 00 00", "product_id": "5711", "reader_query": "07 01"},
      {"name": "Stranger 00 00", "vendor_id": "076B", "product_id": "3021",
       "reader_query": "6D 00"},
      {"name": "KVX Veyra 7100 F 00 00", "product_id": "5720", "firmware": "1.5",
       "generic_driver": true, "escape_refused": true},
      {"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00",
                                    "bootloader": {"version": "3.7"}}},
      {"mode": "update", "update": {"name": "QDA7 DFU Short 00 00",
                                    "bootloader": {"length": 16, "sw": "6A 82"}}}
    ]})");
    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid);
    // The first refresh finds new readers, so it reports a change.
    EXPECT_TRUE(monitor.Refresh(false));
    ASSERT_EQ(monitor.Readers.Count(), 6);

    const TPCSCReader* maker = monitor.FindReader("KVX Microsystems Inc. Veyra 5100 F 00 00");
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->ReaderKind, 2);
    EXPECT_EQ(maker->ProductID, 0x5710);
    EXPECT_EQ(maker->VendorID, 0x3A5C);
    EXPECT_EQ(maker->VendorName, "KVX Microsystems");
    EXPECT_EQ(maker->ProductName, "Veyra 5100 F");
    EXPECT_EQ(maker->SerialNumber, "AB12CD34");
    EXPECT_EQ(maker->FirmwareMajor, 2);
    EXPECT_EQ(maker->FirmwareMinor, 10);
    EXPECT_EQ(maker->DriverMajor, 2);
    EXPECT_EQ(maker->DriverMinor, 5);
    EXPECT_FALSE(maker->GenericDriver);
    // Identification leaves no connection open behind it.
    EXPECT_FALSE(maker->Connected());
    // Identification is traced as a direct connection (share=3), two escapes in this order, and a
    // final disconnect.
    const auto trace = Trace(maker->Name);
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], "CONNECT | share=3 protocols=0 |  | 00000000 | protocol=0");
    EXPECT_EQ(trace[1],
              std::string("CONTROL | ") + EscapeCode + " | 12 01 | 00000000 | 10 57 5C 3A");
    EXPECT_EQ(trace[2],
              std::string("CONTROL | ") + EscapeCode + " | FF 70 3A 5C 01 03 | 00000000 | 07 00");
    // Only the first 25 characters are compared: "DISCONNECT | " is 13 and "disposition=" is 12.
    // The disposition value itself is not checked.
    EXPECT_EQ(trace.back().substr(0, 25), "DISCONNECT | disposition=");

    const TPCSCReader* kindOne = monitor.FindReader("Kind One 00 00");
    // Without a serial or product name in its answers, ProductName falls back to the whole reader
    // name and SerialNumber stays empty.
    EXPECT_EQ(kindOne->ReaderKind, 1);
    EXPECT_EQ(kindOne->ProductName, "Kind One 00 00");
    EXPECT_EQ(kindOne->SerialNumber, "");

    const TPCSCReader* stranger = monitor.FindReader("Stranger 00 00");
    EXPECT_FALSE(stranger->HasReaderKind());
    EXPECT_EQ(stranger->VendorID, 0x076B);

    const TPCSCReader* generic = monitor.FindReader("KVX Veyra 7100 F 00 00");
    // The refused escape is remembered, and the reader is left without a known kind.
    EXPECT_TRUE(generic->EscapeFailed);
    EXPECT_TRUE(generic->GenericDriver);
    EXPECT_EQ(generic->ReaderKind, 0);

    const TPCSCReader* dfu = monitor.FindReader("QDA7 DFU Adapter 00 00");
    EXPECT_TRUE(dfu->IsDFU);
    EXPECT_EQ(dfu->ReaderKind, 3);
    EXPECT_EQ(dfu->BootState, 2);
    EXPECT_EQ(dfu->FirmwareMajor, 3);
    EXPECT_EQ(dfu->FirmwareMinor, 7);
    EXPECT_EQ(dfu->VendorID, 0x3A5C);

    const TPCSCReader* shortDfu = monitor.FindReader("QDA7 DFU Short 00 00");
    // A bootloader answer of 16 bytes with status 6A 82 still sets BootState 1, but it gives no
    // kind.
    EXPECT_EQ(shortDfu->ReaderKind, 0);
    EXPECT_EQ(shortDfu->BootState, 1);

    // Nothing changed: no reader is asked anything more.
    const size_t exchanges = Trace(maker->Name).size();
    // An unchanged reader list returns false. The unchanged trace length shows that no reader was
    // connected to or queried again.
    EXPECT_FALSE(monitor.Refresh(false));
    EXPECT_EQ(Trace(maker->Name).size(), exchanges);
}

TEST_F(ReaderSimTest, EnablingEscapesIdentifiesTheReaderAgain) {
    // The simulator refuses escapes from this reader for as long as this file does not exist.
    const std::string flag = sim_.Dir().File("escapes-enabled");
    std::string json = R"({"readers": [
      {"name": "KVX Veyra 7100 F 00 00", "product_id": "5720", "firmware": "1.5",
       "serial": "GEN1", "generic_driver": true, "escape_refused": {"until_file": "FLAG"}}]})";
    std::string escaped;
    // The path goes into a JSON string, so each backslash is doubled: C:\t\f becomes C:\\t\\f.
    // Without this, a Windows path would break the JSON or change its meaning.
    for (char c : flag)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // Replaces the four-character FLAG placeholder with the escaped path.
    json.replace(json.find("FLAG"), 4, escaped);
    Load(json);

    TPCSC monitor;
    int enableCalls = 0;
    // Creating the flag stands in for enabling escapes, so after this callback the simulator
    // answers them. Counting the calls shows it is asked exactly once for the one refusing reader.
    monitor.OnEnableEscape = [&] {
        ++enableCalls;
        std::ofstream(flag) << "1";
        return true;
    };
    // Failing here proves the firmware version came from the escape after enabling, not from this
    // fallback.
    monitor.OnGetDeviceRevision = [](uint16_t, const std::string&, int&, int&) {
        ADD_FAILURE() << "the escape gave the version";
        return false;
    };
    EXPECT_TRUE(monitor.Refresh(true));
    ASSERT_EQ(monitor.Readers.Count(), 1);
    const TPCSCReader* r = monitor.Readers.Objects(0);
    EXPECT_EQ(enableCalls, 1);
    EXPECT_FALSE(r->EscapeFailed);
    EXPECT_EQ(r->ReaderKind, 2);
    EXPECT_EQ(r->ProductID, 0x5720);
    EXPECT_EQ(r->VendorID, 0x3A5C);
    EXPECT_TRUE(r->GenericDriver);
    EXPECT_EQ(r->FirmwareMajor, 1); // from the version and serial query
    EXPECT_EQ(r->FirmwareMinor, 5);
    EXPECT_EQ(r->SerialNumber, "GEN1");
}

// The setting takes effect through a restart that takes the reader out of
// the service for a moment: the device's (Windows) or the service's (Linux).
// Both happen here right after the first identification's exchanges.
TEST_F(ReaderSimTest, AReaderAwayAfterTheEnablingIsIdentifiedOnceBack) {
    const std::string flag = sim_.Dir().File("escapes-enabled");
    const std::string reader = R"("name": "KVX Veyra 7100 F 00 00", "product_id": "5720",
        "firmware": "1.5", "serial": "GEN1", "generic_driver": true,
        "escape_refused": {"until_file": ")" +
                               JsonText(flag) + "\"}";
    // The rule fires once, on the attribute exchange with this identifier; each case then attaches
    // its own effect to it.
    const std::string atLastExchange =
        R"("rules": [{"op": "attribute", "attribute": "0x00010102", "times": 1, )";
    // In the first case the device detaches on the signal and reattaches 800 ms later. In the
    // second the whole service stops for 800 ms.
    struct TCase {
        const char* what;
        std::string readers;
    } cases[] = {
        {"the device restarted", "{" + reader + ", " + atLastExchange + R"("signal": "restart"}],
          "detach_on": "restart"}, {)" +
                                     reader + R"(, "attach_on": "restart", "attach_ms": 800})"},
        {"the service restarted",
         "{" + reader + ", " + atLastExchange + R"("stop_service_ms": 800}]})"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag is removed so that each case starts with escapes refused; Load then restarts
        // the scenario clock.
        std::remove(flag.c_str());
        Load(R"({"readers": [)" + c.readers + "]}");
        TPCSC monitor;
        monitor.OnEnableEscape = [&] {
            std::ofstream(flag) << "1";
            return true;
        };
        // Its return value is not checked; what matters is that the reader ends up identified.
        monitor.Refresh(true);
        const TPCSCReader* r = monitor.FindReader("KVX Veyra 7100 F 00 00");
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->EscapeFailed);
        EXPECT_EQ(r->ReaderKind, 2);
        EXPECT_EQ(r->SerialNumber, "GEN1");
        // At least 800 ms must have passed: Refresh waited for the reader to come back and
        // identified it then, instead of returning while it was away.
        EXPECT_GE(std::chrono::steady_clock::now() - start_, std::chrono::milliseconds(800));
    }
}

TEST_F(ReaderSimTest, PollsFollowReadersAndARestartedService) {
    // Late attaches and Leaving detaches at 400 ms. The service goes down at 900 ms and is back at
    // 1100 ms.
    Load(R"({"service": {"restarts": [{"at_ms": 900, "down_ms": 200}]},
             "readers": [{"name": "Stay 00 00"},
                         {"name": "Late 00 00", "attach_ms": 400},
                         {"name": "Leaving 00 00", "detach_ms": 400}]})");
    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid);
    EXPECT_TRUE(monitor.Refresh(true));
    EXPECT_NE(monitor.FindReader("Leaving 00 00"), nullptr);
    TPCSCReader* stay = monitor.FindReader("Stay 00 00");

    // At 500 ms both changes of 400 ms have happened, but the restart has not.
    SleepUntil(500);
    EXPECT_TRUE(monitor.Refresh(true));
    EXPECT_EQ(monitor.FindReader("Leaving 00 00"), nullptr);
    EXPECT_NE(monitor.FindReader("Late 00 00"), nullptr);
    // A reader that stays keeps the same object across polls, so pointers held by callers remain
    // valid.
    EXPECT_EQ(monitor.FindReader("Stay 00 00"), stay);
    // Nothing changed since the last poll.
    EXPECT_FALSE(monitor.Refresh(true));

    // After the restart the old context is dead: the poll loses every reader
    // and establishes a new context, and the next one finds them again.
    SleepUntil(1200);
    // At 1200 ms the service is back up, but the monitor still holds the context from before the
    // restart.
    const TSCardContext before = monitor.Context;
    EXPECT_TRUE(monitor.Refresh(true));
    EXPECT_EQ(monitor.Readers.Count(), 0);
    EXPECT_NE(monitor.Context, before);
    // The new context lists Stay and Late; Leaving is gone for good.
    EXPECT_TRUE(monitor.Refresh(true));
    EXPECT_EQ(monitor.Readers.Count(), 2);
    ASSERT_NE(monitor.FindReader("Stay 00 00"), nullptr);
    // The readers are identified again, because the poll before dropped every reader object.
    EXPECT_EQ(monitor.FindReader("Stay 00 00")->ReaderKind, 2);
}

TEST_F(ReaderSimTest, NoServiceMeansAnInvalidMonitorWithoutReaders) {
    // With the service unavailable, the context cannot be established.
    Load(R"({"service": {"available": false}, "readers": [{"name": "R 00 00"}]})");
    TPCSC monitor;
    EXPECT_FALSE(monitor.Valid);
    EXPECT_FALSE(monitor.Refresh(true));
    EXPECT_EQ(monitor.Readers.Count(), 0);
}

TEST_F(ReaderSimTest, ConnectionsAndKeyboardConfiguration) {
    Load(R"({"readers": [
      {"name": "Card Reader 00 00", "card_present": true, "protocol": "T0"},
      {"name": "Empty Reader 00 00"},
      {"name": "KVX iPassmere Keyboard 00 00",
       "config_query": "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 15 57"},
      {"name": "KVX iPassmere Plain 00 00"}]})");
    TPCSC monitor;
    monitor.Refresh(false);
    TPCSCReader* card = monitor.FindReader("Card Reader 00 00");
    TPCSCReader* empty = monitor.FindReader("Empty Reader 00 00");
    ASSERT_TRUE(card && empty);
    EXPECT_TRUE(card->IsCardPresent());
    EXPECT_FALSE(empty->IsCardPresent());

    // The card is in T0, which the reader reports as protocol 1.
    EXPECT_EQ(card->Connect(PCSC_SHARE_SHARED), 0u);
    EXPECT_EQ(card->Protocol, 1);
    TBytes response;
    uint16_t sw = 0;
    // The status word is split off the answer: a bare 6D 00 leaves the response empty and gives sw
    // 0x6D00.
    EXPECT_EQ(card->Transmit("00 A4 04 00 00", response, sw), 0u);
    EXPECT_EQ(sw, 0x6D00);
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(card->Disconnect(PCSC_UNPOWER_CARD), 0u);

    // Without a card a shared connection fails, while a direct one succeeds. A direct connection
    // can carry escapes but not APDUs.
    EXPECT_NE(empty->Connect(PCSC_SHARE_SHARED), 0u);
    EXPECT_EQ(empty->Connect(PCSC_SHARE_DIRECT), 0u);
    EXPECT_EQ(empty->Transmit("00 A4 04 00 00", response, sw), PCSC_E_INVALID_PARAMETER);
    EXPECT_EQ(empty->Control(PCSC_ESCAPE_FUNCTION, "12 01", response), 0u);
    EXPECT_EQ(response.size(), 4u);

    // The keyboard's configuration answer marks it as having its own configuration; the reader
    // without a config_query does not.
    EXPECT_TRUE(monitor.FindReader("KVX iPassmere Keyboard 00 00")->HasOwnConfiguration());
    EXPECT_FALSE(monitor.FindReader("KVX iPassmere Plain 00 00")->HasOwnConfiguration());
}

// Two programs, each with its own monitor, speak to one reader: while one
// holds a transaction the other's exchanges are refused and its own
// transaction waits, and a disconnect ends the transaction.
TEST_F(ReaderSimTest, ATransactionKeepsOtherClientsOutUntilItEnds) {
    const std::string name = "KVX Veyra 5100 F 00 00";
    Load(R"({"readers": [{"name": "KVX Veyra 5100 F 00 00", "product_id": "5710",
                          "serial": "T1", "firmware": "1.0"}]})");
    TPCSC mine;
    TPCSC other;
    ASSERT_TRUE(mine.Refresh(false));
    ASSERT_TRUE(other.Refresh(false));
    TPCSCReader* a = mine.FindReader(name);
    TPCSCReader* b = other.FindReader(name);
    ASSERT_TRUE(a && b);
    // Both clients hold direct connections to the same reader at once.
    ASSERT_EQ(a->Connect(PCSC_SHARE_DIRECT), 0u);
    ASSERT_EQ(b->Connect(PCSC_SHARE_DIRECT), 0u);

    ASSERT_EQ(a->BeginTransaction(), 0u);
    EXPECT_TRUE(a->InTransaction());
    TBytes response;
    // While a holds a transaction, b's escape gets the PC/SC sharing-violation code and a's own
    // escape goes through.
    EXPECT_EQ(b->Control(PCSC_ESCAPE_FUNCTION, "12 01", response), 0x8010000Bu);
    EXPECT_EQ(a->Control(PCSC_ESCAPE_FUNCTION, "12 01", response), 0u);

    std::atomic<bool> began{false};
    // Starts at 1, so that a zero afterwards can only come from BeginTransaction.
    uint32_t otherBegin = 1;
    std::thread waiter([&] {
        otherBegin = b->BeginTransaction();
        began = true;
    });
    // After 100 ms the second BeginTransaction must still be blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(began) << "the second transaction did not wait for the first";
    // Disconnecting without EndTransaction ends a's transaction and releases the waiting thread.
    EXPECT_EQ(a->Disconnect(PCSC_LEAVE_CARD), 0u);
    // Joining before otherBegin is read makes the thread's write visible to this thread.
    waiter.join();
    EXPECT_EQ(otherBegin, 0u);
    EXPECT_FALSE(a->InTransaction());
    EXPECT_EQ(b->Control(PCSC_ESCAPE_FUNCTION, "12 01", response), 0u);
    b->Disconnect(PCSC_LEAVE_CARD);

    // The exchange refused to the other client is not the reader's: the
    // trace shows the holder's transaction around its own exchange only.
    std::vector<std::string> held;
    bool inside = false;
    // Collects the lines from the first BEGIN to the first END, cut to their operation name. The
    // refused escape of b must not appear between them.
    for (const std::string& line : Trace(name)) {
        if (line.rfind("BEGIN", 0) == 0)
            inside = true;
        if (inside)
            held.push_back(line.substr(0, line.find(" | ")));
        if (line.rfind("END", 0) == 0)
            break;
    }
    EXPECT_EQ(held, (std::vector<std::string>{"BEGIN", "CONTROL", "END"}));
}

} // namespace

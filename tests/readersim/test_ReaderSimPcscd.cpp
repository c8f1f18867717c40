// The simulator's reader driver under a real pcscd of our own, reached
// through the real client library: proof that the simulated devices answer
// through the service as they do through the simulator's own library, and
// that the facts the program's binding relies on hold.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "SimCodes.h"
#include "SimScenario.h"
#include "SimTrace.h"
#include "tests/common/PrivatePcscd.h"
#include "tests/common/TempDir.h"

using namespace readersim;
using namespace std::chrono_literals;

namespace {

// One folder for the whole run: the client library reads the socket's name
// once per process.
TTempDir* gWork = nullptr;
TPrivatePcscd* gPcscd = nullptr;
std::string gSkip;

std::string TracePath() {
    return gWork->File("trace.txt");
}

class ReaderSimPcscd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gWork = new TTempDir;
        // Before the client library's first call, which fixes the socket.
        gPcscd = new TPrivatePcscd(READERSIM_PCSCD, READERSIM_DRIVER, gWork->File("pcscd"));
        setenv("READERSIM_TRACE", TracePath().c_str(), 1);
        gSkip = TPrivatePcscd::Unavailable();
    }
    static void TearDownTestSuite() {
        delete gPcscd;
        gPcscd = nullptr;
        delete gWork;
        gWork = nullptr;
    }
    void SetUp() override {
        if (!gSkip.empty())
            GTEST_SKIP() << gSkip;
        std::ofstream(TracePath(), std::ios::trunc);
    }
    void TearDown() override {
        if (gPcscd)
            gPcscd->Stop();
    }

    // Serves the scenario and waits until pcscd answers.
    static bool Start(const std::string& name, const std::string& scenarioJson,
                      std::string& error) {
        const std::string scenario = gWork->File(name + ".json");
        std::ofstream(scenario) << scenarioJson;
        if (!gPcscd->Start(scenario, error))
            return false;
        for (int i = 0; i < 100; ++i) {
            SCARDCONTEXT context = 0;
            if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) ==
                SCARD_S_SUCCESS) {
                SCardReleaseContext(context);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        error = "pcscd did not answer within 5 s; see " + gPcscd->Logs();
        return false;
    }

    static std::vector<std::string> Names(SCARDCONTEXT context, LONG& status) {
        DWORD length = 0;
        std::vector<std::string> names;
        status = SCardListReaders(context, nullptr, nullptr, &length);
        if (status != SCARD_S_SUCCESS)
            return names;
        std::string buffer(length, '\0');
        status = SCardListReaders(context, nullptr, buffer.data(), &length);
        std::istringstream in(buffer.substr(0, length));
        for (std::string name; std::getline(in, name, '\0');)
            if (!name.empty())
                names.push_back(name);
        return names;
    }

    static std::string Control(SCARDHANDLE card, DWORD code, const std::string& hex, LONG& status) {
        TBytes in, out(264);
        ParseHex(hex, in);
        DWORD returned = 0;
        status = SCardControl(card, code, in.data(), in.size(), out.data(), out.size(), &returned);
        out.resize(status == SCARD_S_SUCCESS ? returned : 0);
        return BytesHex(out);
    }

    static std::string Attrib(SCARDHANDLE card, DWORD id, LONG& status) {
        TBytes out(256);
        DWORD length = out.size();
        status = SCardGetAttrib(card, id, out.data(), &length);
        out.resize(status == SCARD_S_SUCCESS ? length : 0);
        return BytesHex(out);
    }
};

TEST_F(ReaderSimPcscd, IdentificationExchangesThroughTheService) {
    std::string error;
    ASSERT_TRUE(Start("identify", R"({"readers": [
        {"name": "KVX Microsystems Inc. Veyra 3700 F 00 00", "product_id": "5790",
         "serial": "AB12", "firmware": "2.10", "driver_version": "2.5", "vendor_name": "KVX"},
        {"name": "Generic CCID Reader 00 00", "generic_driver": true, "escape_refused": true},
        {"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00",
                                      "bootloader": {"version": "3.7"}}}]})",
                      error))
        << error;
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
              SCARD_S_SUCCESS);
    LONG status = 0;
    EXPECT_EQ(Names(context, status),
              (std::vector<std::string>{"KVX Microsystems Inc. Veyra 3700 F 00 00",
                                        "Generic CCID Reader 00 00", "QDA7 DFU Adapter 00 00"}));

    // The maker's reader: direct without a card; escapes and the maker's
    // controls reach the driver with their codes unchanged.
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    EXPECT_EQ(SCardConnect(context, "KVX Microsystems Inc. Veyra 3700 F 00 00", SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_E_NO_SMARTCARD);
    ASSERT_EQ(SCardConnect(context, "KVX Microsystems Inc. Veyra 3700 F 00 00", SCARD_SHARE_DIRECT,
                           0, &card, &protocol),
              SCARD_S_SUCCESS);
    const struct {
        DWORD Code;
        const char* Request;
        const char* Answer;
    } controls[] = {
        {0x42000001, "12 01", "90 57 5C 3A"},
        {0x42000001, "FF 70 3A 5C 01 03", "07 00"},
        {0x42000001, "1E", "02 0A 00 00 00 00 00 00 00 08 41 00 42 00 31 00 32 00"},
        {0x00312004, "", "00 00 00 00 02 05 02 0A 00 00 00 00"},
        {0x00221808, "00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "12 01 00 02 00 00 00 40 5C 3A 90 57 10 02 01 02 03 01"},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(Control(card, c.Code, c.Request, status), c.Answer) << c.Request;
        EXPECT_EQ(status, SCARD_S_SUCCESS);
    }
    EXPECT_EQ(Attrib(card, kAttrIfdVersion, status), "00 00 10 02");
    EXPECT_EQ(Attrib(card, kAttrVendorName, status), "4B 56 58 00");
    // pcscd answers the friendly name itself, with its own reader name.
    const std::string name = "KVX Microsystems Inc. Veyra 3700 F 00 00";
    TBytes expected(name.begin(), name.end());
    expected.push_back(0);
    EXPECT_EQ(Attrib(card, kAttrFriendlyName, status), BytesHex(expected));
    // An APDU on a direct connection with no card.
    TBytes apdu = {0x00, 0xA4, 0x00, 0x00}, response(64);
    DWORD length = response.size();
    EXPECT_NE(SCardTransmit(card, SCARD_PCI_T1, apdu.data(), apdu.size(), nullptr, response.data(),
                            &length),
              SCARD_S_SUCCESS);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);

    // The generic driver refuses the escape and does not know the maker's
    // controls: the codes the program must expect from pcscd.
    ASSERT_EQ(
        SCardConnect(context, "Generic CCID Reader 00 00", SCARD_SHARE_DIRECT, 0, &card, &protocol),
        SCARD_S_SUCCESS);
    Control(card, 0x42000001, "12 01", status);
    EXPECT_EQ(status, SCARD_E_NOT_TRANSACTED);
    Control(card, 0x00312004, "", status);
    EXPECT_EQ(static_cast<uint32_t>(status), 0x8010001Fu);
    EXPECT_EQ(Attrib(card, kAttrIfdVersion, status), "00 00 00 00");
    SCardDisconnect(card, SCARD_LEAVE_CARD);

    // The update-mode device shows a card and identifies its boot loader.
    ASSERT_EQ(SCardConnect(context, "QDA7 DFU Adapter 00 00", SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    apdu = {0xE0, 0xFE, 0x00, 0x00, 0x00};
    length = response.size();
    ASSERT_EQ(SCardTransmit(card, SCARD_PCI_T1, apdu.data(), apdu.size(), nullptr, response.data(),
                            &length),
              SCARD_S_SUCCESS);
    response.resize(length);
    EXPECT_EQ(BytesHex(response), "01 03 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00");
    SCardDisconnect(card, SCARD_UNPOWER_CARD);
    SCardReleaseContext(context);

    // The driver traced what reached it.
    std::ifstream trace(TracePath());
    std::stringstream text;
    text << trace.rdbuf();
    EXPECT_NE(text.str().find("\tKVX Microsystems Inc. Veyra 3700 F 00 00\tCONTROL\t42000001\t12 01"
                              "\t00000000\t90 57 5C 3A\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("\tQDA7 DFU Adapter 00 00\tTRANSMIT\tprotocol=2\tE0 FE 00 00 00\t"
                              "00000000\t01 03 07 00"),
              std::string::npos);
}

TEST_F(ReaderSimPcscd, RestartWithAnotherNameLeavesOldContextsStale) {
    std::string error;
    ASSERT_TRUE(Start("normal", R"({"readers": [{"name": "KVX Veyra 00 00"}]})", error)) << error;
    SCARDCONTEXT old = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &old), SCARD_S_SUCCESS);
    LONG status = 0;
    EXPECT_EQ(Names(old, status), std::vector<std::string>{"KVX Veyra 00 00"});

    // The device leaves as a reader and returns as an update-mode device:
    // pcscd cannot rescan reader.conf, so it starts anew.
    ASSERT_TRUE(Start("update", R"({"readers": [{"name": "KVX Veyra 00 00",
        "mode": "update", "update": {"name": "QDA7 DFU Veyra 00 00"}}]})",
                      error))
        << error;
    Names(old, status);
    const uint32_t code = static_cast<uint32_t>(status);
    // One of the codes after which the program establishes a new context.
    EXPECT_TRUE(code == kNoService || code == kCommError || code == kInvalidHandle) << Hex8(code);

    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
              SCARD_S_SUCCESS);
    EXPECT_EQ(Names(context, status), std::vector<std::string>{"QDA7 DFU Veyra 00 00"});
    SCardReleaseContext(context);
}

// The scenario's timed events reach the client through pcscd restarts: the
// service's outage stops pcscd, a reader plugged in later starts it anew.
TEST_F(ReaderSimPcscd, OutagesAndLateReadersFollowTheScenario) {
    std::string error;
    ASSERT_TRUE(Start("timed", R"({"service": {"restarts": [{"at_ms": 300, "down_ms": 1000}]},
        "readers": [{"name": "Early 00 00"}, {"name": "Late 00 00", "attach_ms": 2500}]})",
                      error))
        << error;
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (names.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) ==
            SCARD_S_SUCCESS) {
            LONG status = 0;
            names = Names(context, status);
            SCardReleaseContext(context);
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Early 00 00", "Late 00 00"}));
    EXPECT_EQ(gPcscd->Served(),
              (std::vector<std::string>{"Early 00 00", "Early 00 00", "Early 00 00\tLate 00 00"}));
    const auto events = gPcscd->Events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("\tSTOP") != e.npos; }),
              2)
        << gPcscd->Logs();
}

} // namespace

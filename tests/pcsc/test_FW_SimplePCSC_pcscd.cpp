// The binding, the monitor and identification through the real service: a
// private pcscd in a mount namespace of its own serves the simulated readers
// through the simulator's reader driver, and the program reaches it through
// pcsc-lite's own libpcsclite.so.1, bound by its default name.

#include "pcsc/FW_SimplePCSC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/common/PrivatePcscd.h"
#include "tests/common/TempDir.h"

namespace {

using namespace std::chrono_literals;

class PCSCThroughPcscd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new TTempDir;
        // Before the client library's first call, which fixes the socket.
        pcscd_ = new TPrivatePcscd(READERSIM_PCSCD, READERSIM_DRIVER, work_->File("pcscd"));
        unsetenv("FWUPDATE_PCSC_LIBRARY");
        setenv("READERSIM_TRACE", work_->File("trace.txt").c_str(), 1);
        skip_ = TPrivatePcscd::Unavailable();
    }
    static void TearDownTestSuite() {
        delete pcscd_;
        pcscd_ = nullptr;
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
    }
    void TearDown() override { pcscd_->Stop(); }

    // Starts pcscd serving the scenario's readers; false with the reason.
    testing::AssertionResult Start(const std::string& Name, const std::string& Json) {
        const std::string scenario = work_->File(Name + ".json");
        std::ofstream(scenario) << Json;
        std::string error;
        if (!pcscd_->Start(scenario, error))
            return testing::AssertionFailure() << error;
        return testing::AssertionSuccess();
    }

    // Polls until the monitor lists Count readers, at most about 5 s: pcscd
    // brings its readers up after it opened its socket.
    void PollUntil(TPCSC& Monitor, int Count) {
        for (int i = 0; i < 100 && Monitor.Readers.Count() != Count; ++i) {
            Monitor.Refresh(true);
            if (Monitor.Readers.Count() != Count)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(Monitor.Readers.Count(), Count);
    }

    static TTempDir* work_;
    static TPrivatePcscd* pcscd_;
    static std::string skip_;
};

TTempDir* PCSCThroughPcscd::work_ = nullptr;
TPrivatePcscd* PCSCThroughPcscd::pcscd_ = nullptr;
std::string PCSCThroughPcscd::skip_;

TEST_F(PCSCThroughPcscd, IdentifiesAndRecoversAfterTheServiceRestarts) {
    ASSERT_TRUE(Start("normal", R"({"readers": [
        {"name": "KVX Microsystems Inc. Veyra 5100 F 00 00", "product_id": "5710",
         "serial": "AB12", "firmware": "2.10", "driver_version": "2.5",
         "vendor_name": "KVX Microsystems"},
        {"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00",
                                      "bootloader": {"version": "3.7"}}}]})"));
    TPCSC monitor;
    ASSERT_TRUE(monitor.Valid) << "libpcsclite.so.1 was not bound or pcscd not reached";
    ASSERT_NO_FATAL_FAILURE(PollUntil(monitor, 2));

    const TPCSCReader* maker = monitor.FindReader("KVX Microsystems Inc. Veyra 5100 F 00 00");
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->ReaderKind, 2); // the escapes reached the driver
    EXPECT_EQ(maker->ProductID, 0x5710);
    EXPECT_EQ(maker->VendorID, 0x3A5C);
    EXPECT_EQ(maker->SerialNumber, "AB12");
    EXPECT_EQ(maker->FirmwareMajor, 2);
    EXPECT_EQ(maker->FirmwareMinor, 10);
    EXPECT_EQ(maker->DriverMajor, 2);
    EXPECT_EQ(maker->DriverMinor, 5);
    EXPECT_EQ(maker->VendorName, "KVX Microsystems");

    // pcscd grants a transaction on the direct connection the switch goes
    // out on, and keeps another client's escapes out until it ends.
    {
        TPCSC other;
        ASSERT_NO_FATAL_FAILURE(PollUntil(other, 2));
        TPCSCReader* mine = monitor.FindReader(maker->Name);
        TPCSCReader* theirs = other.FindReader(maker->Name);
        ASSERT_EQ(mine->Connect(PCSC_SHARE_DIRECT), 0u);
        ASSERT_EQ(theirs->Connect(PCSC_SHARE_DIRECT), 0u);
        EXPECT_EQ(mine->BeginTransaction(), 0u);
        TBytes answer;
        EXPECT_EQ(theirs->Control(PCSC_ESCAPE_FUNCTION, "12 01", answer), 0x8010000Bu);
        EXPECT_EQ(mine->Control(PCSC_ESCAPE_FUNCTION, "12 01", answer), 0u);
        mine->Disconnect(PCSC_LEAVE_CARD);
        EXPECT_EQ(theirs->Control(PCSC_ESCAPE_FUNCTION, "12 01", answer), 0u);
        theirs->Disconnect(PCSC_LEAVE_CARD);
    }

    const TPCSCReader* dfu = monitor.FindReader("QDA7 DFU Adapter 00 00");
    ASSERT_NE(dfu, nullptr);
    EXPECT_EQ(dfu->ReaderKind, 3); // a shared connection and an APDU through the service
    EXPECT_EQ(dfu->BootState, 2);
    EXPECT_EQ(dfu->FirmwareMajor, 3);
    EXPECT_EQ(dfu->FirmwareMinor, 7);
    EXPECT_FALSE(monitor.Refresh(true));

    // The reader comes back under another name: pcscd cannot rescan its
    // configuration, so it is started anew. The monitor's context dies with
    // the old daemon and must be established again.
    ASSERT_TRUE(Start("renamed", R"({"readers": [
        {"name": "KVX Microsystems Inc. Veyra 5110 F 00 00", "product_id": "5711",
         "serial": "AB12", "firmware": "2.11"}]})"));
    ASSERT_NO_FATAL_FAILURE(PollUntil(monitor, 1));
    const TPCSCReader* back = monitor.Readers.Objects(0);
    EXPECT_EQ(back->Name, "KVX Microsystems Inc. Veyra 5110 F 00 00");
    EXPECT_EQ(back->ProductID, 0x5711);
    EXPECT_EQ(back->FirmwareMinor, 11);
}

} // namespace

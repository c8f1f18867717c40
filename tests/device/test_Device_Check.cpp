/*
 * Tests TDeviceChecker, which answers from a TFakeDeviceSource snapshot whether a product of
 * vendor 0x3A5C is on the USBCCID driver and which revision its hardware ID reports. TChecker
 * gives the checker ownership of a fake source and keeps a pointer to it, so a test can change the
 * devices afterwards or read the Snapshots and OpenSnapshots counters. Every question is expected
 * to leave OpenSnapshots at zero.
 */
#include <gtest/gtest.h>

#include "device/Device_Check.h"
#include "tests/device/DeviceFakes.h"

namespace {

TFakeDevice Dev(std::string id, std::optional<std::string> service,
                std::optional<std::string> hardwareID = std::nullopt) {
    return {std::move(id), std::move(service), std::move(hardwareID)};
}

// A device on the USBCCID service, described only by its instance ID and hardware ID.
TFakeDevice Hw(std::string id, std::optional<std::string> hardwareID) {
    return {std::move(id), "USBCCID", std::move(hardwareID)};
}

// A checker over a copy of the given devices; the source stays reachable.
struct TChecker {
    explicit TChecker(std::vector<TFakeDevice> devices) {
        auto owned = std::make_unique<TFakeDeviceSource>();
        owned->Devices = std::move(devices);
        source = owned.get();
        checker = std::make_unique<TDeviceChecker>(std::move(owned));
    }
    TFakeDeviceSource* source;
    std::unique_ptr<TDeviceChecker> checker;
};

} // namespace

TEST(DeviceChecker, UsesGenericDriverAsTheFirstReadableMatchingServiceSays) {
    struct Case {
        const char* name;
        std::vector<TFakeDevice> devices;
        bool expected;
    };
    // Matching ignores case in both the instance ID and the service name. A usbccgp parent, an
    // unreadable service and an unreadable instance ID are passed over, and the first remaining
    // device of product 5720 decides, even when a later one is on USBCCID.
    const std::vector<Case> cases = {
        {"no device of the maker", {Dev("USB\\VID_1234&PID_5720\\1", "USBCCID")}, false},
        {"generic driver", {Dev("USB\\VID_3A5C&PID_5720\\1", "USBCCID")}, true},
        {"service in other case", {Dev("USB\\VID_3A5C&PID_5720\\1", "usbccid")}, true},
        {"instance ID in lower case", {Dev("usb\\vid_3a5c&pid_5720\\1", "USBCCID")}, true},
        {"first readable decides, later USBCCID ignored",
         {Dev("USB\\VID_3A5C&PID_5720&MI_00\\1", "vendor"),
          Dev("USB\\VID_3A5C&PID_5720&MI_01\\2", "USBCCID")},
         false},
        {"composite parent listed first does not decide",
         {Dev("USB\\VID_3A5C&PID_5720\\1", "usbccgp"),
          Dev("USB\\VID_3A5C&PID_5720&MI_00\\2", "USBCCID")},
         true},
        {"composite parent on the maker's driver's interfaces",
         {Dev("USB\\VID_3A5C&PID_5720\\1", "usbccgp"),
          Dev("USB\\VID_3A5C&PID_5720&MI_00\\2", "vendor")},
         false},
        {"unreadable service is skipped",
         {Dev("USB\\VID_3A5C&PID_5720\\1", std::nullopt),
          Dev("USB\\VID_3A5C&PID_5720&MI_00\\2", "USBCCID")},
         true},
        {"other product ID is not looked at",
         {Dev("USB\\VID_3A5C&PID_5721\\1", "USBCCID"), Dev("USB\\VID_3A5C&PID_5720\\2", "vendor")},
         false},
        {"unreadable instance ID is skipped",
         {TFakeDevice{std::nullopt, "vendor", std::nullopt},
          Dev("USB\\VID_3A5C&PID_5720\\2", "USBCCID")},
         true},
        {"no readable service at all", {Dev("USB\\VID_3A5C&PID_5720\\1", std::nullopt)}, false},
    };
    for (const Case& c : cases) {
        TChecker t(c.devices);
        EXPECT_EQ(t.checker->UsesGenericDriver(0x5720), c.expected) << c.name;
        EXPECT_EQ(t.source->OpenSnapshots, 0) << c.name;
    }
}

TEST(DeviceChecker, GetDeviceRevisionFollowsSerialMatchThenAgreement) {
    struct Case {
        const char* name;
        std::string serial;
        std::vector<TFakeDevice> devices;
        bool expected;
        int major, minor; // after the call; the caller preset 7.7
    };
    const std::string dev = "USB\\VID_3A5C&PID_5720\\";
    const std::string mi0 = "USB\\VID_3A5C&PID_5720&MI_00\\";
    const std::string mi1 = "USB\\VID_3A5C&PID_5720&MI_01\\";
    const std::string hw = "USB\\VID_3A5C&PID_5720&REV_";
    // The revision digits "0123" give major 1 and minor 23. A serial found in an instance ID picks
    // that device alone; otherwise every device must agree, and with an empty serial the first
    // readable hardware ID decides. The REV_ marker matches in any case, and a device without it
    // takes the last revision seen. The outputs keep 7.7 whenever no valid revision is found,
    // except after a serial match with bad digits, where 0.0 is expected.
    const std::vector<Case> cases = {
        {"no device", "S1", {}, false, 7, 7},
        {"composite, all 0123, no serial match",
         "XYZ",
         {Hw(dev + "5&1A", hw + "0123"), Hw(mi0 + "6&2B", hw + "0123&MI_00"),
          Hw(mi1 + "6&2C", hw + "0123&MI_01")},
         true,
         1,
         23},
        {"serial match with 0A10 decides, whatever the others say",
         "SER1",
         {Hw(dev + "OTHER", hw + "0123"), Hw(dev + "SER1", hw + "0A10"),
          Hw(mi0 + "X", hw + "0123")},
         false,
         0,
         0},
        {"serial match gives its own revision",
         "SER1",
         {Hw(dev + "OTHER", hw + "0100"), Hw(dev + "SER1", hw + "0207")},
         true,
         2,
         7},
        {"disagreeing revisions",
         "XYZ",
         {Hw(dev + "A", hw + "0100"), Hw(dev + "B", hw + "0200")},
         false,
         7,
         7},
        {"empty serial: first readable hardware ID decides",
         "",
         {Hw(dev + "A", std::nullopt), Hw(dev + "B", hw + "0305"), Hw(dev + "C", hw + "0999")},
         true,
         3,
         5},
        {"marker in the case Windows reports it",
         "Q",
         {Hw(dev + "A", "USB\\VID_3A5C&PID_5720&REV_0110")},
         true,
         1,
         10},
        {"marker in mixed case",
         "Q",
         {Hw(dev + "A", "USB\\Vid_3A5C&Pid_5720&Rev_0110")},
         true,
         1,
         10},
        {"revision 0150 is read back as 1.50", "Q", {Hw(dev + "A", hw + "0150")}, true, 1, 50},
        {"revision 0000 is no version", "Q", {Hw(dev + "A", hw + "0000")}, false, 7, 7},
        {"non-numeric revision of another device", "Q", {Hw(dev + "A", hw + "01x0")}, false, 7, 7},
        {"no marker and nothing earlier",
         "Q",
         {Hw(dev + "A", "USB\\VID_3A5C&PID_5720")},
         false,
         7,
         7},
        {"a device without marker reuses the last revision",
         "Q",
         {Hw(dev + "A", hw + "0204"), Hw(mi0 + "B", "USB\\COMPOSITE")},
         true,
         2,
         4},
        {"serial longer than the ID matches nothing",
         "LONGER-THAN-THE-WHOLE-INSTANCE-ID-TEXT",
         {Hw(dev + "A", hw + "0101")},
         true,
         1,
         1},
        {"serial is compared with the upper-case ID, so a lower-case one never matches",
         "ser1",
         {Hw(dev + "ser1", hw + "0102"), Hw(dev + "B", hw + "0305")},
         false,
         7,
         7},
    };
    for (const Case& c : cases) {
        TChecker t(c.devices);
        int major = 7, minor = 7;
        EXPECT_EQ(t.checker->GetDeviceRevision(0x5720, c.serial, major, minor), c.expected)
            << c.name;
        EXPECT_EQ(major, c.major) << c.name;
        EXPECT_EQ(minor, c.minor) << c.name;
        EXPECT_EQ(t.source->OpenSnapshots, 0) << c.name;
    }
}

TEST(DeviceChecker, AnswersFalseWithoutDeviceFunctionOrDeviceSet) {
    const TFakeDevice device =
        Dev("USB\\VID_3A5C&PID_5720\\1", "USBCCID", "USB\\VID_3A5C&PID_5720&REV_0100");
    for (const bool available : {false, true}) {
        TChecker t({device});
        t.source->IsAvailable = available;
        // Either the device function is missing while the device is there,
        // or the function is there and the device set cannot be had.
        t.source->SnapshotWorks = !available;
        // Tests a fresh checker built on a copy of the altered fake source. Either a missing
        // device function or a failing snapshot makes both questions answer false and leaves major
        // at 0.
        TDeviceChecker checker(std::make_unique<TFakeDeviceSource>(*t.source));
        int major = 0, minor = 0;
        EXPECT_EQ(checker.Ready(), available);
        EXPECT_FALSE(checker.UsesGenericDriver(0x5720));
        EXPECT_FALSE(checker.GetDeviceRevision(0x5720, "", major, minor));
        EXPECT_EQ(major, 0);
    }
}

TEST(DeviceChecker, EachQuestionTakesAFreshSnapshot) {
    TChecker t({Dev("USB\\VID_3A5C&PID_5720\\1", "vendor")});
    EXPECT_FALSE(t.checker->UsesGenericDriver(0x5720));
    // The change after the first answer is seen by the second, so each question takes its own
    // snapshot: two in all.
    t.source->Devices[0].Service = "USBCCID";
    EXPECT_TRUE(t.checker->UsesGenericDriver(0x5720));
    EXPECT_EQ(t.source->Snapshots, 2);
}

/*
 * Checks the restart program's logic through RunRestartDevice with a fake device source, comparing
 * the exit code, the printed lines and the IDs restarted. On other platforms, the built program
 * also runs against a fake sysfs tree named by FWUPDATE_USB_SYSFS. Exit code 1 follows a missing
 * argument and 2 an unreadable device set. A completed walk gives 0 even when restarts fail or
 * nothing matches.
 */
#include <gtest/gtest.h>
#include <sstream>

#include "device/restartdevice/RestartDevice.h"
#include "tests/device/DeviceFakes.h"

#ifndef _WIN32
#include "tests/common/RunProgram.h"
#include "tests/common/TestImages.h"
#include "tests/device/SysfsTree.h"
#endif

namespace {

struct TResult {
    int code;
    std::string output;
    std::vector<std::string> restarted;
};

// snapshotWorks false makes the fake device set unreadable; Restarted is read from the source only
// after the run.
TResult RunWith(const std::vector<std::string>& args, std::vector<TFakeDevice> devices,
                bool snapshotWorks = true) {
    TFakeDeviceSource source;
    source.Devices = std::move(devices);
    source.SnapshotWorks = snapshotWorks;
    std::ostringstream out;
    const int code = RunRestartDevice(args, source, out);
    return {code, out.str(), source.Restarted};
}

// Builds a fake device with the given instance ID whose restart succeeds unless restartWorks is
// false.
TFakeDevice D(const char* id, bool restartWorks = true) {
    return {std::string(id), "USBCCID", std::nullopt, restartWorks};
}

} // namespace

TEST(RestartDevice, RestartsEveryMatchingDeviceAndReportsEach) {
    // The list holds a device with no ID, another product, another vendor and an all-lower-case
    // ID. None of these may be restarted by a run for 5720 with the default vendor.
    const std::vector<TFakeDevice> machine = {
        D("USB\\VID_3A5C&PID_5720\\5&1A"),
        D("USB\\VID_3A5C&PID_5721\\7"),
        D("USB\\VID_3A5C&PID_5720&MI_00\\6&2B", false),
        TFakeDevice{std::nullopt, "USBCCID", std::nullopt, true},
        D("USB\\VID_3A5C&PID_5720&MI_01\\6&2C"),
        D("USB\\VID_1234&PID_5720\\9"),
        D("usb\\vid_3a5c&pid_5a20\\8"),
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string output;
    };
    // A product ID matches by prefix, so the MI_00 and MI_01 interface IDs of 5720 go with it
    // while 5721 does not. A second argument replaces the default vendor 3A5C. The comparison is
    // case-sensitive, so "5a20" restarts neither the lower-case ID nor any upper-case one.
    const std::vector<Case> cases = {
        {"no arguments", {}, 1, ""},
        {"composite device: itself and both interfaces, a failure stops nothing",
         {"5720"},
         0,
         "Restarting USB\\VID_3A5C&PID_5720\\5&1A ...\nSuccess\n"
         "Restarting USB\\VID_3A5C&PID_5720&MI_00\\6&2B ...\nFail\n"
         "Restarting USB\\VID_3A5C&PID_5720&MI_01\\6&2C ...\nSuccess\n"},
        {"vendor given, further arguments ignored",
         {"5720", "1234", "extra"},
         0,
         "Restarting USB\\VID_1234&PID_5720\\9 ...\nSuccess\n"},
        {"no matching device", {"5799"}, 0, ""},
        {"lower-case digits match no upper-case ID", {"5a20"}, 0, ""},
    };
    for (const Case& c : cases) {
        const TResult r = RunWith(c.args, machine);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.output, c.output) << c.name;
    }
}

TEST(RestartDevice, UnusableDeviceSetEndsWithCodeTwo) {
    const TResult r = RunWith({"5720"}, {D("USB\\VID_3A5C&PID_5720\\1")}, false);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(r.restarted.empty());
}

TEST(RestartDevice, PatternIsCutToItsBufferLength) {
    // 199 characters of pattern: a product text longer than that still
    // matches by its first characters.
    const std::string longProduct = "5720" + std::string(300, 'X');
    // The fixed part USB\VID_3A5C&PID_ is 17 characters, so the ID keeps 182 of the 304 product
    // characters. That gives exactly the 199 the pattern holds.
    const std::string id = "USB\\VID_3A5C&PID_" + longProduct.substr(0, 199 - 17);
    const TResult r = RunWith({longProduct}, {TFakeDevice{id, "x", std::nullopt, true}});
    EXPECT_EQ(r.restarted, std::vector<std::string>{id});
}

#ifndef _WIN32

// The device is restarted under its serial ABC, and each interface under MI_ plus bInterfaceNumber
// with its sysfs name as instance. Interface 1.1, the only one without an authorized file, is the
// one reported as Fail.
TEST(RestartDeviceProgram, ReAuthorisesMatchingDevicesInSysfs) {
    TSysfsTree tree;
    using A = std::map<std::string, std::string>;
    tree.Entry("1-2", A{{"idVendor", "3a5c"},
                        {"idProduct", "5720"},
                        {"bcdDevice", "0123"},
                        {"serial", "ABC"},
                        {"authorized", "0"}});
    tree.Entry("1-2:1.0",
               A{{"bInterfaceNumber", "00"}, {"bInterfaceClass", "0b"}, {"authorized", "0"}});
    tree.Entry("1-2:1.1", A{{"bInterfaceNumber", "01"}, {"bInterfaceClass", "03"}});

    const TProgramResult none =
        RunProgram(FW_RESTART_PROGRAM, {}, {{"FWUPDATE_USB_SYSFS", tree.config.SysfsRoot}});
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_EQ(none.Output, "");

    const TProgramResult run =
        RunProgram(FW_RESTART_PROGRAM, {"5720"}, {{"FWUPDATE_USB_SYSFS", tree.config.SysfsRoot}});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "Restarting USB\\VID_3A5C&PID_5720\\ABC ...\nSuccess\n"
                          "Restarting USB\\VID_3A5C&PID_5720&MI_00\\1-2:1.0 ...\nSuccess\n"
                          "Restarting USB\\VID_3A5C&PID_5720&MI_01\\1-2:1.1 ...\nFail\n");
    // Authorised again at the end.
    EXPECT_EQ(ReadTextFile(tree.config.SysfsRoot + "/1-2/authorized").substr(0, 1), "1");

    // A sysfs root that does not exist makes the device set unreadable, which gives exit code 2
    // and no output.
    const TProgramResult missing = RunProgram(FW_RESTART_PROGRAM, {"5720", "3A5C"},
                                              {{"FWUPDATE_USB_SYSFS", tree.dir.File("none")}});
    EXPECT_EQ(missing.ExitCode, 2);
    EXPECT_EQ(missing.Output, "");
}

#endif

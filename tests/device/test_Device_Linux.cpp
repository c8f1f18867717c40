#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "device/CCID_InfoPlist.h"
#include "device/Device_Check.h"
#include "support/FW_Log.h"
#include "tests/common/ProgramState.h"
#include "tests/common/TestImages.h"
#include "tests/device/SysfsTree.h"

namespace fs = std::filesystem;

namespace {

const std::string Enum = "System\\CurrentControlSet\\Enum\\USB\\";

// A machine with the maker's composite and single readers, a reader that
// libccid lists, readers of a vendor bundle, and a root hub.
class LinuxDevices : public ::testing::Test {
protected:
    void SetUp() override {
        using A = std::map<std::string, std::string>;
        tree.Entry("1-2", A{{"idVendor", "3a5c"},
                            {"idProduct", "5720"},
                            {"bcdDevice", "0123"},
                            {"serial", "ABC123"},
                            {"authorized", "1"},
                            {"driver", "usb"}});
        tree.Entry("1-2:1.0", A{{"bInterfaceNumber", "00"},
                                {"bInterfaceClass", "0b"},
                                {"authorized", "1"},
                                {"driver", "usbfs"}});
        tree.Entry("1-2:1.1", A{{"bInterfaceNumber", "01"},
                                {"bInterfaceClass", "03"},
                                {"authorized", "1"},
                                {"driver", "usbhid"}});
        tree.Entry("1-3", A{{"idVendor", "3a5c"},
                            {"idProduct", "5710"},
                            {"bcdDevice", "0a10"},
                            {"authorized", "1"}});
        tree.Entry("1-3:1.0", A{{"bInterfaceNumber", "00"}, {"bInterfaceClass", "0b"}});
        tree.Entry("1-4", A{{"idVendor", "08e6"},
                            {"idProduct", "3437"},
                            {"bcdDevice", "0200"},
                            {"serial", "G1"}});
        tree.Entry("1-4:1.0", A{{"bInterfaceNumber", "00"}, {"bInterfaceClass", "0b"}});
        tree.Entry("1-5", A{{"idVendor", "3a5c"}, {"idProduct", "5730"}, {"bcdDevice", "0100"}});
        tree.Entry("1-5:1.0", A{{"bInterfaceNumber", "00"}, {"bInterfaceClass", "ff"}});
        tree.Entry("1-6", A{{"idVendor", "3a5c"},
                            {"idProduct", "5740"},
                            {"bcdDevice", "0100"},
                            {"serial", "with blank"}});
        tree.Entry("1-6:1.0", A{{"bInterfaceNumber", "00"}, {"bInterfaceClass", "0b"}});
        tree.Entry("1-7", A{{"idVendor", "3a5c"}, {"idProduct", "5750"}, {"bcdDevice", "0100"}});
        tree.Entry("1-7:1.0", A{{"bInterfaceNumber", "00"}, {"bInterfaceClass", "ff"}});
        tree.Entry("usb1", A{{"idVendor", "1d6b"},
                             {"idProduct", "0002"},
                             {"bcdDevice", "0601"},
                             {"serial", "0000:00:14.0"},
                             {"driver", "usb"}});
        tree.Bundle(
            "ifd-veyra.bundle",
            "<plist><dict><key>CFBundleName</key><string>Veyra</string>"
            "<key>ifdVendorID</key><array><string>0x3A5C</string><string>0x3A5C</string></array>"
            "<key>ifdProductID</key><array><string>0x5730</string><string>0x5740</string></array>"
            "</dict></plist>");
    }

    TSysfsTree tree;
};

struct TSeen {
    std::string id, hardwareID, service;
    bool operator==(const TSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TSeen& s) {
    return out << s.id << " | " << s.hardwareID << " | " << s.service;
}

} // namespace

TEST_F(LinuxDevices, DevicesAreNamedAsWindowsNamesThem) {
    auto source = CreateSysfsDeviceSource(tree.config);
    ASSERT_TRUE(source->Available());
    auto list = source->PresentDevices();
    ASSERT_TRUE(list);
    std::vector<TSeen> seen;
    for (int i = 0; list->Exists(i); ++i) {
        TSeen s;
        EXPECT_TRUE(list->InstanceID(i, s.id));
        if (!list->HardwareID(i, s.hardwareID))
            s.hardwareID = "-";
        if (!list->ServiceName(i, s.service))
            s.service = "-";
        seen.push_back(s);
    }
    const std::vector<TSeen> expected = {
        // A composite device: the device, served by the kernel's USB core,
        // and each interface.
        {"USB\\VID_3A5C&PID_5720\\ABC123", "USB\\VID_3A5C&PID_5720&REV_0123", "usb"},
        {"USB\\VID_3A5C&PID_5720&MI_00\\1-2:1.0", "USB\\VID_3A5C&PID_5720&REV_0123&MI_00",
         "USBCCID"},
        {"USB\\VID_3A5C&PID_5720&MI_01\\1-2:1.1", "USB\\VID_3A5C&PID_5720&REV_0123&MI_01",
         "usbhid"},
        // Without a serial number the sysfs name names the instance;
        // libccid serves any smart card interface as class driver.
        {"USB\\VID_3A5C&PID_5710\\1-3", "USB\\VID_3A5C&PID_5710&REV_0A10", "USBCCID"},
        {"USB\\VID_08E6&PID_3437\\G1", "USB\\VID_08E6&PID_3437&REV_0200", "USBCCID"},
        // A bundle that lists the device comes first, smart card class or not.
        {"USB\\VID_3A5C&PID_5730\\1-5", "USB\\VID_3A5C&PID_5730&REV_0100", "ifd-veyra"},
        {"USB\\VID_3A5C&PID_5740\\1-6", "USB\\VID_3A5C&PID_5740&REV_0100", "ifd-veyra"},
        // No bundle and no kernel driver: no service to read.
        {"USB\\VID_3A5C&PID_5750\\1-7", "USB\\VID_3A5C&PID_5750&REV_0100", "-"},
        {"USB\\VID_1D6B&PID_0002\\0000:00:14.0", "USB\\VID_1D6B&PID_0002&REV_0601", "usb"},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(LinuxDevices, CheckerAnswersFromSysfs) {
    TDeviceChecker checker(CreateSysfsDeviceSource(tree.config));
    EXPECT_TRUE(checker.UsesGenericDriver(0x5710));
    EXPECT_FALSE(checker.UsesGenericDriver(0x5730));
    // The composite device itself comes first and is not on the CCID driver.
    EXPECT_FALSE(checker.UsesGenericDriver(0x5720));
    int major = 0, minor = 0;
    EXPECT_TRUE(checker.GetDeviceRevision(0x5720, "ABC123", major, minor));
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 23);
    EXPECT_FALSE(checker.GetDeviceRevision(0x5710, "", major, minor));
    EXPECT_EQ(major, 0);
}

TEST_F(LinuxDevices, LocationIsTheSysfsNameOfTheOneMatchingDevice) {
    const auto location = [&](uint16_t product, const std::string& serial) {
        TDeviceChecker checker(CreateSysfsDeviceSource(tree.config));
        std::string path = "unset";
        return checker.GetDeviceLocation(0x3A5C, product, serial, path) ? path : "-";
    };
    // Found by its serial number, or as the only device of its IDs; never an
    // interface of it.
    EXPECT_EQ(location(0x5720, "ABC123"), "1-2");
    EXPECT_EQ(location(0x5720, "OTHER"), "-");
    EXPECT_EQ(location(0x5710, ""), "1-3");
    EXPECT_EQ(location(0x5799, ""), "-");
    // Two alike devices without serial numbers: neither location is given.
    tree.Entry("2-1.4", std::map<std::string, std::string>{
                            {"idVendor", "3a5c"}, {"idProduct", "5710"}, {"bcdDevice", "0a10"}});
    EXPECT_EQ(location(0x5710, ""), "-");
}

TEST_F(LinuxDevices, MissingRootGivesNoDeviceSet) {
    tree.config.SysfsRoot = tree.dir.File("nothing-here");
    EXPECT_EQ(CreateSysfsDeviceSource(tree.config)->PresentDevices(), nullptr);
}

TEST_F(LinuxDevices, RestartTakesTheAuthorisationAwayAndGivesItBack) {
    const std::string fifo = tree.config.SysfsRoot + "/1-3/authorized";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader holds the pipe open for reading and writing the whole time,
    // so each of the writer's opens finds a reader: one that opened and closed
    // per value could close between the writer's open and its write, and the
    // write would then end the test with SIGPIPE.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string written;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        pollfd waiting{fd, POLLIN, 0};
        // After the restart, whatever is still in the pipe is read before the end.
        while (written.size() < 2 && (::poll(&waiting, 1, 50) > 0 || !done)) {
            char buffer[16];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                written.append(buffer, static_cast<size_t>(n));
        }
    });
    auto list = CreateSysfsDeviceSource(tree.config)->PresentDevices();
    ASSERT_TRUE(list);
    std::string id;
    ASSERT_TRUE(list->InstanceID(3, id));
    ASSERT_EQ(id, "USB\\VID_3A5C&PID_5710\\1-3");
    EXPECT_TRUE(list->Restart(3));
    done = true;
    reader.join();
    ::close(fd);
    EXPECT_EQ(written, "01");

    // An interface without the attribute cannot be restarted, and no file is made.
    EXPECT_FALSE(list->Restart(4));
    EXPECT_FALSE(fs::exists(tree.config.SysfsRoot + "/1-3:1.0/authorized"));
}

TEST_F(LinuxDevices, DeviceKeysFollowThePresentDevices) {
    auto settings = CreateCcidDriverSettings(tree.config);
    struct Case {
        std::string key;
        bool exists;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{Enum + "Vid_3A5C&Pid_5720", true, {"ABC123"}},
                          {Enum + "Vid_3A5C&Pid_5720&MI_00", true, {"1-2:1.0"}},
                          {Enum + "VID_3A5C&PID_5720&MI_01", true, {"1-2:1.1"}},
                          {Enum + "Vid_3A5C&Pid_5720&MI_02", false, {}},
                          {Enum + "Vid_3A5C&Pid_5710", true, {"1-3"}},
                          {Enum + "Vid_3A5C&Pid_5710&MI_00", false, {}},
                          {Enum + "Vid_3A5C&Pid_572", false, {}},
                          {"Software\\USB\\Vid_3A5C&Pid_5710", false, {}}}) {
        EXPECT_EQ(settings->KeyExists(c.key), c.exists) << c.key;
        std::vector<std::string> names;
        settings->SubkeyNames(c.key, names);
        EXPECT_EQ(names, c.names) << c.key;
    }
}

TEST_F(LinuxDevices, EscapeValueSetsTheBitInTheRealFileBehindTheLink) {
    ::chmod(tree.PlistFile().c_str(), 0640);
    const std::string before = ReadTextFile(tree.PlistFile());
    auto settings = CreateCcidDriverSettings(tree.config);
    const std::string params = Enum + "Vid_3A5C&Pid_5710\\1-3\\Device Parameters";

    // Only the one value under a device's parameters is understood.
    EXPECT_FALSE(settings->WriteDword(params, "OtherValue", 1));
    EXPECT_FALSE(
        settings->WriteDword(Enum + "Vid_3A5C&Pid_5710\\1-3\\Other", "EscapeCommandEnable", 1));
    EXPECT_EQ(ReadTextFile(tree.PlistFile()), before);

    ASSERT_TRUE(settings->WriteDword(params, "EscapeCommandEnable", 1));
    const std::string after = ReadTextFile(tree.PlistFile());
    uint32_t options = 0;
    ASSERT_TRUE(ReadCcidDriverOptions(after, options));
    EXPECT_EQ(options, CcidExchangeAuthorized);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(fs::is_symlink(CcidInfoPlistPath(tree.config)));
    struct stat info {};
    ASSERT_EQ(::stat(tree.PlistFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.dir.File("etc")), fs::directory_iterator()),
              1);

    ASSERT_TRUE(settings->WriteDword(params, "EscapeCommandEnable", 0));
    EXPECT_EQ(ReadTextFile(tree.PlistFile()), before);
}

namespace {

// The pcscd restart stand-in: counts its runs in a file and ends with Code.
std::string RestartScript(const TTempDir& dir, int code) {
    const std::string path = dir.File("restart-pcscd");
    std::ofstream(path) << "#!/bin/sh\necho run >> '" << dir.File("restarts") << "'\nexit " << code
                        << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

int Restarts(const TTempDir& dir) {
    const std::string text = ReadTextFile(dir.File("restarts"));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST_F(LinuxDevices, EnableSetsTheBitAndRestartsPcscdOnlyWithRights) {
    struct Case {
        const char* name;
        bool rights;
        int restartCode;
        bool result;
        uint32_t options;
        int restarts;
    };
    for (const Case& c : {Case{"no rights", false, 0, false, 0, 0},
                          {"restart fails", true, 1, false, 1, 1},
                          {"done", true, 0, true, 1, 1}}) {
        fs::remove(tree.dir.File("restarts"));
        fs::copy_file(FW_DEVICE_TEST_DATA "/libccid_Info.plist", tree.PlistFile(),
                      fs::copy_options::overwrite_existing);
        tree.config.ServiceRestart = RestartScript(tree.dir, c.restartCode) + " restart pcscd";
        TEnablerBackend backend = CreateLinuxEnablerBackend(tree.config);
        backend.MayChangeDriver = [&] { return c.rights; };
        // Never the machine's own helper, which may be installed.
        backend.ChangeDriverPrivileged = nullptr;
        TCCIDEscapeEnabler enabler(0x3A5C, std::move(backend));
        EXPECT_EQ(enabler.Enable(0x5720, 255), c.result) << c.name;
        uint32_t options = 99;
        ASSERT_TRUE(ReadCcidDriverOptions(ReadTextFile(tree.PlistFile()), options));
        EXPECT_EQ(options, c.options) << c.name;
        EXPECT_EQ(Restarts(tree.dir), c.restarts) << c.name;
    }
}

// A pcscd restart cuts off every smart card client of the machine: it is due
// only for a present device of the image's vendor and the product asked
// for, and once for all the image's product IDs; each one is logged.
TEST_F(LinuxDevices, PcscdRestartsOnlyForAPresentDeviceAndOncePerEnabler) {
    tree.config.ServiceRestart = RestartScript(tree.dir, 0) + " restart pcscd";
    // The program's log, kept in this test's folder.
    ::setenv("TEMP", tree.dir.Path().c_str(), 1);
    struct Case {
        const char* name;
        uint16_t vendor;
        std::vector<uint16_t> products;
        int restarts;
        std::string logged; // the line of the one restart
    } cases[] = {
        {"no device of the product", 0x3A5C, {0x5790, 0x5711}, 0, ""},
        {"another vendor's devices only", 0x03F0, {0x5720, 0x5710}, 0, ""},
        {"every product present",
         0x3A5C,
         {0x5720, 0x5710, 0x5750},
         1,
         "Restarting pcscd for USB\\VID_3A5C&PID_5720"},
        {"the second product present",
         0x3A5C,
         {0x5790, 0x5710, 0x5720},
         1,
         "Restarting pcscd for USB\\VID_3A5C&PID_5710"},
    };
    for (const Case& c : cases) {
        fs::remove(tree.dir.File("restarts"));
        fs::copy_file(FW_DEVICE_TEST_DATA "/libccid_Info.plist", tree.PlistFile(),
                      fs::copy_options::overwrite_existing);
        TEnablerBackend backend = CreateLinuxEnablerBackend(tree.config);
        backend.MayChangeDriver = [] { return true; };
        const size_t firstLine = ProgramLog().Lines().size();
        TCCIDEscapeEnabler enabler(c.vendor, std::move(backend));
        for (uint16_t product : c.products)
            EXPECT_TRUE(enabler.Enable(product, 255)) << c.name;
        EXPECT_EQ(Restarts(tree.dir), c.restarts) << c.name;
        const std::vector<std::string> lines = LogLinesSince(firstLine);
        EXPECT_EQ(lines, c.logged.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.logged})
            << c.name;
    }
    // The folder goes with the fixture; later tests make theirs elsewhere.
    ::unsetenv("TEMP");
}

// The privileged helper does its one job for its one argument and refuses
// everything else before touching anything.
TEST_F(LinuxDevices, HelperSetsTheBitAndRestartsPcscdForItsOneCommandOnly) {
    // What lies where libccid's Info.plist belongs.
    enum TPlist { plNone, plFile, plFolder, plPipe };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool root;
        int restartCode;
        TPlist plist;
        int exitCode;
        uint32_t options;
        int restarts;
    };
    const std::vector<Case> cases = {
        {"no argument", {}, true, 0, plFile, ceUsage, 0, 0},
        {"another command", {"remove"}, true, 0, plFile, ceUsage, 0, 0},
        {"letter case", {"Enable"}, true, 0, plFile, ceUsage, 0, 0},
        {"trailing blank", {"enable "}, true, 0, plFile, ceUsage, 0, 0},
        {"extra argument", {"enable", "/etc/passwd"}, true, 0, plFile, ceUsage, 0, 0},
        {"both commands", {"enable", "disable"}, true, 0, plFile, ceUsage, 0, 0},
        {"option", {"--help"}, true, 0, plFile, ceUsage, 0, 0},
        {"not root", {"enable"}, false, 0, plFile, ceNotRoot, 0, 0},
        {"not root, undo", {"disable"}, false, 0, plFile, ceNotRoot, 0, 0},
        {"no Info.plist", {"enable"}, true, 0, plNone, ceSettingFailed, 0, 0},
        // Read as a file these would throw or wait for ever.
        {"a folder for Info.plist", {"enable"}, true, 0, plFolder, ceSettingFailed, 0, 0},
        {"a pipe for Info.plist", {"enable"}, true, 0, plPipe, ceSettingFailed, 0, 0},
        {"restart fails", {"enable"}, true, 3, plFile, ceRestartFailed, 1, 1},
        {"done", {"enable"}, true, 0, plFile, ceDone, 1, 1},
    };
    for (const Case& c : cases) {
        fs::remove(tree.dir.File("restarts"));
        fs::remove_all(tree.PlistFile());
        if (c.plist == plFile)
            fs::copy_file(FW_DEVICE_TEST_DATA "/libccid_Info.plist", tree.PlistFile());
        else if (c.plist == plFolder)
            fs::create_directory(tree.PlistFile());
        if (c.plist == plPipe) {
            ASSERT_EQ(::mkfifo(tree.PlistFile().c_str(), 0600), 0);
        }
        tree.config.ServiceRestart = RestartScript(tree.dir, c.restartCode) + " restart pcscd";
        EXPECT_EQ(CcidEscapeHelper(c.args, tree.config, c.root), c.exitCode) << c.name;
        if (c.plist == plFile) {
            uint32_t options = 99;
            ASSERT_TRUE(ReadCcidDriverOptions(ReadTextFile(tree.PlistFile()), options));
            EXPECT_EQ(options, c.options) << c.name;
        }
        EXPECT_EQ(Restarts(tree.dir), c.restarts) << c.name;
    }
}

// The helper undoes only what it did: the record of its change lets "disable"
// (and the package's purge) clear the bit it set and leave an administrator's.
TEST_F(LinuxDevices, HelperUndoesOnlyTheChangeItRecorded) {
    struct Case {
        const char* name;
        const char* optionsBefore;      // the value in the file before "enable"
        bool clearedBetween;            // someone cleared the bit between the two
        std::vector<std::string> steps; // "enable" / "disable", each expected to end with 0
        bool recorded;                  // the record exists after the steps
        const char* optionsAfter;
        int restarts;
        int journalLines;
    };
    const std::vector<Case> cases = {
        {"set, then undone", "0x0000", false, {"enable", "disable"}, false, "0x0000", 2, 2},
        {"set twice, undone once", "0x0004", false, {"enable", "enable", "disable"}, false,
         "0x0004", 3, 2},
        {"set and kept", "0x0000", false, {"enable"}, true, "0x0001", 1, 1},
        {"the administrator's bit stays", "0x0005", false, {"enable", "disable"}, false, "0x0005",
         1, 0},
        {"nothing to undo", "0x0001", false, {"disable"}, false, "0x0001", 0, 0},
        {"cleared by someone else meanwhile", "0x0000", true, {"enable", "disable"}, false,
         "0x0000", 1, 1},
    };
    const std::string original = ReadTextFile(tree.PlistFile());
    const std::string value = "<string>0x0000</string>";
    ASSERT_NE(original.find(value), std::string::npos);
    tree.config.ServiceRestart = RestartScript(tree.dir, 0) + " restart pcscd";
    tree.config.StateFolder = tree.dir.File("var/lib/package");
    std::vector<std::string> journal;
    tree.config.Journal = [&journal](const std::string& Line) { journal.push_back(Line); };
    const std::string record = CcidExchangeRecordPath(tree.config);
    for (const Case& c : cases) {
        fs::remove(tree.dir.File("restarts"));
        fs::remove(record);
        journal.clear();
        std::string before = original;
        before.replace(before.find(value), value.size(),
                       std::string("<string>") + c.optionsBefore + "</string>");
        std::ofstream(tree.PlistFile(), std::ios::trunc) << before;
        for (const std::string& step : c.steps) {
            EXPECT_EQ(CcidEscapeHelper({step}, tree.config, true), ceDone) << c.name << ": " << step;
            if (c.clearedBetween && step == "enable") {
                ASSERT_TRUE(SetCcidExchangeBit(tree.PlistFile(), false));
            }
        }
        std::string expected = original;
        expected.replace(expected.find(value), value.size(),
                         std::string("<string>") + c.optionsAfter + "</string>");
        EXPECT_EQ(ReadTextFile(tree.PlistFile()), expected) << c.name;
        EXPECT_EQ(fs::exists(record), c.recorded) << c.name;
        EXPECT_EQ(Restarts(tree.dir), c.restarts) << c.name;
        EXPECT_EQ(journal.size(), static_cast<size_t>(c.journalLines)) << c.name;
        for (const std::string& line : journal)
            EXPECT_NE(line.find(tree.PlistFile()), std::string::npos) << c.name << ": " << line;
    }
}

// Without a place for the record the program changes the file all the same
// (a development build), but "disable" has nothing it may undo.
TEST_F(LinuxDevices, WithoutARecordNothingIsUndone) {
    tree.config.ServiceRestart = RestartScript(tree.dir, 0) + " restart pcscd";
    ASSERT_EQ(CcidEscapeHelper({"enable"}, tree.config, true), ceDone);
    EXPECT_EQ(CcidEscapeHelper({"disable"}, tree.config, true), ceDone);
    uint32_t options = 0;
    ASSERT_TRUE(ReadCcidDriverOptions(ReadTextFile(tree.PlistFile()), options));
    EXPECT_EQ(options, CcidExchangeAuthorized);
    EXPECT_EQ(Restarts(tree.dir), 1);
}

namespace {

// A dpkg-divert for the bundle's link, as far as the enabler uses it: "--add"
// renames the link to the diverted name, "--remove" renames it back; it
// fails on FailOn ("--add", "--remove") and logs each call.
std::string DivertScript(const TTempDir& dir, const std::string& FailOn = "") {
    const std::string path = dir.File("dpkg-divert");
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo \"$*\" >> '"
                        << dir.File("diversions")
                        << "'\n"
                           "while [ $# -gt 1 ]; do case \"$1\" in --divert) to=$2; shift;; "
                           "--add|--remove) action=$1;; esac; shift; done\n"
                           "[ \"$action\" = '"
                        << FailOn
                        << "' ] && exit 2\n"
                           "if [ \"$action\" = --add ]; then [ -e \"$to\" ] && exit 2; mv \"$1\" "
                           "\"$to\"; else [ -e \"$1\" ] || [ -L \"$1\" ] && exit 2; "
                           "[ -L \"$to\" ] && mv \"$to\" \"$1\"; fi\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

} // namespace

// Where dpkg keeps libccid's files, libccid's own Info.plist (a conffile) is
// never changed: the bundle's link is diverted to a copy of ours with the bit
// set, which follows libccid's upgrades; disable gives the link back, and a
// step that fails undoes what came before it and keeps what is left to undo.
TEST_F(LinuxDevices, ADivertedLinkLeavesLibccidsOwnFileAsShipped) {
    tree.config.ServiceRestart = RestartScript(tree.dir, 0) + " restart pcscd";
    tree.config.StateFolder = tree.dir.File("var/lib/package");
    tree.config.DivertPackage = "package-cli";
    std::vector<std::string> journal;
    tree.config.Journal = [&journal](const std::string& Line) { journal.push_back(Line); };
    const std::string link = CcidInfoPlistPath(tree.config);
    const std::string shipped = ReadTextFile(tree.PlistFile());
    const auto options = [](const std::string& File) {
        uint32_t value = 99;
        EXPECT_TRUE(ReadCcidDriverOptions(ReadTextFile(File), value)) << File;
        return value;
    };
    const auto expectShipped = [&](const std::string& Step) {
        EXPECT_EQ(fs::read_symlink(link), tree.PlistFile()) << Step;
        EXPECT_FALSE(fs::exists(CcidInfoPlistCopyPath(tree.config))) << Step;
        EXPECT_FALSE(fs::exists(CcidExchangeRecordPath(tree.config))) << Step;
        EXPECT_FALSE(fs::exists(fs::symlink_status(CcidInfoPlistDivertedPath(tree.config)))) << Step;
        EXPECT_EQ(ReadTextFile(tree.PlistFile()), shipped) << Step;
    };

    // A diversion that dpkg refuses: nothing is left behind.
    tree.config.Divert = DivertScript(tree.dir, "--add");
    EXPECT_EQ(CcidEscapeHelper({"enable"}, tree.config, true), ceSettingFailed);
    expectShipped("refused");

    tree.config.Divert = DivertScript(tree.dir);
    ASSERT_EQ(CcidEscapeHelper({"enable"}, tree.config, true), ceDone);
    EXPECT_TRUE(CcidInfoPlistDiverted(tree.config));
    EXPECT_EQ(options(link), CcidExchangeAuthorized);
    EXPECT_EQ(ReadTextFile(tree.PlistFile()), shipped);
    EXPECT_EQ(fs::read_symlink(CcidInfoPlistDivertedPath(tree.config)), tree.PlistFile());
    EXPECT_TRUE(fs::exists(CcidExchangeRecordPath(tree.config)));
    // Set already (by our copy): nothing more to do.
    EXPECT_EQ(CcidEscapeHelper({"enable"}, tree.config, true), ceDone);
    EXPECT_EQ(Restarts(tree.dir), 2);

    // libccid's upgrade brings a new file; the copy follows, the bit kept.
    const std::string upgraded = "<!-- upgraded -->\n" + shipped;
    std::ofstream(tree.PlistFile(), std::ios::trunc) << upgraded;
    EXPECT_EQ(CcidEscapeHelper({"refresh"}, tree.config, true), ceDone);
    EXPECT_EQ(ReadTextFile(link).rfind("<!-- upgraded -->\n", 0), 0u);
    EXPECT_EQ(options(link), CcidExchangeAuthorized);
    EXPECT_EQ(Restarts(tree.dir), 3);
    EXPECT_EQ(CcidEscapeHelper({"refresh"}, tree.config, true), ceDone);
    EXPECT_EQ(Restarts(tree.dir), 3); // nothing changed, nothing restarted
    std::ofstream(tree.PlistFile(), std::ios::trunc) << shipped;

    // dpkg refuses to give the link back: the record stays, and says so.
    tree.config.Divert = DivertScript(tree.dir, "--remove");
    EXPECT_EQ(CcidEscapeHelper({"disable"}, tree.config, true), ceSettingFailed);
    EXPECT_TRUE(fs::exists(CcidExchangeRecordPath(tree.config)));
    EXPECT_TRUE(CcidInfoPlistDiverted(tree.config));
    EXPECT_EQ(options(link), CcidExchangeAuthorized);
    tree.config.Divert = DivertScript(tree.dir);
    EXPECT_EQ(CcidEscapeHelper({"disable"}, tree.config, true), ceDone);
    expectShipped("disabled");
    EXPECT_EQ(options(link), 0u);
    // Every change is in the journal, with the command that takes it back.
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.front().find("-ccid-escape disable\" or removing package-cli"),
              std::string::npos)
        << journal.front();
    // Nothing of ours left: a refresh does nothing.
    EXPECT_EQ(CcidEscapeHelper({"refresh"}, tree.config, true), ceDone);
    expectShipped("refreshed after");
}

// A setting an earlier version made in libccid's file itself (its record
// names no diversion) is undone there, without asking dpkg for anything.
TEST_F(LinuxDevices, AnEarlierSettingInLibccidsOwnFileIsUndoneThere) {
    tree.config.ServiceRestart = RestartScript(tree.dir, 0) + " restart pcscd";
    tree.config.StateFolder = tree.dir.File("var/lib/package");
    tree.config.DivertPackage = "package-cli";
    tree.config.Divert = DivertScript(tree.dir);
    const std::string shipped = ReadTextFile(tree.PlistFile());
    ASSERT_TRUE(SetCcidExchangeBit(tree.PlistFile()));
    fs::create_directories(tree.config.StateFolder);
    std::ofstream(CcidExchangeRecordPath(tree.config))
        << "bit 0x0001 of ifdDriverOptions in " << tree.PlistFile() << " was set by package\n";
    EXPECT_EQ(CcidEscapeHelper({"disable"}, tree.config, true), ceDone);
    EXPECT_EQ(ReadTextFile(tree.PlistFile()), shipped);
    EXPECT_FALSE(fs::exists(CcidExchangeRecordPath(tree.config)));
    EXPECT_FALSE(fs::exists(tree.dir.File("diversions")));
    EXPECT_EQ(fs::read_symlink(CcidInfoPlistPath(tree.config)), tree.PlistFile());
}

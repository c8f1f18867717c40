/*
 * Backs the device layer on Linux. sysfs supplies the present USB devices under Windows-style
 * instance IDs, the pcsc-lite bundles' Info.plist files decide each device's service, and writes
 * of the Windows driver setting become the exchange bit in libccid's Info.plist. That bit is set
 * either in place or, with dpkg-divert, in a copy in the state folder that a link in the bundle
 * leads to. A record file, written before each change and removed only after its undo, says the
 * change was this program's. The pcscd restart, the root helper's verbs and the enabler backend
 * are all built from one TLinuxDeviceConfig.
 */
#include "device/Device_Backend.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "device/CCID_InfoPlist.h"
#include "device/Device_Check.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/ReadFile.h"
#include "support/FW_TestSeams.h"

namespace fs = std::filesystem;

namespace {

// The USB interface class of smart card readers.
constexpr int SmartCardClass = 0x0B;
// Upper case because keys are upper-cased before they are compared with it.
const char* const EnumPrefix = "SYSTEM\\CURRENTCONTROLSET\\ENUM\\";

// A sysfs attribute without its line end; false when it cannot be read.
bool ReadAttribute(const std::string& Path, std::string& Value) {
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        return false;
    Value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    // sysfs attributes end in a newline; trailing blanks and carriage returns go too, while
    // leading ones stay.
    while (!Value.empty() && (Value.back() == '\n' || Value.back() == '\r' || Value.back() == ' '))
        Value.pop_back();
    return true;
}

bool ReadHexAttribute(const std::string& Path, int& Value) {
    std::string text;
    uint32_t value = 0;
    if (!ReadAttribute(Path, text) || !ParseHexNumber(text, value, 4))
        return false;
    Value = static_cast<int>(value);
    return true;
}

// A driver's Info.plist. A folder, a pipe or an unreadable file in its place
// is a file that cannot be read: false, never an exception or a wait.
bool ReadFile(const std::string& Path, std::string& Text) {
    // 16 << 20 bytes, 16 MiB, is passed as the size limit of the read.
    constexpr uint64_t LargestPlist = 16 << 20;
    std::vector<uint8_t> bytes;
    if (platform::ReadWholeFile(Path, 0, LargestPlist, bytes) != platform::TReadFileResult::Read)
        return false;
    Text.assign(bytes.begin(), bytes.end());
    return true;
}

// The kernel driver bound to a sysfs entry.
bool BoundDriver(const std::string& Dir, std::string& Name) {
    std::error_code error;
    // The "driver" entry is a link to the driver's folder, whose last component names it: a link
    // ending in "usbhid" gives "usbhid". No link means no driver is bound.
    const fs::path target = fs::read_symlink(Dir + "/driver", error);
    if (error || target.filename().empty())
        return false;
    Name = target.filename().string();
    return true;
}

// A serial number fit to name the instance: Windows takes none with blanks,
// commas or path delimiters.
bool UsableSerial(const std::string& Serial) {
    if (Serial.empty())
        return false;
    // Bytes up to the blank and from 0x7F up are refused, as are comma, backslash and slash. A
    // refused serial makes AddDevice use the sysfs name instead.
    for (unsigned char c : Serial)
        if (c <= 0x20 || c >= 0x7F || c == ',' || c == '\\' || c == '/')
            return false;
    return true;
}

struct TBundle {
    std::string Name; // folder name without ".bundle"
    bool IsCcid = false;
    // Set when CFBundleName is "CCIDCLASSDRIVER": ServiceName then offers the bundle for any smart
    // card interface, listed or not.
    bool ClassDriver = false;
    std::vector<std::pair<uint16_t, uint16_t>> Devices;
};

std::vector<TBundle> ReadBundles(const TLinuxDeviceConfig& Config) {
    std::vector<TBundle> bundles;
    std::error_code error;
    std::vector<std::string> names;
    // A failed listing ends the loop early; the names found so far are still read.
    for (fs::directory_iterator it(Config.DriversFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".bundle") == 0)
            names.push_back(name);
    }
    // Sorted so that, in ServiceName, the first bundle in name order that lists a device wins, the
    // same on every call.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string text;
        // A bundle whose Info.plist cannot be read is left out, as if it were absent.
        if (!ReadFile(Config.DriversFolder + "/" + name + "/Contents/Info.plist", text))
            continue;
        TBundle bundle;
        bundle.Name = name.substr(0, name.size() - 7);
        // Compared with the folder name including ".bundle", as Config.CcidBundle holds it.
        bundle.IsCcid = name == Config.CcidBundle;
        std::vector<std::string> bundleName;
        bundle.ClassDriver = ReadPlistStrings(text, "CFBundleName", bundleName) &&
                             !bundleName.empty() && bundleName.front() == "CCIDCLASSDRIVER";
        bundle.Devices = PlistListedDevices(text);
        bundles.push_back(std::move(bundle));
    }
    return bundles;
}

struct TUsbEntry {
    std::string Dir;
    std::string InstanceID;
    std::string HardwareID;
    // False when neither a bundle nor a bound kernel driver was found, and then Service means
    // nothing.
    bool HasService = false;
    std::string Service;
};

// The service as pcscd's hot-plug matching would choose the driver: a bundle
// that lists the device first, libccid as the class driver of smart card
// interfaces next, and the kernel's driver last.
bool ServiceName(const std::vector<TBundle>& Bundles, int Vendor, int Product, int InterfaceClass,
                 const std::string& Dir, std::string& Service) {
    // A negative class, from a composite device's own node or an interface without a readable
    // class, goes straight to the kernel driver.
    if (InterfaceClass >= 0) {
        const std::pair<uint16_t, uint16_t> id(static_cast<uint16_t>(Vendor),
                                               static_cast<uint16_t>(Product));
        for (const TBundle& bundle : Bundles)
            if (std::find(bundle.Devices.begin(), bundle.Devices.end(), id) !=
                bundle.Devices.end()) {
                // libccid serving a smart card interface is named "USBCCID". Any other listing
                // bundle gives its own name, so libccid listing a non-smart-card interface gives
                // "ifd-ccid" with the default bundle.
                Service =
                    bundle.IsCcid && InterfaceClass == SmartCardClass ? "USBCCID" : bundle.Name;
                return true;
            }
        if (InterfaceClass == SmartCardClass)
            for (const TBundle& bundle : Bundles)
                if (bundle.ClassDriver) {
                    Service = bundle.IsCcid ? "USBCCID" : bundle.Name;
                    return true;
                }
    }
    return BoundDriver(Dir, Service);
}

class TSysfsDeviceList : public TDeviceList {
public:
    explicit TSysfsDeviceList(std::vector<TUsbEntry> entries) : entries_(std::move(entries)) {}

    // Indices run from 0 without gaps, and callers walk up from 0 until Exists fails.
    bool Exists(int Index) override {
        return Index >= 0 && static_cast<size_t>(Index) < entries_.size();
    }
    bool InstanceID(int Index, std::string& ID) override {
        if (!Exists(Index))
            return false;
        ID = entries_[Index].InstanceID;
        return true;
    }
    bool ServiceName(int Index, std::string& Name) override {
        if (!Exists(Index) || !entries_[Index].HasService)
            return false;
        Name = entries_[Index].Service;
        return true;
    }
    bool HardwareID(int Index, std::string& ID) override {
        if (!Exists(Index) || entries_[Index].HardwareID.empty())
            return false;
        ID = entries_[Index].HardwareID;
        return true;
    }
    // A name such as "1-2.3" means bus 1, port 2, then port 3 of the hub there.
    bool LocationPath(int Index, std::string& Path) override {
        if (!Exists(Index))
            return false;
        // The kernel names a device by its bus and the ports on the way to it.
        Path = fs::path(entries_[Index].Dir).filename().string();
        return true;
    }
    bool Restart(int Index) override {
        // Taking the authorisation away unbinds every driver and giving it
        // back enumerates the device anew, as a replug would.
        return Exists(Index) && Authorise(entries_[Index].Dir, "0") &&
               Authorise(entries_[Index].Dir, "1");
    }

private:
    static bool Authorise(const std::string& Dir, const char* value) {
        // O_NOFOLLOW refuses a link in the attribute's place. Exactly one byte, "0" or "1", is
        // written, and close runs even after a failed write.
        const int fd = ::open((Dir + "/authorized").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, value, 1) == 1;
        return ::close(fd) == 0 && ok;
    }

    std::vector<TUsbEntry> entries_;
};

class TSysfsDeviceSource : public TDeviceSource {
public:
    explicit TSysfsDeviceSource(TLinuxDeviceConfig config) : config_(std::move(config)) {}

    bool Available() const override { return true; }

    std::unique_ptr<TDeviceList> PresentDevices() override {
        std::error_code error;
        std::vector<std::string> names;
        for (fs::directory_iterator it(config_.SysfsRoot, error), end; !error && it != end;
             it.increment(error))
            names.push_back(it->path().filename().string());
        // Any listing error gives no list at all rather than a partial one.
        if (error)
            return nullptr;
        std::sort(names.begin(), names.end());
        // Bundles are read again on each call, so a driver installed in the meantime counts at the
        // next listing.
        const std::vector<TBundle> bundles = ReadBundles(config_);
        std::vector<TUsbEntry> entries;
        // Names with a colon, such as "1-2:1.0", are interfaces and are handled with their device;
        // root hubs such as "usb1" are taken as devices too.
        for (const std::string& name : names)
            if (name.find(':') == std::string::npos)
                AddDevice(name, names, bundles, entries);
        return std::make_unique<TSysfsDeviceList>(std::move(entries));
    }

private:
    struct TInterface {
        std::string Name;
        int Number = 0;
        int Class = -1;
    };

    void AddDevice(const std::string& name, const std::vector<std::string>& names,
                   const std::vector<TBundle>& bundles, std::vector<TUsbEntry>& entries) const {
        const std::string dir = config_.SysfsRoot + "/" + name;
        int vendor = 0, product = 0;
        // Entries without both IDs are not taken as devices and are left out.
        if (!ReadHexAttribute(dir + "/idVendor", vendor) ||
            !ReadHexAttribute(dir + "/idProduct", product))
            return;
        const std::string ids = "USB\\VID_" + Hex4(static_cast<uint16_t>(vendor)) + "&PID_" +
                                Hex4(static_cast<uint16_t>(product));
        std::string revision;
        std::string hardwareID;
        // The hardware ID exists only with a readable bcdDevice, upper-cased: "01a0" gives
        // "&REV_01A0".
        if (ReadAttribute(dir + "/bcdDevice", revision) && !revision.empty())
            hardwareID = ids + "&REV_" + AsciiUpper(revision);

        std::vector<TInterface> interfaces;
        // The colon keeps a child device's interfaces out: "1-2.3:1.0" does not start with "1-2:".
        const std::string prefix = name + ":";
        for (const std::string& other : names) {
            if (other.compare(0, prefix.size(), prefix) != 0)
                continue;
            TInterface interface;
            interface.Name = other;
            const std::string interfaceDir = config_.SysfsRoot + "/" + other;
            // An interface without a readable number is left out; one without a readable class
            // keeps class -1.
            if (!ReadHexAttribute(interfaceDir + "/bInterfaceNumber", interface.Number))
                continue;
            if (!ReadHexAttribute(interfaceDir + "/bInterfaceClass", interface.Class))
                interface.Class = -1;
            interfaces.push_back(interface);
        }
        std::sort(interfaces.begin(), interfaces.end(),
                  [](const TInterface& a, const TInterface& b) { return a.Number < b.Number; });
        // One interface makes a plain device; two or more make a composite one, with an entry of
        // its own for each interface after the device's.
        const bool composite = interfaces.size() > 1;

        std::string serial;
        ReadAttribute(dir + "/serial", serial);
        TUsbEntry device;
        device.Dir = dir;
        // A serial "ABC123" ends the instance ID in "\ABC123"; an unreadable or unusable serial
        // gives the sysfs name instead, as in "\1-2".
        device.InstanceID = ids + "\\" + (UsableSerial(serial) ? serial : name);
        device.HardwareID = hardwareID;
        // A single-interface device is one device node, served as its interface is.
        const int deviceClass = !composite && !interfaces.empty() ? interfaces.front().Class : -1;
        // The lookup uses the interface's folder, so the kernel driver found is the one bound to
        // the interface, not to the device node.
        const std::string serviceDir = !composite && !interfaces.empty()
                                           ? config_.SysfsRoot + "/" + interfaces.front().Name
                                           : dir;
        device.HasService =
            ServiceName(bundles, vendor, product, deviceClass, serviceDir, device.Service);
        entries.push_back(device);
        if (!composite)
            return;
        for (const TInterface& interface : interfaces) {
            char number[8];
            // The low byte of the interface number in two hex digits: interface 1 gives "&MI_01"
            // in both the instance and the hardware ID.
            std::snprintf(number, sizeof number, "%02X", interface.Number & 0xFF);
            TUsbEntry entry;
            entry.Dir = config_.SysfsRoot + "/" + interface.Name;
            // Interfaces are told apart by their sysfs name, never by a serial.
            entry.InstanceID = ids + "&MI_" + number + "\\" + interface.Name;
            if (!hardwareID.empty())
                entry.HardwareID = hardwareID + "&MI_" + number;
            entry.HasService =
                ServiceName(bundles, vendor, product, interface.Class, entry.Dir, entry.Service);
            entries.push_back(entry);
        }
    }

    TLinuxDeviceConfig config_;
};

class TCcidDriverSettings : public TDriverSettings {
public:
    // config_ is declared before devices_ and so is built first; the source is made from the
    // member because the parameter has already been moved from.
    explicit TCcidDriverSettings(TLinuxDeviceConfig config)
        : config_(std::move(config)), devices_(CreateSysfsDeviceSource(config_)) {}

    bool KeyExists(const std::string& Key) override {
        std::vector<std::string> names;
        // A key counts as existing only while a present device has an instance under it.
        return SubkeyNames(Key, names) && !names.empty();
    }

    bool SubkeyNames(const std::string& Key, std::vector<std::string>& Names) override {
        Names.clear();
        // Keys compare case-insensitively, while the instance names returned keep their own case.
        const std::string upperKey = AsciiUpper(Key);
        if (upperKey.compare(0, std::char_traits<char>::length(EnumPrefix), EnumPrefix) != 0)
            return false;
        // "...\Enum\USB\VID_3A5C&PID_0001" matches instance IDs that start with
        // "USB\VID_3A5C&PID_0001\", and the part after it is returned. An interface's ID goes on
        // with "&MI_" there and does not match.
        const std::string device =
            upperKey.substr(std::char_traits<char>::length(EnumPrefix)) + "\\";
        std::unique_ptr<TDeviceList> list = devices_->PresentDevices();
        if (!list)
            return false;
        for (int index = 0; list->Exists(index); ++index) {
            std::string id;
            if (!list->InstanceID(index, id) ||
                AsciiUpper(id).compare(0, device.size(), device) != 0)
                continue;
            const std::string instance = id.substr(device.size());
            if (std::find(Names.begin(), Names.end(), instance) == Names.end())
                Names.push_back(instance);
        }
        // No matching device is success with no names; only a foreign key or a failed listing
        // gives false.
        return true;
    }

    bool WriteDword(const std::string& Key, const std::string& Name, uint32_t Value) override {
        const std::string key = AsciiUpper(Key);
        const std::string tail = "\\DEVICE PARAMETERS";
        // Only "EscapeCommandEnable" under a "...\Device Parameters" key below the enum prefix is
        // taken. The instance it names does not matter, since one Info.plist serves them all.
        if (AsciiUpper(Name) != "ESCAPECOMMANDENABLE" ||
            key.compare(0, std::char_traits<char>::length(EnumPrefix), EnumPrefix) != 0 ||
            key.size() < tail.size() || key.compare(key.size() - tail.size(), tail.size(), tail))
            return false;
        // A nonzero value goes through EnableCcidExchange, which does nothing once the bit is set,
        // so writes for many instances change the file once. Zero goes to SetCcidExchangeBit on
        // the bundle's path alone, without touching the record or a diversion.
        return Value != 0 ? EnableCcidExchange(config_)
                          : SetCcidExchangeBit(CcidInfoPlistPath(config_), false);
    }

private:
    TLinuxDeviceConfig config_;
    std::unique_ptr<TDeviceSource> devices_;
};

} // namespace

TLinuxDeviceConfig InstalledDeviceConfig() {
    TLinuxDeviceConfig config;
    config.StateFolder = "/var/lib/" FW_PACKAGE_NAME;
    // On Debian, libccid's own file stays as its package shipped it.
    if (::access("/usr/bin/dpkg-divert", X_OK) == 0)
        config.Divert = "/usr/bin/dpkg-divert";
    // The package whose scripts follow libccid's upgrades and take the
    // diversion back on removal: the one every installation has.
    config.DivertPackage = FW_PACKAGE_NAME "-cli";
    // syslog is opened and closed around each line, and "%s" keeps a '%' in Line from being read
    // as a format.
    config.Journal = [](const std::string& Line) {
        ::openlog(FW_PACKAGE_NAME, 0, LOG_USER);
        ::syslog(LOG_NOTICE, "%s", Line.c_str());
        ::closelog();
    };
    return config;
}

TLinuxDeviceConfig LinuxDeviceConfigFromEnvironment() {
    if (!TestSeamsBuiltIn())
        return InstalledDeviceConfig();
    TLinuxDeviceConfig config;
    // An empty variable keeps the default.
    if (const std::string v = TestSeam("FWUPDATE_USB_SYSFS"); !v.empty())
        config.SysfsRoot = v;
    if (const std::string v = TestSeam("FWUPDATE_PCSC_DRIVERS"); !v.empty())
        config.DriversFolder = v;
    if (const std::string v = TestSeam("FWUPDATE_PCSCD_RESTART"); !v.empty())
        config.ServiceRestart = v;
    return config;
}

std::string CcidInfoPlistPath(const TLinuxDeviceConfig& Config) {
    return Config.DriversFolder + "/" + Config.CcidBundle + "/Contents/Info.plist";
}

std::unique_ptr<TDeviceSource> CreateSysfsDeviceSource(const TLinuxDeviceConfig& Config) {
    return std::make_unique<TSysfsDeviceSource>(Config);
}

std::unique_ptr<TDriverSettings> CreateCcidDriverSettings(const TLinuxDeviceConfig& Config) {
    return std::make_unique<TCcidDriverSettings>(Config);
}

namespace {

// Writes Text to a new file beside Target and renames it over Target: the
// file is always whole, the old one or the new.
bool ReplaceFileAtomically(const std::string& Target, const std::string& Text, mode_t Mode,
                           uid_t Owner, gid_t Group) {
    const std::string::size_type slash = Target.rfind('/');
    // The temporary file sits in Target's folder, so the rename stays on one file system. For
    // "/etc/libccid_Info.plist" it is "/etc/.libccid_Info.plist.XXXXXX", with the X's filled in by
    // mkostemp.
    std::string temp = Target.substr(0, slash + 1) + "." + Target.substr(slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // A failed chown is accepted when Owner is the effective user, to whom the new file already
    // belongs.
    bool ok = ::fchmod(fd, Mode) == 0 && (::fchown(fd, Owner, Group) == 0 || Owner == ::geteuid());
    size_t done = 0;
    while (ok && done < Text.size()) {
        const ssize_t n = ::write(fd, Text.data() + done, Text.size() - done);
        // A write interrupted by a signal is repeated; a write of 0 bytes counts as failure, so
        // the loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // fsync comes before the rename, so the name never leads to data not yet on disk; close runs
    // whatever happened before.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), Target.c_str()) == 0;
    // On any failure the temporary file is removed and Target is left as it was.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

bool ReplaceConfigFile(const std::string& Path, const std::string& Text) {
    // Debian's bundle holds a link to /etc/libccid_Info.plist; the real file
    // is replaced so that the link stays.
    char real[PATH_MAX];
    if (!::realpath(Path.c_str(), real))
        return false;
    const std::string target = real;
    struct stat info {};
    // Only a regular file is replaced. Its permission, setuid, setgid and sticky bits (07777),
    // owner and group carry over.
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ReplaceFileAtomically(target, Text, info.st_mode & 07777, info.st_uid, info.st_gid);
}

bool SetCcidExchangeBit(const std::string& Path, bool Set) {
    std::string text;
    bool changed = false;
    if (!ReadFile(Path, text) || !SetCcidDriverOptions(text, CcidExchangeAuthorized, Set, changed))
        return false;
    // A bit already as wanted writes nothing.
    return !changed || ReplaceConfigFile(Path, text);
}

std::string CcidExchangeRecordPath(const TLinuxDeviceConfig& Config) {
    // With an empty StateFolder this is "/ccid-exchange-bit", so the callers check StateFolder
    // before using it.
    return Config.StateFolder + "/ccid-exchange-bit";
}

namespace {

void Journal(const TLinuxDeviceConfig& Config, const std::string& Line) {
    if (Config.Journal)
        Config.Journal(Line);
}

// The Info.plist behind the bundle's link, as the record and the journal name it.
std::string RealInfoPlist(const TLinuxDeviceConfig& Config) {
    char real[PATH_MAX];
    const std::string path = CcidInfoPlistPath(Config);
    // When the path cannot be resolved, because it is missing say, the unresolved path is named
    // instead.
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

bool WriteRecord(const TLinuxDeviceConfig& Config, const std::string& Plist) {
    std::error_code error;
    // Existing folders are no error, and missing parents are made too.
    fs::create_directories(Config.StateFolder, error);
    if (error)
        return false;
    std::ofstream out(CcidExchangeRecordPath(Config), std::ios::binary | std::ios::trunc);
    out << "bit 0x0001 of ifdDriverOptions in " << Plist << " was set by " FW_PACKAGE_NAME "\n";
    out.close();
    // The stream's state after close covers a failed open, write or flush. In diversion mode Plist
    // has the form "link -> copy", which DisableCcidExchange looks for.
    return static_cast<bool>(out);
}

} // namespace

std::string CcidInfoPlistCopyPath(const TLinuxDeviceConfig& Config) {
    return Config.StateFolder + "/libccid_Info.plist";
}

std::string CcidInfoPlistDivertedPath(const TLinuxDeviceConfig& Config) {
    return CcidInfoPlistPath(Config) + "." + Config.DivertPackage;
}

bool CcidInfoPlistDiverted(const TLinuxDeviceConfig& Config) {
    char target[PATH_MAX];
    // readlink adds no terminator, so n gives the length. The link must name the copy by exactly
    // its path, and anything that is not a link gives n below 0.
    const ssize_t n = ::readlink(CcidInfoPlistPath(Config).c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<size_t>(n)) == CcidInfoPlistCopyPath(Config);
}

namespace {

bool Diverting(const TLinuxDeviceConfig& Config) {
    // Diversion needs both the tool and a folder for the copy and the record.
    return !Config.Divert.empty() && !Config.StateFolder.empty();
}

// dpkg-divert for the bundle's link: "--add" sets it aside (renamed to the
// diverted name, where libccid's upgrades then put theirs), "--remove" gives
// it back.
bool RunDivert(const TLinuxDeviceConfig& Config, const char* Action) {
    // Builds "--package P --divert <Info.plist>.P --rename --add <Info.plist>" and waits up to
    // RestartProgramTimeoutMs, 20 s.
    return RunAndWait(Config.Divert,
                      "--package " + Config.DivertPackage + " --divert " +
                          CcidInfoPlistDivertedPath(Config) + " --rename " + Action + " " +
                          CcidInfoPlistPath(Config),
                      RestartProgramTimeoutMs, false);
}

// Our copy: libccid's file as Text says, with the bit set.
bool WriteCopy(const TLinuxDeviceConfig& Config, std::string Text) {
    bool changed = false;
    // Text is a copy, so the caller's stays as read. The copy is written even when libccid's text
    // already has the bit, with mode 0644 and the effective user and group as owner.
    return SetCcidDriverOptions(Text, CcidExchangeAuthorized, true, changed) &&
           ReplaceFileAtomically(CcidInfoPlistCopyPath(Config), Text, 0644, ::geteuid(),
                                 ::getegid());
}

// Our link in the bundle's place, made beside it and renamed over it.
bool LinkToCopy(const TLinuxDeviceConfig& Config) {
    const std::string link = CcidInfoPlistPath(Config);
    const std::string temp = link + "." + Config.DivertPackage + "-new";
    ::unlink(temp.c_str());
    // A leftover temporary link would make symlink fail, so it is removed first; the rename then
    // puts the link in place in one step.
    if (::symlink(CcidInfoPlistCopyPath(Config).c_str(), temp.c_str()) != 0)
        return false;
    if (::rename(temp.c_str(), link.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

bool EnableByDiversion(const TLinuxDeviceConfig& Config, const std::string& Text) {
    const std::string copy = CcidInfoPlistCopyPath(Config);
    const auto forget = [&] {
        ::unlink(copy.c_str());
        ::unlink(CcidExchangeRecordPath(Config).c_str());
        return false;
    };
    // Record and copy come first, so any later failure still knows what to clean up. divert --add
    // then moves libccid's link to the diverted name, which frees the bundle's path for our link.
    if (!WriteRecord(Config, CcidInfoPlistPath(Config) + " -> " + copy) || !WriteCopy(Config, Text))
        return forget();
    if (!RunDivert(Config, "--add"))
        return forget();
    if (!LinkToCopy(Config)) {
        // Without our link the bundle's path would stay empty, so the diversion is given back
        // before the record and copy go.
        RunDivert(Config, "--remove");
        return forget();
    }
    Journal(Config, "diverted " + CcidInfoPlistPath(Config) + " to " + copy +
                        ", libccid's Info.plist with bit 0x0001 of ifdDriverOptions set (libccid "
                        "passes the reader maker's escape commands); \"" FW_PACKAGE_NAME
                        "-ccid-escape " +
                        std::string(CcidEscapeHelperUndo) + "\" or removing " +
                        Config.DivertPackage + " takes it back");
    return true;
}

bool DisableByDiversion(const TLinuxDeviceConfig& Config, bool& Changed) {
    const std::string record = CcidExchangeRecordPath(Config);
    const bool ours = CcidInfoPlistDiverted(Config);
    // With neither our link nor a record there is nothing to undo: success exactly when the record
    // is missing rather than unreachable, and Changed stays false.
    if (!ours && ::access(record.c_str(), F_OK) != 0)
        return errno == ENOENT;
    // Our link goes, then the diversion gives libccid's link back; a
    // failure keeps the record, which says what is left to undo.
    if (ours && ::unlink(CcidInfoPlistPath(Config).c_str()) != 0)
        return false;
    // Without our link, as after a half-done attempt, the diversion is still given back because
    // the record calls for it.
    if (!RunDivert(Config, "--remove")) {
        // pcscd still finds an Info.plist: ours, as before.
        if (ours)
            LinkToCopy(Config);
        return false;
    }
    Changed = true;
    ::unlink(CcidInfoPlistCopyPath(Config).c_str());
    // Whether the copy could be removed is not checked; only the record's removal decides the
    // result.
    Journal(Config, "gave back " + CcidInfoPlistPath(Config) + ", which " FW_PACKAGE_NAME
                                                              " had diverted");
    return ::unlink(record.c_str()) == 0 || errno == ENOENT;
}

} // namespace

bool EnableCcidExchange(const TLinuxDeviceConfig& Config) {
    const std::string path = CcidInfoPlistPath(Config);
    std::string text;
    uint32_t options = 0;
    if (!ReadFile(path, text) || !ReadCcidDriverOptions(text, options))
        return false;
    // Any set bit, ours or not, ends here with no record. After a diversion the bundle's path
    // reads our copy, so a second call changes nothing.
    if (options & CcidExchangeAuthorized)
        return true;
    if (Diverting(Config))
        return EnableByDiversion(Config, text);
    const std::string plist = RealInfoPlist(Config);
    const bool recorded = !Config.StateFolder.empty();
    // The record comes before the change, so an interruption between the two leaves a record, and
    // a later undo still clears the bit. A failed change takes the record back.
    if (recorded && !WriteRecord(Config, plist))
        return false;
    if (!SetCcidExchangeBit(path)) {
        if (recorded)
            ::unlink(CcidExchangeRecordPath(Config).c_str());
        return false;
    }
    Journal(Config, "set bit 0x0001 of ifdDriverOptions in " + plist +
                        " (libccid passes the reader maker's escape commands); \"" +
                        std::string(FW_PACKAGE_NAME) + "-ccid-escape " + CcidEscapeHelperUndo +
                        "\" or purging " FW_PACKAGE_NAME " clears it");
    return true;
}

bool DisableCcidExchange(const TLinuxDeviceConfig& Config, bool& Changed) {
    Changed = false;
    // Without a state folder nothing was ever recorded, so there is nothing to undo.
    if (Config.StateFolder.empty())
        return true;
    // A record of an earlier version, which set the bit in libccid's file
    // itself, is undone there.
    std::string recorded;
    // The diversion is undone when our link is in place or the record has the " -> " form; a plain
    // record goes to the in-place branch below.
    if (Diverting(Config) &&
        (CcidInfoPlistDiverted(Config) ||
         (ReadFile(CcidExchangeRecordPath(Config), recorded) &&
          recorded.find(" -> ") != std::string::npos)))
        return DisableByDiversion(Config, Changed);
    const std::string record = CcidExchangeRecordPath(Config);
    // Without a record the bit is not ours to undo, which is success; a record that cannot be
    // reached is failure.
    if (::access(record.c_str(), F_OK) != 0)
        return errno == ENOENT;
    const std::string path = CcidInfoPlistPath(Config);
    std::string text;
    uint32_t options = 0;
    if (!ReadFile(path, text) || !ReadCcidDriverOptions(text, options))
        return false;
    // A bit already clear only needs the record removed, and Changed stays false.
    if (options & CcidExchangeAuthorized) {
        if (!SetCcidExchangeBit(path, false))
            return false;
        Changed = true;
        Journal(Config, "cleared bit 0x0001 of ifdDriverOptions in " + RealInfoPlist(Config) +
                            ", which " FW_PACKAGE_NAME " had set");
    }
    return ::unlink(record.c_str()) == 0 || errno == ENOENT;
}

bool RefreshCcidExchange(const TLinuxDeviceConfig& Config, bool& Changed) {
    Changed = false;
    // Only a diverted bundle has a copy to follow.
    if (!Diverting(Config) || !CcidInfoPlistDiverted(Config))
        return true;
    // A diverted file that cannot be read and does not exist means libccid was removed, which is
    // success; one that exists but cannot be read fails.
    std::string text, before;
    // libccid gone, its link with it: nothing to follow.
    if (!ReadFile(CcidInfoPlistDivertedPath(Config), text))
        return ::access(CcidInfoPlistDivertedPath(Config).c_str(), F_OK) != 0 && errno == ENOENT;
    // options is not used; the parse only makes sure that the copy is made from text that is
    // understood.
    uint32_t options = 0;
    if (!ReadCcidDriverOptions(text, options))
        return false;
    // A missing old copy leaves before empty, so any new copy counts as changed.
    ReadFile(CcidInfoPlistCopyPath(Config), before);
    if (!WriteCopy(Config, text))
        return false;
    std::string after;
    Changed = ReadFile(CcidInfoPlistCopyPath(Config), after) && after != before;
    if (Changed)
        Journal(Config, "made " + CcidInfoPlistCopyPath(Config) + " again from " +
                            CcidInfoPlistDivertedPath(Config) + " (libccid changed)");
    return true;
}

bool RestartPcscd(const TLinuxDeviceConfig& Config) {
    const std::string& command = Config.ServiceRestart;
    const std::string::size_type blank = command.find(' ');
    // Split at the first blank: "/usr/bin/systemctl restart pcscd.service" gives the program
    // "/usr/bin/systemctl" and the arguments "restart pcscd.service".
    const std::string exe = command.substr(0, blank);
    const std::string args = blank == std::string::npos ? "" : command.substr(blank + 1);
    return RunAndWait(exe, args, RestartProgramTimeoutMs, false);
}

const char* const CcidEscapeHelperCommand = "enable";
const char* const CcidEscapeHelperUndo = "disable";
const char* const CcidEscapeHelperRefresh = "refresh";

int CcidEscapeHelper(const std::vector<std::string>& Args, const TLinuxDeviceConfig& Config,
                     bool IsRoot) {
    const char* const name = FW_PACKAGE_NAME "-ccid-escape";
    // Exactly one argument is accepted; none or more give an empty verb and the usage text.
    const std::string verb = Args.size() == 1 ? Args[0] : "";
    const bool enable = verb == CcidEscapeHelperCommand;
    const bool refresh = verb == CcidEscapeHelperRefresh;
    if (!enable && !refresh && verb != CcidEscapeHelperUndo) {
        std::fprintf(stderr,
                     "Usage: %s %s|%s|%s\n"
                     "enable: lets libccid pass the reader maker's escape commands (bit 0x0001\n"
                     "of ifdDriverOptions in %s) and restarts pcscd.\n"
                     "disable: takes that back if %s did it, and restarts pcscd.\n"
                     "refresh: follows an upgrade of libccid (run by the package).\n"
                     "No other argument is accepted.\n",
                     name, CcidEscapeHelperCommand, CcidEscapeHelperUndo, CcidEscapeHelperRefresh,
                     CcidInfoPlistPath(Config).c_str(), name);
        return ceUsage;
    }
    // Usage is checked before root, so a wrong call gets its text without rights.
    if (!IsRoot) {
        std::fprintf(stderr, "%s: must run as root (through pkexec)\n", name);
        return ceNotRoot;
    }
    const std::string path = CcidInfoPlistPath(Config);
    // changed starts true because EnableCcidExchange reports no change, so a successful "enable"
    // always restarts pcscd, even when the bit was set before.
    bool changed = true;
    const bool done = enable    ? EnableCcidExchange(Config)
                      : refresh ? RefreshCcidExchange(Config, changed)
                                : DisableCcidExchange(Config, changed);
    if (!done) {
        std::fprintf(stderr, "%s: cannot %s ifdDriverOptions in %s\n", name,
                     enable ? "set" : refresh ? "follow" : "take back", path.c_str());
        return ceSettingFailed;
    }
    // When disable or refresh changed nothing, pcscd is not restarted; only disable says why.
    if (!changed) {
        if (!refresh)
            std::fprintf(stderr, "%s: the setting in %s was not made by %s; left as it is\n",
                         name, path.c_str(), FW_PACKAGE_NAME);
        return ceDone;
    }
    if (!RestartPcscd(Config)) {
        std::fprintf(stderr, "%s: %s failed\n", name, Config.ServiceRestart.c_str());
        return ceRestartFailed;
    }
    return ceDone;
}

TEnablerBackend CreateLinuxEnablerBackend(const TLinuxDeviceConfig& Config) {
    TEnablerBackend backend;
    backend.Devices = CreateSysfsDeviceSource(Config);
    backend.Settings = CreateCcidDriverSettings(Config);
    // Config is captured by value, so the function keeps its own settings after the caller's are
    // gone.
    backend.RestartService = [Config] { return RestartPcscd(Config); };
    // Changes need an effective uid of 0; other users go through ChangeDriverPrivileged where the
    // helper is built in.
    backend.MayChangeDriver = [] { return ::geteuid() == 0; };
#ifdef FW_CCID_ESCAPE_HELPER
    // The window of a desktop user asks for the one change that needs root
    // through the installed helper; the system's polkit agent asks for the
    // password. A build that is not installed has no helper and asks nobody.
    backend.ChangeDriverPrivileged = [] {
        // 300000 ms, five minutes, for the user to answer the password prompt.
        constexpr uint32_t ConsentTimeoutMs = 300000;
        const std::string helper = FW_CCID_ESCAPE_HELPER;
        // A helper that is not executable asks nobody and fails at once.
        return ::access(helper.c_str(), X_OK) == 0 &&
               RunAndWait("/usr/bin/pkexec", helper + " " + CcidEscapeHelperCommand,
                          ConsentTimeoutMs, false);
    };
#endif
    backend.MakeProgramFolder = [](std::string& Folder) {
        return platform::CreatePrivateFolder(TempFolder(), Folder);
    };
    // ReadRestartProgram and Run stay unset, and IsWow64 and the Windows version keep their
    // defaults.
    return backend;
}

std::unique_ptr<TDeviceSource> CreatePresentDeviceSource() {
    // Each call makes a fresh source with the environment's settings; the restart program's source
    // below is the same.
    return CreateSysfsDeviceSource(LinuxDeviceConfigFromEnvironment());
}

std::unique_ptr<TDeviceSource> CreateRestartProgramDeviceSource() {
    return CreateSysfsDeviceSource(LinuxDeviceConfigFromEnvironment());
}

TEnablerBackend CreateEnablerBackend() {
    return CreateLinuxEnablerBackend(LinuxDeviceConfigFromEnvironment());
}

#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "device/Device_Backend.h"
#include "tests/common/TempDir.h"

// A fake /sys/bus/usb/devices and pcsc-lite drivers folder in a temporary
// folder, with a copy of Debian's libccid Info.plist reached through a link
// as on Debian.
class TSysfsTree {
public:
    TSysfsTree() {
        namespace fs = std::filesystem;
        config.SysfsRoot = dir.File("sys");
        config.DriversFolder = dir.File("drivers");
        fs::create_directories(config.SysfsRoot);
        fs::create_directories(config.DriversFolder + "/ifd-ccid.bundle/Contents");
        fs::create_directories(dir.File("etc"));
        fs::copy_file(FW_DEVICE_TEST_DATA "/libccid_Info.plist", PlistFile());
        fs::create_symlink(PlistFile(), CcidInfoPlistPath(config));
    }

    // The real file behind the bundle's link.
    std::string PlistFile() const { return dir.File("etc/libccid_Info.plist"); }

    // A device entry with its attributes; "driver" names the bound driver.
    void Entry(const std::string& name, const std::map<std::string, std::string>& attributes) {
        namespace fs = std::filesystem;
        const std::string path = config.SysfsRoot + "/" + name;
        fs::create_directories(path);
        for (const auto& [key, value] : attributes) {
            if (key == "driver")
                fs::create_symlink("../../../bus/usb/drivers/" + value, path + "/driver");
            else
                std::ofstream(path + "/" + key) << value << "\n";
        }
    }

    void Bundle(const std::string& name, const std::string& plist) {
        namespace fs = std::filesystem;
        const std::string contents = config.DriversFolder + "/" + name + "/Contents";
        fs::create_directories(contents);
        std::ofstream(contents + "/Info.plist") << plist;
    }

    TTempDir dir;
    TLinuxDeviceConfig config;
};

#include "device/Device_Check.h"

#include <cstdio>

#include "device/Device_Walk.h"

namespace {

constexpr uint16_t MakerVendorID = 0x3A5C;

// A whole-text decimal number; the revision digits "0A10" are none.
bool ParseDecimal(const std::string& Text, int& Value) {
    if (Text.empty() || Text.size() > 9)
        return false;
    int result = 0;
    for (char c : Text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    Value = result;
    return true;
}

} // namespace

std::string DevicePattern(uint16_t VendorID, uint16_t ProductID) {
    return "USB\\VID_" + Hex4(VendorID) + "&PID_" + Hex4(ProductID);
}

TDeviceChecker::TDeviceChecker() : TDeviceChecker(CreatePresentDeviceSource()) {}

TDeviceChecker::TDeviceChecker(std::unique_ptr<TDeviceSource> Source)
    : Source_(std::move(Source)), Ready_(Source_ && Source_->Available()) {}

bool TDeviceChecker::UsesGenericDriver(uint16_t ProductID) {
    if (!Ready_)
        return false;
    bool result = false;
    WalkMatchingDevices(*Source_, DevicePattern(MakerVendorID, ProductID),
                        [&](TDeviceList& list, int index, const std::string&) {
                            std::string service;
                            if (!list.ServiceName(index, service))
                                return true;
                            // Windows' generic parent of a composite device
                            // runs none of its functions and is listed before
                            // them: its interfaces tell which driver serves
                            // the reader.
                            if (AsciiUpper(service) == "USBCCGP")
                                return true;
                            // The first device with a readable service decides.
                            result = ContainsNoCase(service, "USBCCID");
                            return false;
                        });
    return result;
}

bool TDeviceChecker::GetDeviceRevision(uint16_t ProductID, const std::string& Serial, int& Major,
                                       int& Minor) {
    if (!Ready_)
        return false;
    enum { Undecided, Yes, No } decision = Undecided;
    std::string rev; // not cleared between devices: one without a marker reuses the last
    int firstRev = 0;
    const bool walked = WalkMatchingDevices(
        *Source_, DevicePattern(MakerVendorID, ProductID),
        [&](TDeviceList& list, int index, const std::string& id) {
            std::string tail;
            if (!Serial.empty())
                tail = id.size() >= Serial.size() ? id.substr(id.size() - Serial.size()) : id;
            std::string hardwareID;
            if (!list.HardwareID(index, hardwareID))
                return true;
            // Windows writes the marker as "REV_"; looked for in one case
            // only, it would never be found.
            const auto marker = AsciiUpper(hardwareID).find("&REV_");
            if (marker != std::string::npos)
                rev = hardwareID.substr(marker + 5, 4);
            if (tail == Serial) {
                // The reader's own device: its revision is the answer.
                int major = 0, minor = 0;
                const bool ok = ParseDecimal(rev.substr(0, 2), major) &&
                                ParseDecimal(rev.size() > 2 ? rev.substr(2, 2) : "", minor);
                Major = ok ? major : 0;
                Minor = ok ? minor : 0;
                decision = ok ? Yes : No;
                return false;
            }
            // Other devices of the product count only when they all agree.
            int r = 0;
            if (!ParseDecimal(rev, r) || r == 0 || (firstRev != 0 && firstRev != r)) {
                decision = No;
                return false;
            }
            firstRev = r;
            return true;
        });
    if (!walked || decision == No)
        return false;
    if (decision == Yes)
        return true;
    if (firstRev == 0)
        return false;
    char padded[16];
    std::snprintf(padded, sizeof padded, "%04d", firstRev);
    Major = (padded[0] - '0') * 10 + (padded[1] - '0');
    Minor = (padded[2] - '0') * 10 + (padded[3] - '0');
    return true;
}

bool TDeviceChecker::GetDeviceLocation(uint16_t VendorID, uint16_t ProductID,
                                       const std::string& Serial, std::string& Location) {
    if (!Ready_)
        return false;
    // A device's own ID is the IDs, "\\" and its instance; its interfaces
    // carry "&MI_nn" before the "\\" and are parts of it.
    const std::string device = DevicePattern(VendorID, ProductID) + "\\";
    const std::string serial = AsciiUpper(Serial);
    int found = 0;
    std::string path;
    const bool walked = WalkMatchingDevices(
        *Source_, device, [&](TDeviceList& list, int index, const std::string& id) {
            if (id.compare(0, device.size(), device) != 0 ||
                (!serial.empty() && id.compare(device.size(), std::string::npos, serial) != 0))
                return true;
            if (++found > 1 || !list.LocationPath(index, path)) {
                found = 0;
                return false;
            }
            return true;
        });
    if (!walked || found != 1)
        return false;
    Location = path;
    return true;
}

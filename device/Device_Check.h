#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "device/Device_Source.h"
#include "support/FW_Bytes.h"

// Answers what the smart card side cannot learn for itself about the maker's
// USB devices: whether one runs on the generic CCID driver, and which firmware
// version its USB revision states. Made for one question and then dropped;
// every question takes a fresh snapshot of the present devices.
class TDeviceChecker {
public:
    // Looks at the devices of the running system.
    TDeviceChecker();
    explicit TDeviceChecker(std::unique_ptr<TDeviceSource> Source);

    bool Ready() const { return Ready_; }

    bool UsesGenericDriver(uint16_t ProductID);
    // Major and Minor are written only when a device decides; callers set
    // them to 0 first.
    bool GetDeviceRevision(uint16_t ProductID, const std::string& Serial, int& Major, int& Minor);
    // Where the one present device with these IDs (and this serial number,
    // when not empty) sits on the USB (TDeviceList::LocationPath). False when
    // no device or several match, so that a location never names the wrong
    // one of two alike devices.
    bool GetDeviceLocation(uint16_t VendorID, uint16_t ProductID, const std::string& Serial,
                           std::string& Location);

private:
    std::unique_ptr<TDeviceSource> Source_;
    bool Ready_ = false;
};

// Helpers shared by the device layer's walks.

// "USB\VID_" + vendor + "&PID_" + product, both as four upper-case hex digits.
std::string DevicePattern(uint16_t VendorID, uint16_t ProductID);

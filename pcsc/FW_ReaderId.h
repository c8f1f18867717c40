#pragma once
#include <cstdint>
#include <string>

class TPCSCReader;

// Who a reader is, as far as the program can tell two readers apart: its
// serial number where it has one, else its IDs and its place on the USB,
// else only the name the service gives it. A value: it outlives the monitor's
// reader object, which a refresh may free.
struct TReaderId {
    std::string Name;
    uint16_t VendorID = 0, ProductID = 0;
    std::string Serial;
    int FirmwareMajor = 0, FirmwareMinor = 0;
    std::string Location; // "" when the device layer could not tell

    static TReaderId Of(const TPCSCReader& Reader);

    // What names the reader across runs, and by what: "serial", "usb"
    // (location and IDs) or "name".
    std::string Key() const;
    const char* KeyKind() const;
};

// Whether Candidate is the device Listed describes: the same serial number,
// compared without regard to case, when Listed had one; else no serial
// number, the same IDs, the same USB location when Listed's was known and,
// with Version, the same firmware version. The one rule for "is this the same
// device": before a switch, while waiting for a flashed reader, before a
// retry and in the report.
bool SameDevice(const TReaderId& Listed, const TReaderId& Candidate, bool Version);

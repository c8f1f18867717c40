/*
 * Builds a reader's identity from the monitor's reader object, names it by the best key it has,
 * and decides whether two identities are one device.
 */
#include "pcsc/FW_ReaderId.h"

#include "pcsc/FW_SimplePCSC.h"
#include "support/FW_Bytes.h"

TReaderId TReaderId::Of(const TPCSCReader& Reader) {
    return {Reader.Name,          Reader.VendorID,      Reader.ProductID,  Reader.SerialNumber,
            Reader.FirmwareMajor, Reader.FirmwareMinor, Reader.UsbLocation};
}

// Without a serial but with a known port, the key is the location, a slash and both IDs in Hex4
// form joined by a colon; with neither, it is the service's name.
std::string TReaderId::Key() const {
    if (!Serial.empty())
        return Serial;
    // The port stays when the service renumbers its names; the IDs say which
    // product sat there, should another one be plugged in.
    if (!Location.empty())
        return Location + "/" + Hex4(VendorID) + ":" + Hex4(ProductID);
    return Name;
}

const char* TReaderId::KeyKind() const {
    return !Serial.empty() ? "serial" : !Location.empty() ? "usb" : "name";
}

// A listed serial decides on its own, and IDs, location and version are then ignored.
bool SameDevice(const TReaderId& Listed, const TReaderId& Candidate, bool Version) {
    if (!Listed.Serial.empty())
        return EqualsNoCase(Candidate.Serial, Listed.Serial);
    return Candidate.Serial.empty() && Candidate.VendorID == Listed.VendorID &&
           Candidate.ProductID == Listed.ProductID &&
           (Listed.Location.empty() || Candidate.Location == Listed.Location) &&
           (!Version || (Candidate.FirmwareMajor == Listed.FirmwareMajor &&
                         Candidate.FirmwareMinor == Listed.FirmwareMinor));
}

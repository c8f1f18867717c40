#pragma once
#include <string>

#include "device/Device_Check.h"
#include "device/Device_Source.h"

// Calls Visit(List, Index, UpperCaseID) for every present device whose upper-case
// instance ID contains the upper-case Pattern anywhere, so that a device and
// each of its interfaces (&MI_00, &MI_01 after the product ID) match. Visit
// returns false to end the walk. A device whose ID cannot be read is skipped.
// False when no snapshot of the devices can be had; the snapshot is released
// before the function returns.
template <typename F>
bool WalkMatchingDevices(TDeviceSource& Source, const std::string& Pattern, F Visit) {
    std::unique_ptr<TDeviceList> list = Source.PresentDevices();
    if (!list)
        return false;
    const std::string pattern = AsciiUpper(Pattern);
    for (int index = 0; list->Exists(index); ++index) {
        std::string id;
        if (!list->InstanceID(index, id))
            continue;
        id = AsciiUpper(id);
        if (id.find(pattern) != std::string::npos && !Visit(*list, index, id))
            break;
    }
    return true;
}

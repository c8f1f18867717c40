// A scenario file is refused or read, never a crash; a scenario that was
// read gives devices that answer every exchange of identification.
#include <cstdint>
#include <string>

#include "SimCodes.h"
#include "SimDevice.h"
#include "SimScenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    readersim::TScenario scenario;
    std::string error;
    if (!readersim::ParseScenario(text, scenario, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    const readersim::TBytes requests[] = {
        {0x12, 0x01}, {0xFF, 0x70, 0x3A, 0x5C, 0x01, 0x03}, {0x1E}, {0xA3, 0x03}};
    for (const auto& config : scenario.Devices) {
        readersim::TSimDevice device(config);
        device.Advance(config.AttachMs);
        readersim::TBytes out;
        for (const auto& request : requests)
            device.Control(readersim::kEscapeCode, request, out, 0);
        device.Control(readersim::kDriverInfoCode, {}, out, 0);
        device.Control(readersim::kDescriptorCode, readersim::TBytes(18, 0), out, 0);
        device.Transmit({0xE0, 0xFE, 0x00, 0x00, 0x00}, out, 0);
        for (uint32_t id : {readersim::kAttrVendorName, readersim::kAttrIfdVersion,
                            readersim::kAttrIfdSerial, readersim::kAttrFriendlyName})
            device.Attribute(id, out, 0);
    }
    return 0;
}

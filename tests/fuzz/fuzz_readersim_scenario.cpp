// A scenario file is refused or read, never a crash; a scenario that was
// read gives devices that answer every exchange of identification. The same
// bytes as a saved device state: refused, or taken by a device (or refused
// by it) that then goes on answering.
#include <cstdint>
#include <string>

#include "SimCodes.h"
#include "SimDevice.h"
#include "SimScenario.h"
#include "SimState.h"

namespace {

// A reader with an update mode and a rule, to take states of every shape.
const readersim::TDeviceConfig& UpdateCapable() {
    static const readersim::TDeviceConfig config = [] {
        readersim::TScenario s;
        std::string error;
        readersim::ParseScenario(R"({"readers": [{"name": "R 00 00",
            "rules": [{"op": "transmit", "request": "E0 F1", "after": 2, "answer": "6A 80"}],
            "update": {"name": "QDA7 DFU 00 00", "return_name": "R2 00 00"}}]})",
                                 s, error);
        return s.Devices.at(0);
    }();
    return config;
}

void FuzzState(const std::string& text) {
    readersim::TDeviceState state;
    std::string error;
    if (!readersim::StateFromJson(text, state, error)) {
        if (error.empty())
            __builtin_trap();
        return;
    }
    readersim::TSimDevice device(UpdateCapable());
    state.Flash.assign(readersim::TSimDevice::kFlashPages * readersim::TSimDevice::kPageSize, 0);
    if (!device.Restore(state, error))
        return;
    readersim::TBytes out;
    for (uint64_t now : {uint64_t{0}, uint64_t{1} << 40}) {
        device.Advance(now);
        device.Transmit({0xE0, 0xF1, 0x00, 0x80, 0x80}, out, now);
        device.Transmit({0xE0, 0xFF, 0x00, 0x00, 0x00}, out, now);
        device.Control(readersim::kEscapeCode, {0x09}, out, now);
        device.Control(readersim::kEscapeCode, {0x1E}, out, now);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzState(text);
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

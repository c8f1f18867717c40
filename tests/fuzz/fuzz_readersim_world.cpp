// A scenario as the simulator's library loads it when no trace is asked
// for: through the service's listing and its restarts, to every listed
// device's answers. Refused or served, never a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SimCodes.h"
#include "SimWorld.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("READERSIM_TRACE");
    unsetenv("READERSIM_STATE");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readersim::TSimWorld world;
    std::string error;
    if (!world.LoadFromText("scenario.json", std::string(reinterpret_cast<const char*>(data), size),
                            error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    world.Advance();
    const uint64_t now = world.Now();
    (void)world.ServiceUp(now);
    (void)world.Epoch(now);
    readersim::TBytes out;
    for (readersim::TSimDevice* device : world.Listed()) {
        if (world.FindListed(device->Name()) == nullptr)
            __builtin_trap();
        device->Connect(2);
        device->Control(readersim::kEscapeCode, {0x12, 0x01}, out, now);
        device->Control(readersim::kEscapeCode, {0x1E}, out, now);
        device->Transmit({0xE0, 0xFE, 0x00, 0x00, 0x00}, out, now);
        device->Attribute(readersim::kAttrFriendlyName, out, now);
    }
    (void)world.ListedReaders();
    return 0;
}

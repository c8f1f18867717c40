// A scenario file as the simulator's library loads it when no trace is
// asked for: from READERSIM_SCENARIO, through the service's listing and its
// restarts, to every listed device's answers. Refused or served, never a
// fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "SimCodes.h"
#include "SimWorld.h"

namespace {

std::string ScenarioFile() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz-world-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        setenv("READERSIM_SCENARIO", name, 1);
        unsetenv("READERSIM_TRACE");
        unsetenv("READERSIM_STATE");
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = ScenarioFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    readersim::TSimWorld world;
    std::string error;
    if (!world.LoadFromEnvironment(error)) {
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

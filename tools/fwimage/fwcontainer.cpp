// Appends a firmware container to a built program, so that one executable
// ships with its own image, display name and escape mode.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/FW_Container.h"
#include "firmware/FW_Firmware.h"

namespace {

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s EXECUTABLE IMAGE.bin [--type 0|1] [--mode N] [--name TEXT]\n"
                 "  appends IMAGE.bin as a container to EXECUTABLE\n"
                 "  --type 1 (default) adds the information record with --mode (default 0)\n"
                 "  and --name (at most 31 bytes)\n",
                 self);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage(argv[0]);
    int type = 1;
    long mode = 0;
    std::string name;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage(argv[0]);
        const std::string value = argv[++i];
        char* end = nullptr;
        if (option == "--type" && (value == "0" || value == "1")) {
            type = value == "1";
        } else if (option == "--mode") {
            mode = std::strtol(value.c_str(), &end, 0);
            if (value.empty() || *end != 0 || mode < 0 || mode > 255)
                return Usage(argv[0]);
        } else if (option == "--name" && value.size() <= 31) {
            name = value;
        } else {
            return Usage(argv[0]);
        }
    }
    TFirmware firmware;
    if (!firmware.LoadFromFile(argv[2]) || !firmware.Validate() ||
        firmware.FirmwareType != ftSecure) {
        std::fprintf(stderr, "%s: not a valid firmware image\n", argv[2]);
        return 1;
    }
    // The program takes the first container it finds: a second one would
    // sit there unused, and the older image would be flashed.
    if (CarriesContainer(argv[1])) {
        std::fprintf(stderr,
                     "%s: carries a container already; append to a copy of the program "
                     "without one\n",
                     argv[1]);
        return 1;
    }
    if (!AppendContainer(argv[1], firmware.Data, static_cast<uint8_t>(type),
                         static_cast<uint8_t>(mode), name)) {
        std::fprintf(stderr, "%s: cannot append the container\n", argv[1]);
        return 1;
    }
    return 0;
}

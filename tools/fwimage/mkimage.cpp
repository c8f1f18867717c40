// Writes the placeholder image that is built into the program. Its version
// 0.01 is older than any reader's firmware, so a program that ships with it
// never updates a reader by itself; a release replaces it with the real one.
#include <cstdio>

#include "tools/fwimage/ImageBuilder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.bin\n", argv[0]);
        return 1;
    }
    TSecureImageSpec spec;
    spec.VersionMajor = 0;
    spec.VersionMinor = 0x01;
    spec.VendorID = 0x3A5C;
    spec.ProductIDs = {0x5710, 0x5711, 0x5712, 0x5720, 0x5721, 0x5723, 0x5750};
    spec.CMACBlock1.assign(16, 0);
    spec.CMACBlock2.assign(16, 0);
    const std::vector<uint8_t> image = BuildSecureImageBytes(spec);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}

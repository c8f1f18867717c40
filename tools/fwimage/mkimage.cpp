// Writes the placeholder image that is built into the program. Its version
// 0.01 is older than any reader's firmware, so a program that ships with it
// never updates a reader by itself; a release replaces it with the real one.
// Given a version as the log writes it ("1.10": major in decimal, minor as
// two hexadecimal digits), it writes a test image of that version instead.
#include <cstdio>

#include "tools/fwimage/ImageBuilder.h"

int main(int argc, char** argv) {
    unsigned major = 0, minor = 0x01;
    char end = 0;
    if ((argc != 2 && argc != 3) ||
        (argc == 3 &&
         (std::sscanf(argv[2], "%3u.%2x%c", &major, &minor, &end) != 2 || major > 255))) {
        std::fprintf(stderr, "usage: %s OUTPUT.bin [MAJOR.MINOR]\n", argv[0]);
        return 1;
    }
    TSecureImageSpec spec;
    spec.VersionMajor = static_cast<uint8_t>(major);
    spec.VersionMinor = static_cast<uint8_t>(minor);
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

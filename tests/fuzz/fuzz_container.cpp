// An executable with a container appended is outside input: the search must
// never read outside the file, and a container it accepts must fit in the
// file after its header, whatever length it claims. The input is laid at a
// 16-byte position of a file just large enough to be searched, usually
// behind the marker, so that the header and record are reached.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/FW_Sources.h"
#include "firmware/FW_Firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const bool withMarker = (data[0] & 1) != 0;
    const size_t extraBlocks = data[0] >> 1;
    const size_t block = data[1] | static_cast<size_t>(data[2]) << 8;
    data += 3;
    size -= 3;
    std::vector<uint8_t> file(FirmwareMinSize + 16 * extraBlocks, 0x00);
    const size_t at = 16 * (block % (file.size() / 16 + 1));
    std::vector<uint8_t> laid;
    if (withMarker) {
        const TContainerMarker marker = BuildContainerMarker();
        laid.assign(marker.begin(), marker.end());
    }
    laid.insert(laid.end(), data, data + size);
    if (at + laid.size() > file.size())
        file.resize(at + laid.size());
    std::memcpy(file.data() + at, laid.data(), laid.size());

    std::FILE* f = fmemopen(file.data(), file.size(), "rb");
    if (!f)
        return 0;
    uint32_t length = 0;
    std::string name;
    uint8_t mode = 0;
    if (LocateAttachedFirmware(f, length, name, mode)) {
        const long position = std::ftell(f);
        if (position < 0 || length < static_cast<uint32_t>(FirmwareMinSize) ||
            static_cast<size_t>(position) + length > file.size())
            __builtin_trap();
    }
    std::fclose(f);
    return 0;
}

// An executable with a container appended is outside input: the search must
// never read outside the file, and a container it accepts must fit in the
// file after its header, whatever length it claims. The input is laid at a
// 16-byte position of a file just large enough to be searched, usually
// behind the marker, so that the header and record are reached.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/FW_Container.h"
#include "firmware/FW_Firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const bool withMarker = (data[0] & 1) != 0;
    const size_t extraBlocks = data[0] >> 1;
    const size_t block = data[1] | static_cast<size_t>(data[2]) << 8;
    data += 3;
    size -= 3;
    // One buffer for every input: a fresh one each time costs more in page
    // faults than the whole search.
    static std::vector<uint8_t> file;
    file.assign(FirmwareMinSize + 16 * extraBlocks, 0x00);
    const size_t at = 16 * (block % (file.size() / 16 + 1));
    static const TContainerMarker marker = BuildContainerMarker();
    const size_t laid = (withMarker ? marker.size() : 0) + size;
    if (at + laid > file.size())
        file.resize(at + laid);
    if (withMarker)
        std::memcpy(file.data() + at, marker.data(), marker.size());
    std::memcpy(file.data() + at + laid - size, data, size);

    uint64_t offset = 0;
    uint32_t length = 0;
    std::string name;
    uint8_t mode = 0;
    if (LocateAttachedFirmware(file, offset, length, name, mode) &&
        (length < static_cast<uint32_t>(FirmwareMinSize) || offset + length > file.size()))
        __builtin_trap();
    return 0;
}

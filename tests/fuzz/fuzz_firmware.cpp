// Image bytes from outside: loading and validation must never read outside
// the data, whatever the tags and offsets inside say. Random bytes would
// almost never have an image's size or tags, so most inputs are laid over a
// valid image of either layout, where the trailers and text blocks are.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "firmware/FW_Firmware.h"
#include "tests/common/TestImages.h"

namespace {

void Exercise(TFirmware& firmware) {
    if (firmware.Validate()) {
        (void)firmware.GetName();
        (void)firmware.HasProductID(0x5710);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TBytes secure = BuildSecureImage();
    static const TBytes dfu = BuildDfuImage();
    if (size < 4)
        return 0;
    const uint8_t mode = data[0] % 3;
    TFirmware firmware;
    if (mode == 0) {
        // As a file, the way the program meets it.
        static const std::string path = "/tmp/fuzz_firmware_" + std::to_string(::getpid()) + ".bin";
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data + 1, 1, size - 1, f);
            std::fclose(f);
        }
        if (firmware.LoadFromFile(path))
            Exercise(firmware);
        return 0;
    }
    TBytes image = mode == 1 ? secure : dfu;
    if (mode == 1)
        image.resize(FirmwareMinSize + 1 + data[1] % (FirmwareMaxSize - FirmwareMinSize), 0xFF);
    // Where the overlay goes: counted back from the end, so the trailers are
    // hit most often.
    const size_t back = (static_cast<size_t>(data[2]) << 8 | data[3]) % image.size();
    const size_t start = image.size() - 1 - back;
    const size_t n = std::min(size - 4, image.size() - start);
    std::memcpy(image.data() + start, data + 4, n);
    firmware.Data = image;
    Exercise(firmware);
    return 0;
}

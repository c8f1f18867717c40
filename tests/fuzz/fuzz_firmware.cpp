// Image bytes from outside: loading and validation must never read outside
// the data, whatever the tags and offsets inside say. Random bytes would
// almost never have an image's size or tags, so most inputs are laid over a
// valid image of either layout, where the trailers and text blocks are.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "firmware/FW_Firmware.h"
#include "tests/common/TestImages.h"

namespace {

void Exercise(TFirmware& firmware) {
    if (!firmware.Validate())
        return;
    // A layout is told by the size alone.
    const bool secure = firmware.DataSize() > FirmwareMinSize;
    if (firmware.FirmwareType != (secure ? ftSecure : ftDFU))
        __builtin_trap();
    (void)firmware.GetName();
    (void)firmware.HasProductID(0x5710);
}

// A valid image of one layout, overlaid in place and mended after each input,
// so that no input pays for a copy of the whole image.
struct TLayout {
    const TBytes Pristine;
    TBytes Work = Pristine;

    void Mend(size_t Start, size_t Count) {
        const size_t kept = std::min(Work.size(), Pristine.size());
        Work.resize(Pristine.size());
        std::copy(Pristine.begin() + kept, Pristine.end(), Work.begin() + kept);
        if (Start < kept)
            std::copy_n(Pristine.begin() + Start, std::min(Count, kept - Start),
                        Work.begin() + Start);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TLayout secure{BuildSecureImage()};
    static TLayout dfu{BuildDfuImage()};
    if (size < 4)
        return 0;
    const uint8_t mode = data[0] % 3;
    TFirmware firmware;
    if (mode == 0) {
        // The whole input as an image, checked for its size as a file is.
        if (firmware.LoadFromBytes(TBytes(data + 1, data + size)))
            Exercise(firmware);
        return 0;
    }
    TLayout& layout = mode == 1 ? secure : dfu;
    if (mode == 1)
        layout.Work.resize(FirmwareMinSize + 1 + data[1] % (FirmwareMaxSize - FirmwareMinSize),
                           0xFF);
    // Where the overlay goes: counted back from the end, so the trailers are
    // hit most often.
    const size_t back = (static_cast<size_t>(data[2]) << 8 | data[3]) % layout.Work.size();
    const size_t start = layout.Work.size() - 1 - back;
    const size_t n = std::min(size - 4, layout.Work.size() - start);
    std::memcpy(layout.Work.data() + start, data + 4, n);
    firmware.LoadFromBytes(std::move(layout.Work));
    Exercise(firmware);
    layout.Work = std::move(firmware.Data);
    layout.Mend(start, n);
    return 0;
}

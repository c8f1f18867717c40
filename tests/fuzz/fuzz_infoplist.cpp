// Info.plist text from a drivers folder: reading must stay inside the text,
// and an edit must either leave the text untouched or change exactly the
// driver options so that they read back with the bit set and every other
// listed value unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/CCID_InfoPlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    (void)PlistListedDevices(original);
    uint32_t before = 0;
    const bool readable = ReadCcidDriverOptions(original, before);

    std::string text = original;
    bool changed = false;
    const bool edited = SetCcidDriverOptions(text, CcidExchangeAuthorized, true, changed);
    if (!edited || !changed) {
        if (text != original)
            std::abort();
        return 0;
    }
    uint32_t after = 0;
    if (!readable || !ReadCcidDriverOptions(text, after) ||
        after != (before | CcidExchangeAuthorized))
        std::abort();
    if (PlistListedDevices(text) != PlistListedDevices(original))
        std::abort();
    return 0;
}

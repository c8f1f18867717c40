// The configuration records come from the image file as it was found; the
// walk must stay inside the EEPROM part whatever their lengths say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "update/FW_Download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const TBytes eeprom(Data, Data + Size);
    size_t next = 0;
    for (const TConfigRecord& r : ConfigRecords(eeprom)) {
        // Records lie end to end from offset 0, each whole and at least its
        // header long.
        if (r.Offset != next || r.Length < ConfigRecordHeaderSize || r.Length == 0xFFFF ||
            r.Offset + r.Length > eeprom.size())
            std::abort();
        next = r.Offset + r.Length;
    }
    TConfigRecord after;
    if (ReadConfigRecord(eeprom, next, after))
        std::abort();
    return 0;
}

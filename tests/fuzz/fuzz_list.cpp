// A "/list" line carries texts the readers chose: whatever bytes they hold,
// the line has seven fields parted by six tabs, ends in its one line feed,
// holds no other control character (C0, DEL, C1, U+2028, U+2029) and is
// valid UTF-8; a field of printable ASCII comes out as it went in.
#include <algorithm>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/FW_Report.h"

namespace {

void Expect(bool Holds) {
    if (!Holds)
        __builtin_trap();
}

bool PrintableAscii(const std::string& Text) {
    return std::all_of(Text.begin(), Text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Valid UTF-8 exactly when dropping and replacing its bad bytes give the
// same JSON.
bool ValidUtf8(const std::string& Text) {
    using nlohmann::json;
    const json text(Text);
    return text.dump(-1, ' ', false, json::error_handler_t::ignore) ==
           text.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TReportReader r;
    r.Name = in.ConsumeRandomLengthString(64);
    r.VendorID = in.ConsumeIntegral<uint16_t>();
    r.ProductID = in.ConsumeIntegral<uint16_t>();
    r.Serial = in.ConsumeRandomLengthString(32);
    r.Version = in.ConsumeRandomLengthString(16);
    r.Driver = in.ConsumeRandomLengthString(16);
    r.UpdateMode = in.ConsumeBool();
    r.Verdict = in.ConsumeRemainingBytesAsString();

    const std::string line = ListLine(r);
    Expect(!line.empty() && line.back() == '\n');
    Expect(std::count(line.begin(), line.end(), '\n') == 1);
    Expect(std::count(line.begin(), line.end(), '\t') == 6);
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<uint8_t>(line[i]);
        Expect(c >= 0x20 || c == '\t' || c == '\n');
        Expect(c != 0x7F);
        // C1 controls, U+2028 and U+2029 in UTF-8.
        Expect(!(c == 0xC2 && i + 1 < line.size() && static_cast<uint8_t>(line[i + 1]) < 0xA0));
        Expect(!(c == 0xE2 && i + 2 < line.size() && static_cast<uint8_t>(line[i + 1]) == 0x80 &&
                 (static_cast<uint8_t>(line[i + 2]) & 0xFE) == 0xA8));
    }
    Expect(ValidUtf8(line));

    std::vector<std::string> fields(1);
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '\t')
            fields.emplace_back();
        else
            fields.back() += line[i];
    }
    const std::string given[] = {r.Name, r.Version, r.Driver, r.Verdict};
    const std::string& serial = r.Serial.empty() ? std::string("-") : r.Serial;
    const std::string* const expected[] = {&given[0], nullptr, &serial,  &given[1],
                                           &given[2], nullptr, &given[3]};
    for (size_t f = 0; f < fields.size(); ++f)
        if (expected[f] && PrintableAscii(*expected[f]))
            Expect(fields[f] == *expected[f]);
    return 0;
}

// The report carries texts the readers chose (names, serial numbers,
// versions) and the last log line: whatever bytes they hold, the report
// must parse back as JSON, list each reader once and in order, and give
// back every text that was valid UTF-8 as it was (an empty one as null).
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/FW_Report.h"
#include "support/FW_Bytes.h"

namespace {

using nlohmann::json;

// A text is valid UTF-8 exactly when dropping and replacing its bad bytes
// give the same JSON.
bool ValidUtf8(const std::string& Text) {
    const json text(Text);
    return text.dump(-1, ' ', false, json::error_handler_t::ignore) ==
           text.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Expect(bool Holds) {
    if (!Holds)
        __builtin_trap();
}

// A text the report states as it is.
void ExpectText(const json& Value, const std::string& Text) {
    Expect(Value.is_string());
    if (ValidUtf8(Text))
        Expect(Value.get<std::string>() == Text);
}

// A text the report states as null when it is empty.
void ExpectTextOrNull(const json& Value, const std::string& Text) {
    if (Text.empty())
        Expect(Value.is_null());
    else
        ExpectText(Value, Text);
}

TReportReader Reader(FuzzedDataProvider& in) {
    TReportReader r;
    r.Name = in.ConsumeRandomLengthString(64);
    r.VendorID = in.ConsumeIntegral<uint16_t>();
    r.ProductID = in.ConsumeIntegral<uint16_t>();
    r.Serial = in.ConsumeRandomLengthString(32);
    r.Version = in.ConsumeRandomLengthString(16);
    r.Driver = in.ConsumeRandomLengthString(16);
    r.UpdateMode = in.ConsumeBool();
    r.Verdict = in.ConsumeRandomLengthString(24);
    r.Outcome = in.ConsumeRandomLengthString(16);
    r.Reason = in.ConsumeRandomLengthString(32);
    r.VersionAfter = in.ConsumeRandomLengthString(16);
    if (in.ConsumeBool())
        r.ResultCode = in.ConsumeIntegral<int>();
    r.LastLogLine = in.ConsumeRandomLengthString(128);
    if (in.ConsumeBool())
        r.DurationMs = in.ConsumeIntegral<uint32_t>();
    return r;
}

void CheckReader(const json& j, const TReportReader& r) {
    ExpectText(j.at("name"), r.Name);
    Expect(j.at("vendor_id") == Hex4(r.VendorID) && j.at("product_id") == Hex4(r.ProductID));
    ExpectTextOrNull(j.at("serial"), r.Serial);
    ExpectText(j.at("version"), r.Version);
    ExpectText(j.at("driver"), r.Driver);
    Expect(j.at("update_mode") == r.UpdateMode);
    ExpectText(j.at("verdict"), r.Verdict);
    ExpectText(j.at("outcome"), r.Outcome);
    ExpectTextOrNull(j.at("reason"), r.Reason);
    ExpectTextOrNull(j.at("version_after"), r.VersionAfter);
    Expect(r.ResultCode ? j.at("result_code") == *r.ResultCode : j.at("result_code").is_null());
    ExpectTextOrNull(j.at("last_log_line"), r.LastLogLine);
    Expect(r.DurationMs ? j.at("duration_ms") == *r.DurationMs : j.at("duration_ms").is_null());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TReport report;
    report.Mode = in.ConsumeBool() ? "silent" : "list";
    report.ImageSource = in.ConsumeRandomLengthString(16);
    report.ImagePath = in.ConsumeRandomLengthString(64);
    report.ImageLoaded = in.ConsumeBool();
    report.ImageVersion = in.ConsumeRandomLengthString(16);
    report.ExitCode = in.ConsumeIntegral<int>();
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 8); n > 0 && in.remaining_bytes() > 0; --n)
        report.Readers.push_back(Reader(in));

    const std::string text = ReportJson(report);
    Expect(!text.empty() && text.back() == '\n');
    const json j = json::parse(text, nullptr, false);
    Expect(!j.is_discarded() && j.is_object());
    Expect(j.at("exit_code") == report.ExitCode && j.at("mode") == report.Mode);
    ExpectTextOrNull(j.at("image").at("path"), report.ImagePath);
    const json& readers = j.at("readers");
    Expect(readers.is_array() && readers.size() == report.Readers.size());
    for (size_t i = 0; i < report.Readers.size(); ++i)
        CheckReader(readers[i], report.Readers[i]);
    return 0;
}

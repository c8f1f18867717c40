/*
 * Renders what a silent run or a list did as a JSON report and as tab-separated list lines, and
 * writes the report to a file or to standard output. ReportJson builds the image, service and
 * reader objects from a TReport, with TextOrNull and VersionNumbers turning unknown values into
 * null and ReaderJson for each reader in the report's order. WriteReport is the one path to
 * output, and ReportTimestamp gives the run's start and end times.
 */
#include "shell/FW_Report.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/FileReplace.h"
#include "shell/FW_Startup.h"
#include "support/FW_Bytes.h"
#include "support/FW_Log.h"

namespace {

using nlohmann::json;

// Empty texts are not known: null in the report.
json TextOrNull(const std::string& Text) {
    // An empty serial, reason or log line therefore appears as null rather than "".
    return Text.empty() ? json(nullptr) : json(Text);
}

// The numbers behind a version text, so that a script compares the image's
// and a reader's versions without knowing either notation: "V1.16" (a
// device's, decimal) and "1.10" (the image's, minor in hexadecimal) both
// give major 1, minor 16. Null for no version.
json VersionNumbers(const std::string& Text) {
    unsigned major = 0, minor = 0;
    char end = 0;
    // A leading "V" marks a device's text, read as decimal after the V; otherwise the minor part
    // is read as hexadecimal, so "1.2a" gives minor 42.
    const bool device = !Text.empty() && Text[0] == 'V';
    const int read = std::sscanf(Text.c_str() + (device ? 1 : 0), device ? "%u.%u%c" : "%u.%x%c",
                                 &major, &minor, &end);
    // The trailing %c makes any text after the two numbers a third field, so "V1.16b" reads 3 and
    // gives null, as does "1", which reads only 1.
    if (read != 2)
        return nullptr;
    return {{"major", major}, {"minor", minor}};
}

json ReaderJson(const TReportReader& r) {
    // "updatable" is true only for the two verdict texts under which an update would run; any
    // other text, an empty one included, gives false.
    json reader = {{"name", r.Name},
                   {"id", r.Id},
                   {"id_kind", r.IdKind},
                   {"vendor_id", Hex4(r.VendorID)},
                   {"product_id", Hex4(r.ProductID)},
                   {"serial", TextOrNull(r.Serial)},
                   {"version", r.Version},
                   {"version_numeric", VersionNumbers(r.Version)},
                   {"driver", r.Driver},
                   {"update_mode", r.UpdateMode},
                   {"verdict", r.Verdict},
                   {"updatable", r.Verdict == "would update" || r.Verdict == "will finish update"},
                   {"outcome", r.Outcome},
                   {"reason", TextOrNull(r.Reason)},
                   {"version_after", TextOrNull(r.VersionAfter)},
                   {"version_expected", TextOrNull(r.VersionExpected)},
                   {"version_after_numeric", VersionNumbers(r.VersionAfter)},
                   {"result_code", r.ResultCode ? json(*r.ResultCode) : json(nullptr)},
                   {"last_log_line", TextOrNull(r.LastLogLine)},
                   {"duration_ms", r.DurationMs ? json(*r.DurationMs) : json(nullptr)}};
    return reader;
}

} // namespace

std::string ListLine(const TReportReader& r) {
    const std::string fields[] = {r.Name,
                                  Hex4(r.VendorID) + ":" + Hex4(r.ProductID),
                                  r.Serial.empty() ? "-" : r.Serial,
                                  r.Version,
                                  r.Driver,
                                  r.UpdateMode ? "update mode" : "normal",
                                  r.Verdict};
    std::string line;
    for (const std::string& field : fields)
        line += (&field == fields ? "" : "\t") + LogText(field);
    return line + "\n";
}

std::string ReportTimestamp() {
    using namespace std::chrono;
    // Rounded down to milliseconds first, so the subseconds of hh_mm_ss count milliseconds, 0 to
    // 999, for the %03d field.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[96];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string ReportJson(const TReport& Report) {
    json products = json::array();
    for (uint16_t id : Report.ImageProductIDs)
        products.push_back(Hex4(id));
    // vendor_id is null unless image bytes were loaded, since ImageVendorID is then 0.
    json image = {{"source", TextOrNull(Report.ImageSource)},
                  {"path", TextOrNull(Report.ImagePath)},
                  {"loaded", Report.ImageLoaded},
                  {"usable", Report.ImageUsable},
                  {"version", TextOrNull(Report.ImageVersion)},
                  {"version_numeric", VersionNumbers(Report.ImageVersion)},
                  {"sha256", TextOrNull(Report.ImageSha256)},
                  {"vendor_id", Report.ImageLoaded ? json(Hex4(Report.ImageVendorID)) : json()},
                  {"product_ids", products}};
    // A status is given only when the service did not answer; a reachable service reports null.
    const json service = {
        {"reachable", Report.ServiceReachable},
        {"status", Report.ServiceReachable ? json(nullptr) : json(Hex8(Report.ServiceStatus))}};
    json readers = json::array();
    for (const TReportReader& reader : Report.Readers)
        readers.push_back(ReaderJson(reader));
    const json report = {{"format_version", ReportFormatVersion},
                         {"program", {{"name", ProgramName}, {"version", ProgramVersion()}}},
                         {"mode", Report.Mode},
                         {"host", Report.Host},
                         {"started", Report.Started},
                         {"ended", Report.Ended},
                         {"os", Report.OS},
                         {"image", image},
                         {"service", service},
                         {"readers", readers},
                         {"exit_code", Report.ExitCode}};
    // Texts from devices may hold any byte; never refuse to write the report.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

const char* const ReportToStandardOutput = "-";

bool WriteReport(const std::string& File, const TReport& Report) {
    if (File == ReportToStandardOutput) {
        const std::string text = ReportJson(Report);
        // Success needs every byte written and the flush to succeed, so a closed pipe reports
        // failure.
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
               std::fflush(stdout) == 0;
    }
    return platform::ReplaceRegularFile(File, ReportJson(Report));
}

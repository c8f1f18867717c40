#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The machine-readable report of a silent run or a list (docs/report.md,
// docs/report.schema.json). Its format version changes whenever a field
// changes its meaning or goes away, or a new field must be there: a reader
// that validates format 1 refuses the fields format 2 added.
constexpr int ReportFormatVersion = 2;

struct TReportReader {
    std::string Name;
    // What names this reader across runs and reboots, and which kind of
    // name it is: "usb" (where it sits on the USB, with its IDs), "serial"
    // or "name" (the smart card service's).
    std::string Id, IdKind;
    uint16_t VendorID = 0, ProductID = 0;
    std::string Serial;
    std::string Version; // firmware, or the boot loader's in update mode
    std::string Driver;  // the maker's driver version, or "MS CCID"
    bool UpdateMode = false;
    // What the silent run would do: "would update", "will finish update",
    // "up to date", "skipped: generic driver", "skipped: update mode",
    // "not matching".
    std::string Verdict;
    // What it did: "updated", "up to date", "skipped", "failed",
    // "not updated" (an earlier update failed, or a stop request came),
    // "not found", or "listed".
    std::string Outcome;
    std::string Reason; // why it was skipped or not updated
    // After an update: the version the reader came back with (also when
    // it was not the image's), and the image's version as a reader reports it.
    std::string VersionAfter;
    std::string VersionExpected;
    std::optional<int> ResultCode; // the engine's, when the update failed
    std::string LastLogLine;       // when the update failed
    std::optional<uint32_t> DurationMs;
};

struct TReport {
    std::string Mode; // "silent" or "list"
    std::string Host; // the machine's name
    std::string Started, Ended;
    std::string OS;
    std::string ImageSource; // "command line", "folder", "attached", "internal" or ""
    std::string ImagePath;   // the file, or "attached" / "internal"
    bool ImageLoaded = false, ImageUsable = false;
    std::string ImageVersion;
    std::string ImageSha256; // of the bytes loaded; "" when none were
    uint16_t ImageVendorID = 0;
    std::vector<uint16_t> ImageProductIDs;
    // Whether the smart card service answered, and its code when it did not.
    bool ServiceReachable = true;
    uint32_t ServiceStatus = 0;
    std::vector<TReportReader> Readers;
    int ExitCode = 0;
};

// One line of "/list" for a reader, ending in a line feed: name, IDs,
// serial ("-" for none), version, driver, mode and verdict, parted by tabs.
// Device texts are escaped as the log escapes them, so no reader can add a
// field or a line of its own, nor steer a terminal.
std::string ListLine(const TReportReader& Reader);

// The time now in UTC, as ISO 8601 with milliseconds ("…T12:34:56.789Z").
std::string ReportTimestamp();

// The report as JSON text.
std::string ReportJson(const TReport& Report);

// Writes the report atomically: a new file beside File, renamed to it, so a
// reader never sees half a report. File must be absent or a regular file: a
// link, a device, a pipe, a socket or a folder there is refused and left as
// it was. False when it could not be written.
// File "-" is standard output.
bool WriteReport(const std::string& File, const TReport& Report);

// The file name that sends the report to standard output.
extern const char* const ReportToStandardOutput; // "-"

#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileReplace.h"
#include "platform/LocalTime.h"

// The log file of one run: every line is kept in memory and the whole file is
// rewritten after each one, so the file on disk is always complete and never
// holds lines of an earlier run.
class TLog {
public:
    explicit TLog(std::string fileName);
    // Writes the file once more, as the process ends.
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    void Write(const std::string& text);
    void Write(const std::string& text, const platform::TLocalTime& time);
    // Rewrites the file from the lines; false when it could not be written,
    // which never stops the caller: the lines stay in memory.
    bool Flush();

    const std::vector<std::string>& Lines() const { return lines_; }
    // Every line so far reached the file.
    bool OnDisk() const { return linesOnDisk_ == lines_.size(); }
    const std::string& FileName() const { return fileName_; }

private:
    std::vector<std::string> lines_;
    std::string fileName_;
    // Lines on disk in the file this run made; a new line is appended to
    // that file only, otherwise the whole file is written anew.
    size_t linesOnDisk_ = 0;
    platform::TFileIdentity made_;
};

// "hh:nn:ss:zzz"
std::string FormatLogTime(const platform::TLocalTime& time);

// The folder part of the log's path from the values of TEMP and TMP, ending
// in a path delimiter; the platform's temporary folder when both are empty.
std::string LogFolder(const std::string& temp, const std::string& tmp);

extern const char* const LogBaseName; // "QXNFWULG.txt"

// The log's path in Folder: LogBaseName, or "QXNFWULG-<uid>.txt" when a file
// of that name belongs to another user who keeps this process from
// replacing it; empty when that name is another user's as well.
std::string LogFilePath(const std::string& Folder);

// The program's log in Folder: LogFilePath, else a new file of a name of its
// own ("QXNFWULG-" and random letters, ".tmp"), which standard error names.
std::string ProgramLogPath(const std::string& Folder);

// Text as the log and standard output carry it, so that text from a device
// cannot end a line, start a new one or steer a terminal: control
// characters (below 0x20, 0x7F, and U+0080 to U+009F), U+2028 and U+2029,
// and every byte that is not part of well-formed UTF-8, each byte as \xNN
// (upper-case hexadecimal); everything else as it is.
std::string LogText(std::string_view Text);

// The temporary folder by the same rule, from the environment.
std::string TemporaryFolder();

// The program's log, created on first use with its name from the environment.
TLog& ProgramLog();
void WriteLog(const std::string& Text);
const std::string& LogFileName();

// A failure that a script or a deployment system must see: a log line that,
// once the program turned the echo on, also goes to standard error as
// "FWUpdate: " and the line's text. With the echo on, a log that cannot be
// written is said there once as well.
void SetFailureEcho(bool On);
void WriteFailure(const std::string& Text);
// Says Text on standard error as "FWUpdate: " and the text, without the log:
// for a run that answers and touches nothing.
void SayOnStandardError(const std::string& Text);

#include "support/FW_Log.h"

#include <cstdio>

#include "platform/Environment.h"
#include "platform/FileReplace.h"
#include "platform/TempFolder.h"

const char* const LogBaseName = "QXNFWULG.txt";

TLog::TLog(std::string fileName) : fileName_(std::move(fileName)) {}

TLog::~TLog() {
    Flush();
}

void TLog::Write(const std::string& text) {
    Write(text, platform::NowLocal());
}

void TLog::Write(const std::string& text, const platform::TLocalTime& time) {
    lines_.push_back(FormatLogTime(time) + "  " + text);
    Flush();
}

bool TLog::Flush() const {
    if (fileName_.empty())
        return false;
    std::string contents;
    for (const std::string& line : lines_) {
        contents += line;
        contents += "\r\n";
    }
    return platform::ReplaceFileContents(fileName_, contents);
}

std::string FormatLogTime(const platform::TLocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", t.Hour, t.Minute, t.Second,
                  t.Millisecond);
    return text;
}

std::string LogFolder(const std::string& temp, const std::string& tmp) {
    std::string folder = !temp.empty() ? temp : tmp;
    if (folder.empty())
        return platform::FallbackTempFolder();
    const char delimiter = platform::PathDelimiter();
    if (folder.back() != delimiter && folder.back() != '/')
        folder += delimiter;
    return folder;
}

std::string TemporaryFolder() {
    return LogFolder(platform::GetEnv("TEMP"), platform::GetEnv("TMP"));
}

TLog& ProgramLog() {
    static TLog log(TemporaryFolder() + LogBaseName);
    return log;
}

void WriteLog(const std::string& Text) {
    ProgramLog().Write(Text);
}

const std::string& LogFileName() {
    return ProgramLog().FileName();
}

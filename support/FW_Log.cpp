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
    lines_.push_back(FormatLogTime(time) + "  " + LogText(text));
    // Appending keeps the file equal to the lines at a fraction of the cost
    // of writing them all again, which an update's hundreds of lines would
    // feel; the first line of a run, or any doubt, writes the file anew.
    if (linesOnDisk_ > 0 && linesOnDisk_ + 1 == lines_.size() &&
        platform::AppendToOwnFile(fileName_, made_, lines_.back() + "\r\n")) {
        linesOnDisk_ = lines_.size();
        return;
    }
    Flush();
}

bool TLog::Flush() {
    linesOnDisk_ = 0;
    if (fileName_.empty())
        return false;
    std::string contents;
    for (const std::string& line : lines_) {
        contents += line;
        contents += "\r\n";
    }
    if (!platform::ReplaceFileContents(fileName_, contents, made_))
        return false;
    linesOnDisk_ = lines_.size();
    return true;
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

std::string LogText(const std::string& Text) {
    std::string line;
    line.reserve(Text.size());
    for (const char c : Text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

std::string LogFilePath(const std::string& Folder) {
    const std::string path = Folder + LogBaseName;
    if (!platform::OwnedByAnotherUser(path))
        return path;
    return Folder + "QXNFWULG-" + platform::CurrentUserId() + ".txt";
}

std::string TemporaryFolder() {
    return LogFolder(platform::GetEnv("TEMP"), platform::GetEnv("TMP"));
}

TLog& ProgramLog() {
    static TLog log(LogFilePath(TemporaryFolder()));
    return log;
}

void WriteLog(const std::string& Text) {
    ProgramLog().Write(Text);
}

const std::string& LogFileName() {
    return ProgramLog().FileName();
}

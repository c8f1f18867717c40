#include "support/FW_Log.h"

#include <cstdio>

#include "platform/Environment.h"
#include "platform/FileReplace.h"
#include "platform/TempFile.h"
#include "platform/TempFolder.h"
#include "support/FW_Bytes.h"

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

namespace {

// The length of the well-formed UTF-8 sequence at the start of Text, 0 when
// its first byte does not start one (a stray continuation byte, an overlong
// form, a surrogate, a code point beyond U+10FFFF, a sequence cut short).
size_t Utf8SequenceLength(std::string_view Text) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(Text[i]); };
    const unsigned char lead = at(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (Text.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

// Characters that end or start a line, or steer a terminal, in some reader
// of the text: C1 controls (U+0080 to U+009F, NEL and CSI among them) and
// the line and paragraph separators U+2028 and U+2029.
bool IsHiddenControl(std::string_view Sequence) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(Sequence[i]); };
    if (Sequence.size() == 2)
        return byte(0) == 0xC2 && byte(1) <= 0x9F;
    return Sequence.size() == 3 && byte(0) == 0xE2 && byte(1) == 0x80 &&
           (byte(2) == 0xA8 || byte(2) == 0xA9);
}

void AppendEscaped(std::string& Line, std::string_view Bytes) {
    for (const char c : Bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        Line += "\\x";
        Line += HexDigitChars[byte >> 4];
        Line += HexDigitChars[byte & 0x0F];
    }
}

} // namespace

std::string LogText(std::string_view Text) {
    std::string line;
    line.reserve(Text.size());
    while (!Text.empty()) {
        const size_t length = Utf8SequenceLength(Text);
        const std::string_view sequence = Text.substr(0, length == 0 ? 1 : length);
        const unsigned char first = static_cast<unsigned char>(sequence[0]);
        if (length == 0 || first < 0x20 || first == 0x7F || IsHiddenControl(sequence))
            AppendEscaped(line, sequence);
        else
            line += sequence;
        Text.remove_prefix(sequence.size());
    }
    return line;
}

std::string LogFilePath(const std::string& Folder) {
    const std::string path = Folder + LogBaseName;
    if (!platform::OwnedByAnotherUser(path))
        return path;
    const std::string own = Folder + "QXNFWULG-" + platform::CurrentUserId() + ".txt";
    return platform::OwnedByAnotherUser(own) ? std::string() : own;
}

std::string ProgramLogPath(const std::string& Folder) {
    std::string path = LogFilePath(Folder);
    if (!path.empty())
        return path;
    // Another user holds both names (planted, say, in a shared /tmp): a new
    // file that nobody can know beforehand, and no log link names it, so
    // the run says where it is.
    if (!platform::CreateTempFile(Folder, "QXNFWULG-", path))
        return {};
    std::fprintf(stderr,
                 "FWUpdate: %s and its own log name in %s belong to another user; "
                 "this run's log is %s\n",
                 LogBaseName, Folder.c_str(), path.c_str());
    return path;
}

std::string TemporaryFolder() {
    return LogFolder(platform::GetEnv("TEMP"), platform::GetEnv("TMP"));
}

TLog& ProgramLog() {
    static TLog log(ProgramLogPath(TemporaryFolder()));
    return log;
}

namespace {

bool failureEcho = false;

} // namespace

void SayOnStandardError(const std::string& Text) {
    std::fprintf(stderr, "FWUpdate: %s\n", LogText(Text).c_str());
    std::fflush(stderr);
}

void WriteLog(const std::string& Text) {
    TLog& log = ProgramLog();
    log.Write(Text);
    // Without its log a run has no other witness; said once, not per line.
    static bool lost = false;
    if (failureEcho && !lost && !log.OnDisk()) {
        lost = true;
        SayOnStandardError("Unable to write log file: " + log.FileName());
    }
}

void SetFailureEcho(bool On) {
    failureEcho = On;
}

void WriteFailure(const std::string& Text) {
    WriteLog(Text);
    if (failureEcho)
        SayOnStandardError(Text);
}

const std::string& LogFileName() {
    return ProgramLog().FileName();
}

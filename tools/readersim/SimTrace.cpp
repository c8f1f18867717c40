/*
 * Formats trace lines and appends them to a file opened in append mode, under one mutex. Each line
 * is flushed at once, so other processes and readers see it immediately. Every line keeps the same
 * seven tab-separated fields.
 */
#include "SimTrace.h"

namespace readersim {

TTrace::~TTrace() {
    Close();
}

bool TTrace::Open(const std::string& Path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any earlier file is closed first, so reopening with an empty path just stops tracing.
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (Path.empty())
        return true;
    file_ = std::fopen(Path.c_str(), "ab");
    return file_ != nullptr;
}

void TTrace::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void TTrace::Line(uint64_t Ms, const std::string& Reader, const char* Op, const std::string& Arg,
                  const std::string& Request, uint32_t Status, const std::string& Response) {
    Write(std::to_string(Ms) + '\t' + Reader + '\t' + Op + '\t' + Arg + '\t' + Request + '\t' +
          Hex8(Status) + '\t' + Response + '\n');
}

namespace {

// A message is one field of one line whatever it holds.
std::string OneField(std::string Text) {
    for (char& c : Text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return Text;
}

} // namespace

void TTrace::Error(uint64_t Ms, const std::string& Message) {
    // Reader, request, status and response stay empty so the line still has seven fields.
    Write(std::to_string(Ms) + "\t\tERROR\t" + OneField(Message) + "\t\t\t\n");
}

void TTrace::Complaint(uint64_t Ms, const std::string& Reader, const std::string& Why) {
    if (!Why.empty())
        Write(std::to_string(Ms) + '\t' + Reader + "\tSTRICT\t" + OneField(Why) + "\t\t\t\n");
}

void TTrace::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no file open, every line is dropped.
    if (!file_)
        return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

} // namespace readersim

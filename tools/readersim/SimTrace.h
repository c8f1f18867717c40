#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "SimScenario.h"
#include "support/FW_Bytes.h"

namespace readersim {

// The trace file: one line per exchange, appended and flushed at once so that
// a test reads every line that was answered, and several processes (a test
// and a service) may write the same file.
class TTrace {
public:
    TTrace() = default;
    ~TTrace();
    TTrace(const TTrace&) = delete;
    TTrace& operator=(const TTrace&) = delete;

    // An empty path writes nothing; false when the file cannot be opened.
    bool Open(const std::string& Path);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    // Fields: time in ms, reader name, operation, argument, request bytes,
    // status code, response; tab-separated.
    void Line(uint64_t Ms, const std::string& Reader, const char* Op, const std::string& Arg,
              const std::string& Request, uint32_t Status, const std::string& Response);
    void Error(uint64_t Ms, const std::string& Message);
    // Why a strict device refused the exchange traced before; nothing when
    // Why is empty.
    void Complaint(uint64_t Ms, const std::string& Reader, const std::string& Why);

private:
    void Write(const std::string& line);

    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

} // namespace readersim

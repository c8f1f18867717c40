/*
 * Creates a uniquely named folder under the system temporary directory and removes it with its
 * contents on destruction. Small helpers escape text for the inside of a JSON string and set or
 * unset environment variables.
 */
#include "tests/common/TempDir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

TTempDir::TTempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Names join a clock stamp taken once with a counter shared by the whole process, so each
    // retry and each instance tries a new name. An existing name makes create_directory return
    // false, and the loop moves on to the next name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("fwtest-" + std::to_string(stamp) +
                                                                "-" + std::to_string(counter++));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
    std::error_code error;
    // Removal errors are caught in error rather than thrown from the destructor.
    fs::remove_all(path_, error);
}

std::string TTempDir::File(const std::string& name) const {
    return (fs::path(path_) / name).string();
}

std::string JsonText(const std::string& Text) {
    std::string text;
    for (char c : Text)
        text += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return text;
}

void SetEnv(const char* Name, const std::string& Value) {
#ifdef _WIN32
    _putenv_s(Name, Value.c_str());
#else
    if (Value.empty())
        unsetenv(Name);
    else
        setenv(Name, Value.c_str(), 1);
#endif
}

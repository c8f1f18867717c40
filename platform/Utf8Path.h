#pragma once
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

// File names travel through the program as UTF-8. std::filesystem and the C
// runtime would read a narrow name in Windows' ANSI code page, so names
// cross into them here.
std::filesystem::path PathFromUtf8(const std::string& Name);
std::string Utf8FromPath(const std::filesystem::path& Path);

// std::fopen with a UTF-8 file name.
std::FILE* OpenFile(const std::string& Name, const char* Mode);

// An open file that closes itself; release() it to check fclose's result.
struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

} // namespace platform

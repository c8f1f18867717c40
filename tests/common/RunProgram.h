#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program to its end with exactly the given environment changes:
// a value sets a variable, std::nullopt removes it. Returns the exit code, or
// -1 when it did not exit normally. Standard output and error are kept.
struct TProgramResult {
    int ExitCode = -1;
    std::string Output;
};

TProgramResult RunProgram(const std::string& Path, const std::vector<std::string>& Arguments,
                          const std::map<std::string, std::optional<std::string>>& Environment);

#pragma once
#include <functional>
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
    bool Killed = false; // by KillWhen
};

// KillWhen, when given, is asked every few milliseconds while the program
// runs; once it answers true the program is killed at once (SIGKILL), as a
// power cut or a task manager would end it.
// Each of Signals is sent once, in their order, once its When answers true
// (asked every few milliseconds while the program runs).
struct TSignalAt {
    std::function<bool()> When;
    int Signal;
};
TProgramResult RunProgram(const std::string& Path, const std::vector<std::string>& Arguments,
                          const std::map<std::string, std::optional<std::string>>& Environment,
                          const std::function<bool()>& KillWhen = {},
                          const std::vector<TSignalAt>& Signals = {});

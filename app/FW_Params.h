#pragma once
#include <string>
#include <vector>

// The command line: switches after "-" or "/", compared case-insensitively,
// and the first argument of three or more characters as the firmware file.
class TParams {
public:
    // Reads the arguments after the program's own name.
    explicit TParams(const std::vector<std::string>& Arguments);

    bool Silent = false;
    std::string FileName;
    bool IgnoreVersion = false;
    bool IgnoreDFU = false;
    bool IgnoreCCID = false;
    bool WarnCCID = false;
};

// Whether the file argument is lower-cased with the switches. Only where file
// names ignore case; elsewhere a lower-cased name would name another file.
bool FileNamesIgnoreCase();

// The rules with the file name's case handling given, for tests of both.
void ParseParams(TParams& Params, const std::vector<std::string>& Arguments,
                 bool LowerCaseFileName);

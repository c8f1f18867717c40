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
    // "/list" (or "/l"): a silent run that only tells which readers it would
    // update. It counts as silent everywhere else.
    bool List = false;
    // "/report=FILE": where a silent run (or a list) writes its JSON report.
    std::string ReportFile;
    // "/report=" was given at all: one without a file name is a mistake to
    // say, not a report nobody asked for.
    bool ReportAsked = false;
    // "/help" (also "-h", "/?", "--help"): print the usage and end at once.
    bool Help = false;
    // "/version" (also "--version"): print the program's version and end.
    bool Version = false;
    // Arguments that look like switches but are none, as given: a typo such
    // as "/slient" must not pass unseen.
    std::vector<std::string> UnknownSwitches;
};

// How the platform's file names meet the switch rules.
struct TParamRules {
    // The file argument is lower-cased with the switches only where file
    // names ignore case; elsewhere a lower-cased name would name another file.
    bool LowerCaseFileName;
    // Where "/" starts every absolute path, an argument with a second "/" is a
    // path, not a switch; otherwise no absolute path could be given.
    bool SlashMayStartPath;
};

TParamRules PlatformParamRules();

bool FileNamesIgnoreCase();

// The command-line rules under the given platform rules, for tests of both.
void ParseParams(TParams& Params, const std::vector<std::string>& Arguments,
                 const TParamRules& Rules);

/*
 * Turns the command line into a TParams under platform rules that decide whether the file argument
 * is lower-cased and whether a leading slash may start a path. The constructor applies the running
 * platform's rules; ParseParams takes explicit rules so both sets can be exercised.
 */
#include "shell/FW_Params.h"

#include "support/FW_Bytes.h"

TParamRules PlatformParamRules() {
#ifdef _WIN32
    // On Windows the file name is lower-cased and a leading slash is always a switch; elsewhere it
    // is the reverse.
    return {true, false};
#else
    return {false, true};
#endif
}

bool FileNamesIgnoreCase() {
    return PlatformParamRules().LowerCaseFileName;
}

TParams::TParams(const std::vector<std::string>& Arguments) {
    ParseParams(*this, Arguments, PlatformParamRules());
}

void ParseParams(TParams& Params, const std::vector<std::string>& Arguments,
                 const TParamRules& Rules) {
    // Every field is reset first, so parsing into an already filled TParams keeps nothing of
    // earlier arguments.
    Params.Silent = Params.IgnoreVersion = Params.IgnoreDFU = false;
    Params.IgnoreCCID = Params.WarnCCID = false;
    Params.FileName.clear();
    Params.List = false;
    Params.ReportFile.clear();
    Params.ReportAsked = false;
    Params.Help = Params.Version = false;
    Params.UnknownSwitches.clear();
    static const std::string reportSwitch = "report=";
    for (const std::string& argument : Arguments) {
        if (argument.empty())
            continue;
        // The switch and path tests use the lower-cased copy; the original is kept for unknown
        // switches and, where case matters, for the file name.
        const std::string lower = AsciiLower(argument);
        // A switch with its value in the same argument; the value (a path,
        // with slashes of its own) keeps its case.
        if ((lower[0] == '-' || lower[0] == '/') &&
            lower.compare(1, reportSwitch.size(), reportSwitch) == 0) {
            Params.ReportFile = argument.substr(1 + reportSwitch.size());
            Params.ReportAsked = true;
            continue;
        }
        // With SlashMayStartPath, "/home/fw.bin" is a path, while "/silent" has no second slash
        // and stays a switch.
        const bool isPath =
            Rules.SlashMayStartPath && lower[0] == '/' && lower.find('/', 1) != std::string::npos;
        if ((lower[0] == '-' || lower[0] == '/') && !isPath) {
            const std::string word = lower.substr(1);
            if (word == "silent" || word == "s")
                Params.Silent = true;
            else if (word == "ignoreversion" || word == "iv")
                Params.IgnoreVersion = true;
            else if (word == "ignoredfu" || word == "id")
                Params.IgnoreDFU = true;
            else if (word == "ignoreccid" || word == "ic")
                Params.IgnoreCCID = true;
            else if (word == "warnccid" || word == "wc")
                Params.WarnCCID = true;
            else if (word == "list" || word == "l")
                Params.List = Params.Silent = true;
            // The Unix and the Windows ways of asking; "--help" is "-" and "-help".
            else if (word == "help" || word == "h" || word == "?" || word == "-help")
                Params.Help = true;
            else if (word == "version" || word == "-version")
                Params.Version = true;
            else
                Params.UnknownSwitches.push_back(argument);
            continue;
        }
        // Only the first argument of three or more characters counts, its length taken before the
        // surrounding quotes are removed; later ones are ignored.
        if (argument.size() >= 3 && Params.FileName.empty()) {
            std::string name = Rules.LowerCaseFileName ? lower : argument;
            if (!name.empty() && name.front() == '"')
                name.erase(0, 1);
            if (!name.empty() && name.back() == '"')
                name.pop_back();
            Params.FileName = name;
        }
    }
}

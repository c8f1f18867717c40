/*
 * Builds the command-line help for both the console and the about dialog: a one-line synopsis,
 * then a two-column table drawn from UsageLines in the language in effect, and a short version
 * line.
 */
#include "shell/FW_Usage.h"

#include "shell/FW_Startup.h"

const std::vector<TUsageLine> UsageLines = {
    {"binary-file", ltUsageFile},     {nullptr, ltUsageFileOmitted},
    {nullptr, ltUsageInternal},       {"/silent", ltUsageSilent},
    {nullptr, ltUsageSilentOnly},     {"/ignoreversion", ltUsageIgnoreVersion},
    {"/ignoredfu", ltUsageIgnoreDFU}, {"/ignoreccid", ltUsageIgnoreCCID},
    {"/warnccid", ltUsageWarnCCID},   {"/list", ltUsageList},
    {"/report=FILE", ltUsageReport},  {"/help", ltUsageHelp},
    {"/version", ltUsageVersion},
};

std::string CommandLineUsage(const std::string& Program) {
    return Program + " [binary-file] [/silent [/ignoreversion] [/ignoredfu] [/ignoreccid] "
           "[/warnccid]] [/list] [/report=FILE]";
}

std::string UsageText(const std::string& Program) {
    // The pad width below is an unsigned subtraction, so a Fixed text longer than this would wrap
    // it to a huge count; "/ignoreversion", 14 characters, gets 2 spaces.
    constexpr size_t column = 16; // wider than every fixed text
    std::string text = std::string(LangText(ltUsage)) + ":\n  " + CommandLineUsage(Program) +
                       "\n  " + Program + " /help | /version\n\n";
    for (const TUsageLine& line : UsageLines) {
        const std::string fixed = line.Fixed ? line.Fixed : "";
        text += "  " + fixed + std::string(column - fixed.size(), ' ') +
                LangText(line.Explanation) + "\n";
    }
    return text;
}

std::string VersionText() {
    // Drops the first character, the "V"; an empty version string would throw std::out_of_range.
    return "FWUpdate " + ProgramVersion().substr(1);
}

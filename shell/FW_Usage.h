#pragma once
#include <string>
#include <vector>

#include "support/FW_Language.h"

// The command line's usage, in one place for the about dialog and the
// console: "--help" prints what the dialog shows.

// One line of the usage: the fixed text of the left column (nullptr for a
// continuation line) and the language text that explains it.
struct TUsageLine {
    const char* Fixed;
    TLangText Explanation;
};

// The usage lines below the command line, in their order. A new switch is
// one more line here; the dialog's sections below the usage move down with it.
extern const std::vector<TUsageLine> UsageLines;

// The command line's usage, one line, for the command Program.
std::string CommandLineUsage(const std::string& Program = "FWUpdate");

// The whole usage as text for a terminal, in the language in effect, each
// line ended by "\n".
std::string UsageText(const std::string& Program = "FWUpdate");

// What "--version" prints: the program's short name and its version without
// the "V", "FWUpdate 1.0.7".
std::string VersionText();

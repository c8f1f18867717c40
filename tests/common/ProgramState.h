#pragma once
// The program's process-wide state as tests read and restore it: the lines
// its log gained and the language its texts are in.
#include <cstddef>
#include <string>
#include <vector>

#include "support/FW_Language.h"
#include "support/FW_Log.h"

// The log lines written from line First on, without their time stamps.
inline std::vector<std::string> LogLinesSince(size_t First) {
    std::vector<std::string> lines;
    for (size_t i = First; i < ProgramLog().Lines().size(); ++i)
        lines.push_back(ProgramLog().Lines()[i].substr(14));
    return lines;
}

// Puts back the language a test switches to.
struct TLanguageGuard {
    int saved = CurrentLanguage;
    ~TLanguageGuard() { CurrentLanguage = saved; }
};

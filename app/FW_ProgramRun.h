#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/FW_Params.h"
#include "shell/FW_Run.h"

// What the program with a window and the one without share of a run, before
// and without any window.

// Asked how to run it, the program answers on standard output and touches
// nothing: no log, no image, no window. The exit code, or nothing when the
// run goes on. Program names the command in the usage.
std::optional<int> AnswerHelpOrVersion(const TParams& Params, const std::string& Program);

// The log knows its file, and every failure it records is said on standard
// error too: a script or a deployment system keeps standard error.
void StartProgramLog();

// The silent run or the list, its messages going to View; the exit code.
int RunWithoutWindow(IFWRunView& View, const std::vector<std::string>& Arguments);

// A window that cannot be had (no display, or a program without one): the
// run ends like any other, with its log and exit code 1, and says why on
// standard error with the usage and how to run instead.
int RefuseWindow(const TParams& Params, const std::string& Program, const std::string& Why,
                 const std::string& Instead);

#include "app/FW_ProgramRun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/FW_ProgramSources.h"
#include "platform/Process.h"
#include "platform/StopRequests.h"
#include "shell/FW_Startup.h"
#include "shell/FW_Usage.h"
#include "support/FW_Log.h"

std::optional<int> AnswerHelpOrVersion(const TParams& Params, const std::string& Program) {
    if (!Params.Help && !Params.Version)
        return std::nullopt;
    platform::IgnoreBrokenPipes();
    const std::string text = Params.Help ? UsageText(Program) : VersionText() + "\n";
    errno = 0;
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    // A closed standard output or a full disk: an answer that reached
    // nobody must not end in silence.
    SayOnStandardError(std::string("Unable to write the ") + (Params.Help ? "usage" : "version") +
                       ": " + std::strerror(errno));
    return 1;
}

void StartProgramLog() {
    ProgramLog();
    SetFailureEcho(true);
}

int RunWithoutWindow(IFWRunView& View, const std::vector<std::string>& Arguments) {
    // An update is not cut short by a stop request; asked to stop, the run
    // ends by itself, with its report, once its reader is safe.
    platform::CatchStopRequests(true);
    TFWRun run(View);
    return run.Start(Arguments, ProgramFirmwareSources());
}

int RefuseWindow(const TParams& Params, const std::string& Program, const std::string& Why,
                 const std::string& Instead) {
    WriteLogHead();
    LogUnknownSwitches(Params);
    WriteLog(Why);
    std::fprintf(stderr, "%s\nUsage: %s\n%s\n", Why.c_str(), CommandLineUsage(Program).c_str(),
                 Instead.c_str());
    return 1;
}

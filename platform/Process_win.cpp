#include "platform/Process.h"

#include <windows.h>

#include "platform/WideText.h"

namespace platform {

namespace {

// One argument as the C runtime's command-line parser will read it back.
std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

} // namespace

TChildProcess::~TChildProcess() {
    if (process_)
        CloseHandle(static_cast<HANDLE>(process_));
}

bool TChildProcess::Start(const std::string& Path, const std::vector<std::string>& Args,
                          bool Show) {
    if (process_ || Path.empty() || Path.find('"') != std::string::npos)
        return false;
    // The program is named twice: as the file to run, and in quotes as the
    // command line's first word, so that blanks in its path change nothing.
    std::string commandLine = "\"" + Path + "\"";
    for (const std::string& arg : Args) {
        // Appended piece by piece: GCC 12 at -O3 takes " " + a temporary for
        // an overlapping copy and fails the build with -Werror.
        commandLine += ' ';
        commandLine += QuoteArgument(arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!Show) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info{};
    std::wstring wideCommandLine = WideFromUtf8(commandLine);
    if (!CreateProcessW(WideFromUtf8(Path).c_str(), wideCommandLine.data(), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
}

bool TChildProcess::WaitForEndOrMessage(uint32_t Ms) {
    if (!process_)
        return true;
    HANDLE process = static_cast<HANDLE>(process_);
    const DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, Ms, QS_ALLINPUT);
    return r == WAIT_OBJECT_0 || Ended();
}

bool TChildProcess::Ended() {
    return !process_ || WaitForSingleObject(static_cast<HANDLE>(process_), 0) != WAIT_TIMEOUT;
}

uint32_t TChildProcess::ExitCode() {
    DWORD code = StillActive;
    if (!process_ || !GetExitCodeProcess(static_cast<HANDLE>(process_), &code))
        return StillActive;
    return code;
}

void PumpNativeMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void IgnoreBrokenPipes() {}

} // namespace platform

// The program's silent and list runs without the window's toolkit: the same
// start-up, device layer and exit codes, with its one kind of message, the
// dialog, written to standard output as a "MESSAGE: " line. The Windows build
// without Qt runs the whole program this way under Wine.
//
// FWUPDATESILENT_SPEED (a whole number, 1 by default) runs the engine's
// clock that many times faster than real time: its waits and page pauses
// shrink, and what the simulated readers do keeps its own time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/FW_ConsoleView.h"
#include "platform/ProgramFile.h"
#include "shell/FW_Params.h"
#include "shell/FW_Run.h"
#include "support/FW_Log.h"
#include "update/FW_Download.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include "platform/WideText.h"
#endif

namespace {

// The window-free view, with its messages said where a test can read them.
class TConsoleView : public TFWConsoleView {
public:
    void ShowInformation(const std::string& Text, std::function<void(int)>) override { Say(Text); }
    void ShowError(const std::string& Text, std::function<void(int)>) override { Say(Text); }

private:
    static void Say(const std::string& Text) {
        std::printf("MESSAGE: %s\n", Text.c_str());
        std::fflush(stdout);
    }
};

class TFastClock : public TDownloadClock {
public:
    explicit TFastClock(uint32_t Factor) : factor_(Factor) {}
    uint32_t GetTicks() override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        return static_cast<uint32_t>(static_cast<uint64_t>(ms) * factor_ % TicksModulus);
    }
    void Sleep(uint32_t Milliseconds) override {
        std::this_thread::sleep_for(std::chrono::microseconds(Milliseconds * 1000ull / factor_));
    }
    void ProcessMessages() override {}

private:
    uint32_t factor_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

uint32_t ClockSpeed() {
    const char* text = std::getenv("FWUPDATESILENT_SPEED");
    const unsigned long speed = text ? std::strtoul(text, nullptr, 10) : 1;
    return speed >= 1 && speed <= 1000 ? static_cast<uint32_t>(speed) : 1;
}

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(platform::Utf8FromWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = Arguments(argc, argv);
    if (!TParams(arguments).Silent) {
        std::fprintf(stderr, "Only /silent and /list run without the window.\n");
        return 64;
    }
    ProgramLog();
    SetFailureEcho(true);
    TConsoleView view;
    TFWRun run(view);
    TFastClock fast(ClockSpeed());
    if (ClockSpeed() > 1)
        run.SetClock(&fast);
    // No image is built in: one comes from the command line, the program's
    // folder or a container appended to it.
    const TFirmwareSources sources{
        platform::ProgramFolder(), platform::ProgramFilePath(), TemporaryFolder(), {}};
    return run.Start(arguments, sources);
}

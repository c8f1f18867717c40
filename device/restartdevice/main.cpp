#include <iostream>

#include "device/restartdevice/RestartDevice.h"

#ifdef _WIN32
#include "platform/WideText.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(platform::Utf8FromWide(std::wstring(argv[i])));
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
#endif
    if (args.empty())
        return 1;
    const auto devices = CreateRestartProgramDeviceSource();
    return RunRestartDevice(args, *devices, std::cout);
}

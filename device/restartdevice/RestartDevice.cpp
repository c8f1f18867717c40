#include "device/restartdevice/RestartDevice.h"

namespace {

// The pattern went into a buffer of 200 characters with its terminating 0.
constexpr size_t MaxPatternLength = 199;

} // namespace

int RunRestartDevice(const std::vector<std::string>& Args, TDeviceSource& Devices,
                     std::ostream& Out) {
    if (Args.empty())
        return 1;
    const std::string vendor = Args.size() >= 2 ? Args[1] : "3A5C";
    const std::string pattern =
        ("USB\\VID_" + vendor + "&PID_" + Args[0]).substr(0, MaxPatternLength);
    std::unique_ptr<TDeviceList> list = Devices.PresentDevices();
    if (!list)
        return 2;
    for (int index = 0; list->Exists(index); ++index) {
        std::string id;
        // Device IDs come in upper case and the caller passes upper-case
        // digits; the text is compared as it is.
        if (!list->InstanceID(index, id) || id.find(pattern) == std::string::npos)
            continue;
        Out << "Restarting " << id << " ..." << std::endl;
        Out << (list->Restart(index) ? "Success" : "Fail") << std::endl;
    }
    return 0;
}

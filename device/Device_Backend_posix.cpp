#include "device/CCID_Enabler.h"
#include "device/Device_Linux.h"
#include "device/Device_Source.h"

std::unique_ptr<TDeviceSource> CreatePresentDeviceSource() {
    return CreateSysfsDeviceSource(LinuxDeviceConfigFromEnvironment());
}

std::unique_ptr<TDeviceSource> CreateRestartProgramDeviceSource() {
    return CreateSysfsDeviceSource(LinuxDeviceConfigFromEnvironment());
}

TEnablerBackend CreateEnablerBackend() {
    return CreateLinuxEnablerBackend(LinuxDeviceConfigFromEnvironment());
}

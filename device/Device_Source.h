#pragma once
#include <memory>
#include <string>

// One snapshot of the devices present on the machine, walked by index as the
// device manager numbers them. The snapshot is released with the object.
class TDeviceList {
public:
    virtual ~TDeviceList() = default;

    // False once Index is past the last device: the walk ends there.
    virtual bool Exists(int Index) = 0;
    // The device's instance ID ("USB\VID_3A5C&PID_5720&MI_00\..."); false
    // when it cannot be read.
    virtual bool InstanceID(int Index, std::string& ID) = 0;
    // The name of the driver service that runs the device.
    virtual bool ServiceName(int Index, std::string& Name) = 0;
    // The first of the device's hardware IDs ("USB\VID_3A5C&PID_5720&REV_0123").
    virtual bool HardwareID(int Index, std::string& ID) = 0;
    // Where the device sits on the USB: on Linux its sysfs name, the bus
    // and port path ("1-1.2"); on Windows its location path
    // ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"). False when unknown.
    virtual bool LocationPath(int Index, std::string& Path) = 0;
    // Stops and starts the device so that its driver loads its settings anew;
    // false when that failed or the machine must be restarted for it.
    virtual bool Restart(int Index) = 0;
};

// Where snapshots of the present devices come from.
class TDeviceSource {
public:
    virtual ~TDeviceSource() = default;

    // False when the system lacks what reading device IDs needs; every
    // question then has the answer False.
    virtual bool Available() const = 0;
    // A fresh snapshot, or nullptr when none can be taken or its details
    // cannot be read.
    virtual std::unique_ptr<TDeviceList> PresentDevices() = 0;
};

// The present-device source of the system the program runs on.
std::unique_ptr<TDeviceSource> CreatePresentDeviceSource();
// The same for the restart program, which reads device IDs as UTF-16 on
// Windows.
std::unique_ptr<TDeviceSource> CreateRestartProgramDeviceSource();

#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SimScenario.h"

// The simulated readers' USB devices as Windows' device manager lists them,
// and the state that the simulated SetupAPI (setupapi.dll) and the simulated
// smart card service (winscard.dll) share. They are separate libraries, and a
// restart may come from another process (the restart program): the shared
// state lives where every process of a Wine prefix reaches it, in the
// registry, below HKLM\Software\ReaderSim\<session>, one key per device
// with the values "Restarts" (the restarts so far), "RestartedAt" (the
// system's tick count at the last one, the same in every process) and
// "EscapeLoaded" (1 when the driver last started with "EscapeCommandEnable"
// set to 1).
namespace readersim {

// One device node: the reader's USB device, or one interface of a
// composite device.
struct TUsbNode {
    size_t Device = 0;  // the reader's place in the scenario
    int Interface = -1; // -1: the USB device itself
    std::string InstanceID;
    std::vector<std::string> HardwareIDs; // the most specific first
    std::string Service;
    std::string Location;
    bool Ccid = false; // the node the smart card driver serves
};

// The nodes of every reader with a product ID, in the order the device
// manager lists them (a composite device before its interfaces). A reader
// without a serial number gets an instance name made of its place; a second
// reader with the same IDs and serial number adds nothing.
std::vector<TUsbNode> UsbNodes(const TScenario& Scenario);

// The driver services the nodes run on.
extern const char* const kGenericCcidService; // Windows' generic CCID driver
extern const char* const kMakerService;
extern const char* const kCompositeParentService;
extern const char* const kHidService; // a composite device's other interface

// A scenario file's identity: its path, size and time of last change. Every
// process that loads the same file shares the state kept under it.
std::string UsbSession(const std::string& ScenarioPath);

// The registry's side, on Windows only (elsewhere nothing is kept and every
// answer is 0 or false).
//
// Creates the nodes' keys below HKLM\SYSTEM\CurrentControlSet\Enum as
// Windows has them (each with "Device Parameters"), replacing every earlier
// key of the same IDs, the first time a session is met; later processes of
// the session leave them as they are.
bool PrepareUsbRegistry(const TScenario& Scenario, const std::string& Session);
uint32_t UsbRestarts(const std::string& Session, size_t Device);
// How many ms ago the device was last restarted; 0 when it never was.
uint64_t UsbRestartAge(const std::string& Session, size_t Device);
bool UsbEscapeLoaded(const std::string& Session, size_t Device);
// The driver of Node's device started again: counts the restart and notes
// whether the driver found "EscapeCommandEnable" set to 1 where it reads it.
void RecordUsbRestart(const std::string& Session, const std::vector<TUsbNode>& Nodes,
                      const TUsbNode& Node);

} // namespace readersim

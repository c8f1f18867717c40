#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "device/Device_Source.h"

// The restart program: RestartDevice product-ID [vendor-ID]. Restarts every
// present device whose instance ID contains "USB\VID_" + vendor-ID + "&PID_"
// + product-ID (vendor-ID "3A5C" when missing), taking both texts as they
// are. Writes "Restarting <ID> ..." and then "Success" or "Fail" for each.
// Returns the exit code: 0 after the walk, 1 without a product ID, 2 when the
// device set is not usable.
int RunRestartDevice(const std::vector<std::string>& Args, TDeviceSource& Devices,
                     std::ostream& Out);

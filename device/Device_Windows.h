#pragma once
#include <memory>
#include <string>
#include <windows.h>

#include "device/Device_Settings.h"

// The registry as the driver-settings store: every key is taken below Root,
// after Prefix (the program itself uses HKEY_LOCAL_MACHINE and no prefix).
std::unique_ptr<TDriverSettings> CreateRegistrySettings(HKEY Root, const std::string& Prefix = "");

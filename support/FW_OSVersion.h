#pragma once
#include <cstdint>
#include <string>

#include "platform/OSInfo.h"

// Windows' readings are taken by platform/; the rules that turn them into a
// description are kept here, apart from the reading, so that every version
// can be checked on any machine.
using platform::TUnixSystemReadings;
using platform::TWinVersionCall;
using platform::TWinVersionReadings;

// The description of a Windows version, "" when the version is not one of
// those the rules know (Windows 10 and later among them).
std::string DescribeWindowsVersion(const TWinVersionReadings& readings);

// The edition name of a GetProductInfo type, "" when the type has none.
const char* ProductInfoEditionName(uint32_t type);

// The description of a system other than Windows: os-release's PRETTY_NAME,
// then the kernel's name, release and machine.
std::string DescribeUnixSystem(const TUnixSystemReadings& readings);

// The running system's description, detected once on first use.
const std::string& OSDescription();

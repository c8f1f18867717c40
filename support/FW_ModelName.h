#pragma once
#include <cstdint>
#include <string>

// The model name of a reader or image by its USB IDs; "Veyra" for any
// combination the table does not know.
void GetModelName(uint16_t VendorID, uint16_t ProductID, std::string& Name);

// A reader's firmware, driver or boot loader version as the program writes
// it: "V", major, ".", minor, both decimal.
std::string DeviceVersion(int Major, int Minor);

#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Reading and editing the Info.plist files of pcsc-lite's driver bundles.
// Only what the device layer needs is understood: the string and
// string-array values of the keys of the top dictionary. Comments,
// processing instructions and the document type are skipped, so a key that
// is only mentioned in a comment is never taken for the real one.

// Bit of libccid's ifdDriverOptions that lets the vendor escape through.
constexpr uint32_t CcidExchangeAuthorized = 0x0001;

// The string values of a top-level key: one for a string, each element for
// an array of strings. False when the text is not a plist this reader
// understands or the key is missing.
bool ReadPlistStrings(const std::string& Text, const std::string& Key,
                      std::vector<std::string>& Values);

// The USB vendor and product ID pairs that a bundle lists (ifdVendorID and
// ifdProductID, matched by position).
std::vector<std::pair<uint16_t, uint16_t>> PlistListedDevices(const std::string& Text);

// libccid's ifdDriverOptions as a number (the driver reads it as hexadecimal);
// 0 when the key is missing, as for the driver. False when the text cannot be
// understood.
bool ReadCcidDriverOptions(const std::string& Text, uint32_t& Options);

// Sets or clears Bits in ifdDriverOptions, keeping every other byte of the
// text as it is and the value's own notation (prefix, width, letter case); a
// missing key is added at the end of the top dictionary. Changed tells
// whether the text changed. False, with Text unchanged, when the text cannot
// be understood.
bool SetCcidDriverOptions(std::string& Text, uint32_t Bits, bool On, bool& Changed);

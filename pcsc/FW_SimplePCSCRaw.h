#pragma once
#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// Windows' device I/O control code layout.
uint32_t CtlCode(uint32_t DeviceType, uint32_t Function, uint32_t Access, uint32_t Method);
// A smart card driver's control code; 3500 is the CCID vendor escape.
uint32_t SCardCtlCode(uint32_t Function);

// Only 0-9 and A-F (either case) count; an odd count gets a leading "0".
TBytes HexToBytes(const std::string& Hex);
uint8_t HexDigitValue(char C);
std::string BytesToString(const TBytes& Bytes);
TBytes ConcatBytes(const TBytes& A, const TBytes& B);
TBytes CopyBytes(const TBytes& Source, int Start, int Count);
TBytes FillBytes(int Count, uint8_t Value);
// A PC/SC multi-string (names each ended by a 0, the whole by two 0s) into a
// list; false, with the list empty, when the buffer is not properly ended.
bool MultiStringToList(const char* Buffer, int Length, std::vector<std::string>* List);

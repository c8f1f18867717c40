#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4), for naming an image by its bytes in the report: the
// same file on every machine gives the same name, whatever its path.
std::array<uint8_t, 32> Sha256(const uint8_t* Data, size_t Size);
// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256Hex(const uint8_t* Data, size_t Size);

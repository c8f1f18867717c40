#pragma once
// The container that carries an image appended to the program's own file:
// 16 zero bytes, a 16-byte marker on a multiple of 16, a header (record type
// and 24-bit image length), for type 1 an information record (escape mode and
// a display name of up to 31 bytes), then the image.
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

constexpr int ContainerMarkerSize = 16;
using TContainerMarker = std::array<uint8_t, ContainerMarkerSize>;

// The 16 bytes that announce an appended container. Kept as two tables so
// that the marker itself never stands in the program's own bytes, where the
// search would find it.
TContainerMarker BuildContainerMarker();

// Searches an open executable for the container: markers are looked for at
// every multiple of 16 up to 16 x ((size - 61440) div 16), in order. On
// success the file stands at the first byte of the image; Length, Name and
// Mode come from the container. LaterContainers, when given, counts the
// markers after the one found on the positions the search looks at:
// containers appended after it, which the search never reaches.
bool LocateAttachedFirmware(std::FILE* Executable, uint32_t& Length, std::string& Name,
                            uint8_t& Mode, int* LaterContainers = nullptr);
// The same search over an executable's bytes in memory: on success Offset is
// the position of the image's first byte.
bool LocateAttachedFirmware(std::span<const uint8_t> Executable, uint64_t& Offset, uint32_t& Length,
                            std::string& Name, uint8_t& Mode);

// Reads the image of the container in Executable into the new file Output
// (which is created or emptied). False when there is no container, its
// image runs past the end of the file, or anything cannot be read or written.
bool ExtractAttachedFirmware(const std::string& Executable, const std::string& Output,
                             std::string& Name, uint8_t& Mode, int* LaterContainers = nullptr);

// Whether a marker stands on any position the search looks at: the file
// carries a container already, usable or not.
bool CarriesContainer(const std::string& Executable);

// Appends a container to an executable: the marker on a multiple of 16 after
// 16 zero bytes, then the header, the information record for type 1, and the
// image. False when the file cannot be written, or when it carries a
// container already: the search stops at the first one, so a second would
// never be used.
bool AppendContainer(const std::string& Executable, const std::vector<uint8_t>& Image,
                     uint8_t RecordType, uint8_t EscapeMode, const std::string& DisplayName);

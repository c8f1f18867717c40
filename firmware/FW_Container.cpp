#include "firmware/FW_Container.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "firmware/FW_Firmware.h"
#include "platform/Utf8Path.h"

namespace {

using platform::TFile;

bool Seek(std::FILE* f, int64_t pos, int whence = SEEK_SET) {
#ifdef _WIN32
    return _fseeki64(f, pos, whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(pos), whence) == 0;
#endif
}

int64_t Tell(std::FILE* f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<int64_t>(ftello(f));
#endif
}

// Reads the file through a large buffer while the search asks for small
// pieces at rising positions.
class TBufferedReader {
public:
    explicit TBufferedReader(std::FILE* f) : file_(f), buffer_(BufferSize) {}

    // The Count bytes at Pos, or nullptr when the file ends before them or
    // cannot be read.
    const uint8_t* At(int64_t Pos, size_t Count) {
        if (Pos < start_ ||
            Pos + static_cast<int64_t>(Count) > start_ + static_cast<int64_t>(filled_)) {
            if (!Seek(file_, Pos))
                return nullptr;
            start_ = Pos;
            filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            if (filled_ < Count)
                return nullptr;
        }
        return buffer_.data() + (Pos - start_);
    }

private:
    static constexpr size_t BufferSize = 1 << 20;
    std::FILE* file_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;
    size_t filled_ = 0;
};

bool CopyBytes(std::FILE* from, std::FILE* to, uint32_t count) {
    std::vector<uint8_t> buffer(64 * 1024);
    while (count > 0) {
        const size_t chunk = std::min<size_t>(count, buffer.size());
        if (std::fread(buffer.data(), 1, chunk, from) != chunk ||
            std::fwrite(buffer.data(), 1, chunk, to) != chunk)
            return false;
        count -= static_cast<uint32_t>(chunk);
    }
    return true;
}

} // namespace

TContainerMarker BuildContainerMarker() {
    // Read as volatile, so that no optimiser folds the two tables into the
    // marker and stores that in the program.
    static const volatile uint8_t first[ContainerMarkerSize] = {0x3C, 0xA1, 0x5E, 0x90, 0x07, 0xD2,
                                                                0x6B, 0xF4, 0x19, 0x88, 0x2E, 0xC7,
                                                                0x53, 0x0A, 0xBD, 0x61};
    static const volatile uint8_t second[ContainerMarkerSize] = {0x6A, 0xF3, 0x0B, 0xC2, 0x54, 0x87,
                                                                 0x3E, 0xA1, 0x4C, 0xDD, 0x7B, 0x92,
                                                                 0x06, 0x5F, 0xE8, 0x34};
    TContainerMarker marker{};
    for (int i = 0; i < ContainerMarkerSize; ++i)
        marker[i] = first[i] ^ second[i];
    return marker;
}

namespace {

// The executable's bytes in memory, handed out as the search asks for them.
class TSpanReader {
public:
    explicit TSpanReader(std::span<const uint8_t> Bytes) : bytes_(Bytes) {}

    const uint8_t* At(int64_t Pos, size_t Count) const {
        if (Pos < 0 || static_cast<uint64_t>(Pos) > bytes_.size() ||
            Count > bytes_.size() - static_cast<size_t>(Pos))
            return nullptr;
        return bytes_.data() + Pos;
    }

private:
    std::span<const uint8_t> bytes_;
};

// The search itself, over a file or over bytes in memory alike. On success
// Image is the position of the image's first byte.
// Whether Bytes (16 of them, or none) start with the marker.
bool IsMarker(const uint8_t* Bytes, const TContainerMarker& Marker) {
    // The first byte alone rules out nearly every position, far cheaper than
    // a whole comparison at each.
    return Bytes && Bytes[0] == Marker[0] &&
           std::memcmp(Bytes, Marker.data(), ContainerMarkerSize) == 0;
}

// The markers on the positions the search looks at after First, up to its
// last one: further containers appended after the one it found.
template <class TReader> int MarkersAfter(TReader& Reader, int64_t Size, int64_t First) {
    const TContainerMarker marker = BuildContainerMarker();
    int count = 0;
    for (int64_t pos = (First / 16 + 1) * 16; pos <= (Size - FirmwareMinSize) / 16 * 16; pos += 16)
        count += IsMarker(Reader.At(pos, ContainerMarkerSize), marker) ? 1 : 0;
    return count;
}

template <class TReader>
bool FindContainer(TReader& Reader, int64_t Size, int64_t& Image, uint32_t& Length,
                   std::string& Name, uint8_t& Mode, int64_t* Marker = nullptr) {
    Length = 0;
    Name.clear();
    Mode = 255;
    const TContainerMarker marker = BuildContainerMarker();
    // Division truncates toward zero, as the container's writers count.
    const int64_t blocks = (Size - FirmwareMinSize) / 16 + 1;
    int64_t pos = 0;
    for (int64_t block = 0; block < blocks; ++block) {
        const uint8_t* bytes = Reader.At(pos, ContainerMarkerSize);
        if (!bytes)
            return false;
        if (!IsMarker(bytes, marker)) {
            pos += 16;
            continue;
        }
        if (Marker)
            *Marker = pos;
        const int64_t p = pos + ContainerMarkerSize;
        const uint8_t* header = Reader.At(p, 4);
        if (!header)
            return false;
        const uint8_t type = header[0];
        const uint32_t length = static_cast<uint32_t>(header[1] << 16 | header[2] << 8 | header[3]);
        Length = length;
        // The image must fit in the bytes after the header and the record:
        // one that runs past the end of the file is no image at all.
        const auto fits = [&](int64_t image) {
            Image = image;
            return length >= static_cast<uint32_t>(FirmwareMinSize) && length <= Size - image;
        };
        if (type == 0)
            return fits(p + 4);
        if (type == 1) {
            const uint8_t* record = Reader.At(p + 4, 36);
            if (!record)
                return false;
            Mode = record[0];
            const uint8_t* text = record + 4;
            Name.assign(reinterpret_cast<const char*>(text), std::find(text, text + 31, 0) - text);
            return fits(p + 40);
        }
        // An unknown record type: go on right after its length field.
        pos = p + 4;
    }
    return false;
}

} // namespace

bool LocateAttachedFirmware(std::FILE* Executable, uint32_t& Length, std::string& Name,
                            uint8_t& Mode, int* LaterContainers) {
    Length = 0;
    Name.clear();
    Mode = 255;
    if (!Seek(Executable, 0, SEEK_END))
        return false;
    const int64_t size = Tell(Executable);
    if (size < 0)
        return false;
    TBufferedReader reader(Executable);
    int64_t image = 0, marker = 0;
    if (!FindContainer(reader, size, image, Length, Name, Mode, &marker))
        return false;
    if (LaterContainers)
        *LaterContainers = MarkersAfter(reader, size, marker);
    return Seek(Executable, image);
}

bool LocateAttachedFirmware(std::span<const uint8_t> Executable, uint64_t& Offset, uint32_t& Length,
                            std::string& Name, uint8_t& Mode) {
    TSpanReader reader(Executable);
    int64_t image = 0;
    if (!FindContainer(reader, static_cast<int64_t>(Executable.size()), image, Length, Name, Mode))
        return false;
    Offset = static_cast<uint64_t>(image);
    return true;
}

bool ExtractAttachedFirmware(const std::string& Executable, const std::string& Output,
                             std::string& Name, uint8_t& Mode, int* LaterContainers) {
    TFile out(platform::OpenFile(Output, "wb"));
    TFile exe(platform::OpenFile(Executable, "rb"));
    uint32_t length = 0;
    if (!out || !exe || !LocateAttachedFirmware(exe.get(), length, Name, Mode, LaterContainers))
        return false;
    // A length that runs past the end of the file leaves a truncated image,
    // which is no image at all.
    const bool ok = CopyBytes(exe.get(), out.get(), length);
    return std::fclose(out.release()) == 0 && ok;
}

bool CarriesContainer(const std::string& Executable) {
    TFile file(platform::OpenFile(Executable, "rb"));
    if (!file || !Seek(file.get(), 0, SEEK_END))
        return false;
    const int64_t size = Tell(file.get());
    TBufferedReader reader(file.get());
    return size > 0 && MarkersAfter(reader, size, -ContainerMarkerSize) > 0;
}

bool AppendContainer(const std::string& Executable, const std::vector<uint8_t>& Image,
                     uint8_t RecordType, uint8_t EscapeMode, const std::string& DisplayName) {
    if (CarriesContainer(Executable))
        return false;
    TFile file(platform::OpenFile(Executable, "ab"));
    if (!file || !Seek(file.get(), 0, SEEK_END))
        return false;
    const int64_t size = Tell(file.get());
    if (size < 0 || Image.size() > 0xFFFFFF)
        return false;
    std::vector<uint8_t> tail((16 - size % 16) % 16 + 16, 0);
    const TContainerMarker marker = BuildContainerMarker();
    tail.insert(tail.end(), marker.begin(), marker.end());
    const uint32_t length = static_cast<uint32_t>(Image.size());
    tail.insert(tail.end(), {RecordType, static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    if (RecordType == 1) {
        std::vector<uint8_t> record(36, 0);
        record[0] = EscapeMode;
        std::copy_n(DisplayName.begin(), std::min<size_t>(DisplayName.size(), 31),
                    record.begin() + 4);
        tail.insert(tail.end(), record.begin(), record.end());
    }
    tail.insert(tail.end(), Image.begin(), Image.end());
    return std::fwrite(tail.data(), 1, tail.size(), file.get()) == tail.size() &&
           std::fclose(file.release()) == 0;
}

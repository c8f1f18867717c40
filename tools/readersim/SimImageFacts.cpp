#include "SimImageFacts.h"

#include <algorithm>
#include <fstream>

namespace readersim {

namespace {

// Where an image's EEPROM part begins, and the size of a record's header.
constexpr size_t kEepromStart = 57424;
constexpr size_t kRecordHeader = 11;

} // namespace

bool ReadImageFacts(const std::string& Path, TImageFacts& Facts, std::string& Error) {
    // The secure layout: "SECVALID" ends the file, and the trailer after the
    // last "EPROMVALID" holds the CMAC blocks and the version.
    std::ifstream file(Path, std::ios::binary);
    if (!file) {
        Error = Path + ": cannot be read";
        return false;
    }
    TBytes data(61569);
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(file.gcount()));
    const std::string secValid = "SECVALID";
    const std::string eepromValid = "EPROMVALID";
    auto at = [&](size_t pos, const std::string& tag) {
        return pos + tag.size() <= data.size() &&
               std::equal(tag.begin(), tag.end(), data.begin() + static_cast<std::ptrdiff_t>(pos));
    };
    if (data.size() <= 61440 || data.size() > 61568 || !at(data.size() - 8, secValid)) {
        Error = Path + ": not a firmware image of the secure layout";
        return false;
    }
    size_t tag = data.size() - eepromValid.size() + 1;
    while (tag-- > 0 && !at(tag, eepromValid)) {
    }
    const size_t t = tag + eepromValid.size();
    if (tag == static_cast<size_t>(-1) || t + 34 > data.size()) {
        Error = Path + ": the image has no trailer";
        return false;
    }
    Facts.CMACBlock1.assign(data.begin() + static_cast<std::ptrdiff_t>(t),
                            data.begin() + static_cast<std::ptrdiff_t>(t + 16));
    Facts.CMACBlock2.assign(data.begin() + static_cast<std::ptrdiff_t>(t + 16),
                            data.begin() + static_cast<std::ptrdiff_t>(t + 32));
    Facts.Version = {data[t + 33], data[t + 32]};
    // The records lie end to end from the EEPROM part's start; a length of
    // 0000 or FFFF, one shorter than a header or one that reaches past the
    // part ends them.
    Facts.Records.clear();
    const size_t eepromEnd = data.size();
    for (size_t at = kEepromStart; at + kRecordHeader <= eepromEnd;) {
        const size_t length = data[at + 8] | static_cast<size_t>(data[at + 9]) << 8;
        if (length < kRecordHeader || length == 0xFFFF || at + length > eepromEnd)
            break;
        Facts.Records.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return true;
}

} // namespace readersim

#include "SimImageFacts.h"

#include <algorithm>
#include <fstream>

namespace readersim {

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
    return true;
}

} // namespace readersim

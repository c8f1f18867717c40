/*
 * Writes a pcscd reader.conf into a folder, with one entry per listed reader and a private copy of
 * the simulator driver for each entry, named by the reader's index. The second overload loads a
 * TSimWorld from the scenario and state folder and passes its listed readers to the first. Every
 * check and copy happens before reader.conf is written, and the first failure returns false with
 * its message in Error.
 */
#include "SimReaderConf.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace readersim {

namespace {

// reader.conf's strings are quoted and its paths end at a blank.
bool Writable(const std::string& text, bool path) {
    // A name sits between quotes, so only quotes and line ends are refused in it; a path is
    // unquoted and ends at the first blank, so tabs and spaces are refused as well.
    return text.find_first_of(path ? "\"\n\r\t " : "\"\n\r") == std::string::npos;
}

} // namespace

bool WriteReaderConf(const std::vector<TListedReader>& Readers, const std::string& DriverPath,
                     const std::string& Folder, std::string& Error) {
    const std::string suffix = " 00 00";
    std::error_code ec;
    // The folder is made absolute so that each LIBPATH line names the copy wherever pcscd runs
    // from.
    const fs::path folder = fs::absolute(Folder, ec);
    const fs::path driver = fs::absolute(DriverPath, ec);
    if (ec || !Writable(folder.string(), true)) {
        Error = "the folder's path cannot be written to reader.conf: " + Folder;
        return false;
    }
    fs::create_directories(folder, ec);
    std::string text;
    for (const TListedReader& reader : Readers) {
        const size_t i = reader.Index;
        std::string name = reader.Name;
        // Only a longer name loses the suffix: "Reader 00 00" becomes "Reader", while a name that
        // is exactly " 00 00" is kept whole.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.erase(name.size() - suffix.size());
        if (!Writable(name, false)) {
            Error = "readers[" + std::to_string(i) + "]: the name cannot be written to reader.conf";
            return false;
        }
        // The copy is named by the reader's index, so index 3 gives ifd-readersim-3.so in the
        // folder.
        const fs::path copy = folder / ("ifd-readersim-" + std::to_string(i) + ".so");
        fs::copy_file(driver, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            Error = copy.string() + ": " + ec.message();
            return false;
        }
        text += "FRIENDLYNAME \"" + name + "\"\n";
        text += "DEVICENAME readersim:" + std::to_string(i) + "\n";
        text += "LIBPATH " + copy.string() + "\n";
        text += "CHANNELID " + std::to_string(i) + "\n\n";
    }
    // The file is truncated only here, after every name is checked and every copy is made, so an
    // earlier failure leaves an existing reader.conf as it was.
    std::ofstream file(folder / "reader.conf", std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    // close() flushes the text, so this check covers a failed open, write or flush.
    if (!file) {
        Error = (folder / "reader.conf").string() + ": cannot be written";
        return false;
    }
    return true;
}

bool WriteReaderConf(const TScenario& Scenario, const std::string& StateFolder,
                     const std::string& DriverPath, const std::string& Folder, std::string& Error) {
    TSimWorld world;
    if (!world.Load(Scenario, StateFolder, Error))
        return false;
    return WriteReaderConf(world.ListedReaders(), DriverPath, Folder, Error);
}

} // namespace readersim

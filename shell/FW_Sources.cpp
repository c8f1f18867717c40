/*
 * Chooses the image file for a run and logs each step of the search. It tries the command-line
 * argument as given, then the same name under the program folder, then the first valid ".bin" the
 * folder listing yields, then a container appended to the executable, and last the image built
 * into the program. The last two are written to new temporary files, and their names go into
 * TempFileName so the caller can delete them. A failed extraction removes its own temporary file
 * before the next source is tried.
 */
#include "shell/FW_Sources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "firmware/FW_Container.h"
#include "firmware/FW_Firmware.h"
#include "platform/TempFile.h"
#include "platform/Utf8Path.h"
#include "support/FW_Bytes.h"
#include "support/FW_Log.h"

namespace fs = std::filesystem;

namespace {

using platform::TFile;

bool EndsWithBin(const std::string& name) {
    if (name.size() < 4)
        return false;
    // The match ignores case, so "FW.BIN" counts, and so does a name that is ".bin" alone.
    return EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".bin");
}

bool Exists(const std::string& name) {
    std::error_code error;
    // The error_code overload makes an unreadable path count as missing instead of throwing; an
    // empty name is always false.
    return !name.empty() && fs::exists(platform::PathFromUtf8(name), error);
}

void RemoveFile(const std::string& name) {
    std::error_code error;
    // A failure to remove is ignored; the file just stays in the temporary folder.
    fs::remove(platform::PathFromUtf8(name), error);
}

// The image of an appended container in a new temporary file; "" when there
// is no usable container or anything fails.
std::string ExtractAttached(const TFirmwareSources& sources, TFirmwareChoice& choice) {
    std::string temp;
    if (!platform::CreateTempFile(sources.TempFolder, "fwu", temp))
        return {};
    std::string name;
    uint8_t mode = EscapeModeByProduct;
    int later = 0;
    // later receives how many containers follow the first one; with two appended, later is 1 and
    // the log says "(2)".
    if (!ExtractAttachedFirmware(sources.ExecutablePath, temp, name, mode, &later)) {
        RemoveFile(temp);
        return {};
    }
    // Appended twice, the program carries the older image first: say which
    // one the run takes.
    if (later > 0)
        WriteLog("More than one attached firmware found (" + std::to_string(later + 1) +
                 "), using the first one: " + (name.empty() ? std::string("(no name)") : name));
    // A refused container names nothing: its name and mode would otherwise
    // stick to the built-in image.
    choice.FirmwareName = name;
    choice.EscapeMode = mode;
    return temp;
}

std::string ExtractBuiltIn(const TFirmwareSources& sources) {
    const std::vector<uint8_t> image =
        sources.BuiltInImage ? sources.BuiltInImage() : std::vector<uint8_t>();
    std::string temp;
    if (!platform::CreateTempFile(sources.TempFolder, "fwu", temp))
        return {};
    TFile out(platform::OpenFile(temp, "wb"));
    // The file is closed through release() so the wrapper does not close it again. A missing
    // BuiltInImage yields a zero-byte file that still counts as written.
    const bool ok = out && std::fwrite(image.data(), 1, image.size(), out.get()) == image.size() &&
                    std::fclose(out.release()) == 0;
    if (!ok) {
        RemoveFile(temp);
        return {};
    }
    return temp;
}

} // namespace

TFirmwareChoice ChooseFirmwareFile(const TParams& Params, const TFirmwareSources& Sources) {
    TFirmwareChoice choice;
    const std::string& folder = Sources.ProgramFolder;
    if (!Params.FileName.empty()) {
        if (Exists(Params.FileName) && IsValidFirmwareFile(Params.FileName)) {
            choice.FileName = Params.FileName;
            choice.Source = "command line";
            return choice;
        }
        // ProgramFolder ends with a delimiter, so plain concatenation gives a path, as in folder +
        // "fw.bin".
        const std::string inFolder = folder + Params.FileName;
        if (Exists(inFolder) && IsValidFirmwareFile(inFolder)) {
            choice.FileName = inFolder;
            choice.Source = "command line";
            return choice;
        }
        // A silent run with an unusable argument returns an empty choice rather than flashing an
        // image the user did not name.
        if (Params.Silent)
            return choice;
    }

    std::error_code error;
    // An empty folder means the current directory, and folder + name then stays relative to it. An
    // iteration error ends the search quietly and moves on to the appended container.
    for (fs::directory_iterator it(platform::PathFromUtf8(folder.empty() ? "." : folder), error),
         end;
         !error && it != end; it.increment(error)) {
        const std::string name = platform::Utf8FromPath(it->path().filename());
        if (!EndsWithBin(name))
            continue;
        WriteLog("Checking FW file: " + folder + name);
        if (IsValidFirmwareFile(folder + name)) {
            WriteLog("FW file is valid");
            choice.FileName = folder + name;
            choice.Source = "folder";
            return choice;
        }
        WriteLog("File is not valid");
    }

    WriteLog("No firmware file found, using attached file.");
    if (std::string temp = ExtractAttached(Sources, choice); !temp.empty()) {
        choice.FileName = choice.TempFileName = temp;
        choice.Source = "attached";
        return choice;
    }

    WriteLog("No attached firmware file found, using internal file.");
    // When this fails too, FileName is "" while Source still says "internal".
    const std::string temp = ExtractBuiltIn(Sources);
    choice.FileName = choice.TempFileName = temp;
    choice.Source = "internal";
    return choice;
}

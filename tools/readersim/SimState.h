#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "SimDevice.h"

// A folder that keeps the simulated devices' states between processes, so
// that a device goes on where it was when the process that served it ends:
// a pcscd that is restarted because the device now shows another name, or a
// program run twice. READERSIM_STATE names it; docs/readersim.md describes
// the files.
//
// world.json holds the moment the simulated time began, on the machine's
// monotonic clock, which every process shares. device-<index>.json holds a
// device's TDeviceState but its flash, and is replaced whole (written beside,
// then renamed), so a reader never sees half a file. device-<index>.flash
// holds the flash as it is; after its first writing only the pages that
// changed are written into it, which keeps a saved page as cheap as the
// boot loader's own write.
namespace readersim {

using TSteadyTime = std::chrono::steady_clock::time_point;

class TStateFolder {
public:
    explicit TStateFolder(std::string Path) : path_(std::move(Path)) {}
    const std::string& Path() const { return path_; }

    // The moment time began for this folder: the one it holds, or Now,
    // which it then holds from here on. The first of several processes that
    // start together wins. False with a message when the folder cannot be
    // made or its file is not valid.
    bool SharedStart(TSteadyTime Now, TSteadyTime& Start, std::string& Error) const;

    // Absent: nothing was saved for the device yet.
    enum class TLoad { Absent, Loaded, Refused };
    TLoad Load(size_t Index, TDeviceState& State, std::string& Error) const;
    bool Save(size_t Index, const TDeviceState& State, std::string& Error) const;

private:
    std::string File(size_t Index, const char* Extension) const;
    bool SaveFlash(size_t Index, const TBytes& Flash, std::string& Error) const;
    std::string path_;
    // The flash as last saved, per device, to find the pages that changed.
    mutable std::map<size_t, TBytes> savedFlash_;
};

// The file format of one device's state but its flash, kept apart for tests
// and fuzzing.
std::string StateToJson(const TDeviceState& State);
bool StateFromJson(const std::string& Text, TDeviceState& State, std::string& Error);

} // namespace readersim

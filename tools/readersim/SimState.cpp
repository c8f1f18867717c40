/*
 * Saves and loads each simulated device's state in a folder, so that a later process can carry on
 * from where an earlier one left off. StateToJson and StateFromJson turn a TDeviceState into JSON
 * text and back. TStateReader checks every field and names the field that failed. Save writes the
 * device's flash to its own ".flash" file first and then its ".json" state through a temporary
 * file. SaveFlash remembers what it last wrote for each index, so it can rewrite only the pages
 * that changed. SharedStart lets every process that uses the folder agree on one start time, kept
 * in "world.json".
 */
#include "SimState.h"

#include "SimJson.h"
#include "support/FW_Bytes.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace readersim {

namespace fs = std::filesystem;

namespace {

// The inverse of TStateReader::Mode: every mode other than Update is written as "normal".
const char* ModeName(TMode mode) {
    return mode == TMode::Update ? "update" : "normal";
}

// The names match those accepted by TStateReader::Flash. Idle leaves the switch, so it, and any
// value outside the enum, gives "idle".
const char* FlashName(TDeviceState::TFlash state) {
    switch (state) {
    case TDeviceState::TFlash::Started:
        return "started";
    case TDeviceState::TFlash::CmacAccepted:
        return "cmac_accepted";
    case TDeviceState::TFlash::Idle:
        break;
    }
    return "idle";
}

// The saved state's kinds of values, each read with the place it is at.
class TStateReader : public TJsonReader {
public:
    // Only unsigned JSON integers pass, so negative or fractional values are refused rather than
    // converted.
    bool Number(const json& v, const std::string& where, uint64_t& out) {
        if (!v.is_number_unsigned())
            return Fail(where, "expected a whole number");
        out = v.get<uint64_t>();
        return true;
    }
    bool Word(const json& v, const std::string& where, uint32_t& out) {
        uint64_t n = 0;
        if (!Number(v, where, n))
            return false;
        // For example, 4294967296 is read as a whole number but refused here.
        if (n > UINT32_MAX)
            return Fail(where, "beyond 32 bits");
        out = static_cast<uint32_t>(n);
        return true;
    }
    bool Bytes(const json& v, const std::string& where, TBytes& out) {
        if (!v.is_string() || !ParseHex(v.get<std::string>(), out))
            return Fail(where, "expected hexadecimal bytes");
        return true;
    }
    bool Mode(const json& v, const std::string& where, TMode& out) {
        const std::string text = v.is_string() ? v.get<std::string>() : "";
        if (text != "normal" && text != "update")
            return Fail(where, "expected \"normal\" or \"update\"");
        out = text == "update" ? TMode::Update : TMode::Normal;
        return true;
    }
    // For example, [2, 10] gives {2, 10}, while [2, 256], [2] or "2.10" are refused. The bounds
    // keep each part within a byte.
    bool Version(const json& v, const std::string& where, TVersion& out) {
        uint64_t major = 0, minor = 0;
        if (!v.is_array() || v.size() != 2 || !Number(v[0], where, major) ||
            !Number(v[1], where, minor) || major > 255 || minor > 255)
            return Fail(where, "expected [major, minor], each 0 to 255");
        out = {static_cast<int>(major), static_cast<int>(minor)};
        return true;
    }
    // "to" must be present; "at" may be null, which leaves the transit without a time, matching
    // what StateToJson writes.
    bool Transit(const json& v, const std::string& where, TDeviceState::TTransit& out) {
        if (!v.is_object())
            return Fail(where, "expected an object or null");
        TJsonFields<TStateReader> f(*this, v, where, TJsonFields<TStateReader>::TMissing::AtField);
        return f.Required("to", &TStateReader::Mode, out.To) &&
               f.Nullable("at", &TStateReader::Number, out.At);
    }
    bool Flash(const json& v, const std::string& where, TDeviceState::TFlash& out) {
        std::string flash;
        if (!String(v, where, flash))
            return false;
        if (flash == "idle")
            out = TDeviceState::TFlash::Idle;
        else if (flash == "started")
            out = TDeviceState::TFlash::Started;
        else if (flash == "cmac_accepted")
            out = TDeviceState::TFlash::CmacAccepted;
        else
            return Fail(where, "expected \"idle\", \"started\" or \"cmac_accepted\"");
        return true;
    }
    // Reads the string written by StateToJson, one character per page. For example, "101" gives
    // {true, false, true}, and an empty string gives no pages.
    bool Pages(const json& v, const std::string& where, std::vector<bool>& out) {
        std::string pages;
        if (!String(v, where, pages))
            return false;
        out.clear();
        for (char c : pages) {
            if (c != '0' && c != '1')
                return Fail(where, "expected a string of 0 and 1");
            out.push_back(c == '1');
        }
        return true;
    }
    // An array whose elements are all reported at the array's place.
    template <class T, class TRead>
    bool Array(const json& v, const std::string& where, TRead Read, std::vector<T>& out) {
        if (!v.is_array())
            return Fail(where, "expected an array");
        out.clear();
        for (const json& element : v) {
            T item{};
            if (!(this->*Read)(element, where, item))
                return false;
            out.push_back(std::move(item));
        }
        return true;
    }
    // Like Array over Word, but with its own message for counts that do not fit in 32 bits.
    bool Counts(const json& v, const std::string& where, std::vector<uint32_t>& out) {
        if (!v.is_array())
            return Fail(where, "expected an array");
        out.clear();
        for (const json& element : v) {
            uint64_t n = 0;
            if (!Number(element, where, n))
                return false;
            if (n > UINT32_MAX)
                return Fail(where, "a count beyond 32 bits");
            out.push_back(static_cast<uint32_t>(n));
        }
        return true;
    }
    bool Records(const json& v, const std::string& where, std::vector<TBytes>& out) {
        return Array(v, where, &TStateReader::Bytes, out);
    }
    // Reads the [at_ms, down_ms] pairs that StateToJson writes under "service_stops".
    bool Stop(const json& v, const std::string& where, TRestart& out) {
        if (!v.is_array() || v.size() != 2 || !Number(v[0], where, out.AtMs) ||
            !Number(v[1], where, out.DownMs))
            return Fail(where, "expected [at_ms, down_ms]");
        return true;
    }
    bool Stops(const json& v, const std::string& where, std::vector<TRestart>& out) {
        return Array(v, where, &TStateReader::Stop, out);
    }
    bool Signal(const json& v, const std::string& where, TDeviceState::TSignal& out) {
        if (!v.is_array() || v.size() != 2 || !String(v[0], where, out.Name) ||
            !Number(v[1], where, out.AtMs))
            return Fail(where, "expected [name, at_ms]");
        return true;
    }
    bool Signals(const json& v, const std::string& where, std::vector<TDeviceState::TSignal>& out) {
        return Array(v, where, &TStateReader::Signal, out);
    }
};

// The fields are chained with &&, so reading stops at the first failure and the reader keeps that
// failure's message. Only "signals" may be absent, in which case s.Signals keeps its default.
bool ReadState(const json& root, TDeviceState& s, std::string& error) {
    if (!root.is_object()) {
        error = "expected an object";
        return false;
    }
    TStateReader r;
    using TFields = TJsonFields<TStateReader>;
    TFields f(r, root, "", TFields::TMissing::AtField);
    f.Required("mode", &TStateReader::Mode, s.Mode) &&
        f.Required("attached", &TStateReader::Bool, s.Attached) &&
        f.Required("session", &TStateReader::Number, s.Session) &&
        f.Required("visible_since", &TStateReader::Number, s.VisibleSince) &&
        f.Required("rule_matches", &TStateReader::Counts, s.RuleMatches) &&
        f.RequiredNullable("transit", &TStateReader::Transit, s.Transit) &&
        f.Required("face_since", &TStateReader::Number, s.FaceSince) &&
        f.Required("flashed", &TStateReader::Bool, s.Flashed) &&
        f.Required("normal_name", &TStateReader::String, s.NormalName) &&
        f.Required("firmware", &TStateReader::Version, s.Firmware) &&
        f.Required("driver_firmware", &TStateReader::Version, s.DriverFirmware) &&
        f.RequiredNullable("ifd_version", &TStateReader::Word, s.IfdVersion) &&
        f.Required("flash_state", &TStateReader::Flash, s.FlashState) &&
        f.Required("pages_written", &TStateReader::Pages, s.PageWritten) &&
        f.Required("records", &TStateReader::Records, s.Records) &&
        f.Required("service_stops", &TStateReader::Stops, s.ServiceStops) &&
        f.Optional("signals", &TStateReader::Signals, s.Signals);
    // An empty message means that every field in the chain was read.
    error = r.Error();
    return error.empty();
}

// A name no other writer uses at the same time: this process, and a count
// within it.
std::string TempName(const std::string& path) {
    // Atomic, so threads within one process never take the same number.
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    return path + "." + std::to_string(pid) + "." + std::to_string(counter++) + ".tmp";
}

// The stream is checked after close, so a failed open, write or flush all give false.
bool WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// False only when the file cannot be opened or a read error occurs; an empty file gives empty text
// and true.
bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream all;
    all << file.rdbuf();
    text = all.str();
    return !file.bad();
}

} // namespace

// The keys mirror those read by ReadState. The flash bytes are not part of the JSON; Save writes
// them to their own file.
std::string StateToJson(const TDeviceState& s) {
    json root;
    root["mode"] = ModeName(s.Mode);
    root["attached"] = s.Attached;
    root["session"] = s.Session;
    root["visible_since"] = s.VisibleSince;
    root["rule_matches"] = s.RuleMatches;
    if (s.Transit) {
        root["transit"] = {{"to", ModeName(s.Transit->To)}};
        // The key is always present: an unset time is written as null, which TStateReader::Transit
        // accepts.
        root["transit"]["at"] = s.Transit->At ? json(*s.Transit->At) : json(nullptr);
    } else {
        root["transit"] = nullptr;
    }
    root["face_since"] = s.FaceSince;
    root["flashed"] = s.Flashed;
    root["normal_name"] = s.NormalName;
    root["firmware"] = {s.Firmware.Major, s.Firmware.Minor};
    root["driver_firmware"] = {s.DriverFirmware.Major, s.DriverFirmware.Minor};
    root["ifd_version"] = s.IfdVersion ? json(*s.IfdVersion) : json(nullptr);
    root["flash_state"] = FlashName(s.FlashState);
    std::string pages;
    for (bool written : s.PageWritten)
        pages += written ? '1' : '0';
    root["pages_written"] = pages;
    root["records"] = json::array();
    for (const TBytes& record : s.Records)
        root["records"].push_back(BytesHex(record, 0));
    root["service_stops"] = json::array();
    for (const TRestart& stop : s.ServiceStops)
        root["service_stops"].push_back({stop.AtMs, stop.DownMs});
    root["signals"] = json::array();
    for (const TDeviceState::TSignal& signal : s.Signals)
        root["signals"].push_back({signal.Name, signal.AtMs});
    // Names are the scenario's and may hold any text; a state file must be
    // written whatever they hold.
    return root.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Parsing without exceptions turns bad text into a discarded value. State is assigned only after
// every field was read, so a failure leaves it unchanged.
bool StateFromJson(const std::string& Text, TDeviceState& State, std::string& Error) {
    const json root = json::parse(Text, nullptr, false);
    if (root.is_discarded()) {
        Error = "not valid JSON";
        return false;
    }
    TDeviceState state;
    if (!ReadState(root, state, Error))
        return false;
    State = std::move(state);
    return true;
}

// For example, Index 3 with ".json" gives <folder>/device-3.json.
std::string TStateFolder::File(size_t Index, const char* Extension) const {
    return (fs::path(path_) / ("device-" + std::to_string(Index) + Extension)).string();
}

// Start is whatever "world.json" holds, which may be another process's Now rather than this one's.
// The time is stored as nanoseconds since the steady clock's epoch.
bool TStateFolder::SharedStart(TSteadyTime Now, TSteadyTime& Start, std::string& Error) const {
    std::error_code ec;
    fs::create_directories(path_, ec);
    const std::string file = (fs::path(path_) / "world.json").string();
    if (!fs::exists(file, ec)) {
        // Written whole beside, then linked into place: of several
        // processes that start at once, one link succeeds and the others
        // read what it holds.
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Now.time_since_epoch()).count();
        const std::string temp = TempName(file);
        if (!WriteWhole(temp, json{{"start_ns", ns}}.dump() + "\n")) {
            Error = temp + ": cannot be written";
            return false;
        }
        // The link fails when another process linked its file first; that error is ignored, and
        // the file is read below whichever process wrote it.
        fs::create_hard_link(temp, file, ec);
        fs::remove(temp, ec);
    }
    std::string text;
    if (!ReadWhole(file, text)) {
        Error = file + ": cannot be read";
        return false;
    }
    const json root = json::parse(text, nullptr, false);
    const auto it = root.is_object() ? root.find("start_ns") : root.end();
    // A file that is not JSON, or that lacks an integer start_ns, is reported under the same
    // message.
    if (it == root.end() || !it->is_number_integer()) {
        Error = file + ": start_ns: expected a whole number";
        return false;
    }
    Start = TSteadyTime(std::chrono::duration_cast<TSteadyTime::duration>(
        std::chrono::nanoseconds(it->get<int64_t>())));
    return true;
}

// Absent means there is no state file. Refused covers a state file or a flash file that cannot be
// read (a missing flash file included) and a state that fails its checks.
TStateFolder::TLoad TStateFolder::Load(size_t Index, TDeviceState& State,
                                       std::string& Error) const {
    const std::string file = File(Index, ".json");
    const std::string flashFile = File(Index, ".flash");
    std::error_code ec;
    if (!fs::exists(file, ec))
        return TLoad::Absent;
    std::string text, flash;
    if (!ReadWhole(file, text) || !ReadWhole(flashFile, flash)) {
        Error = file + " or its flash: cannot be read";
        return TLoad::Refused;
    }
    if (!StateFromJson(text, State, Error)) {
        Error = file + ": " + Error;
        return TLoad::Refused;
    }
    // The flash file is taken byte for byte as the device's flash.
    State.Flash.assign(flash.begin(), flash.end());
    return TLoad::Loaded;
}

// Pages are written in place: nothing reads the flash while the device's
// process runs, only the process that serves it next.
bool TStateFolder::SaveFlash(size_t Index, const TBytes& Flash, std::string& Error) const {
    const std::string file = File(Index, ".flash");
    const auto saved = savedFlash_.find(Index);
    // Writing in place is only tried when this object remembers a copy of the flash for this index
    // of the same size. Otherwise the whole file is written below.
    if (saved != savedFlash_.end() && saved->second.size() == Flash.size()) {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        constexpr size_t page = TSimDevice::kPageSize;
        // Goes a page at a time; the last chunk may be short. For example, with pages of P bytes
        // and a flash of 2.5P, the chunks start at 0, P and 2P, and the last is 0.5P long.
        for (size_t at = 0; out && at < Flash.size(); at += page) {
            const size_t n = std::min(page, Flash.size() - at);
            // Pages equal to the remembered copy are not written at all.
            if (std::equal(Flash.begin() + at, Flash.begin() + at + n, saved->second.begin() + at))
                continue;
            out.seekp(static_cast<std::streamoff>(at));
            out.write(reinterpret_cast<const char*>(Flash.data() + at),
                      static_cast<std::streamsize>(n));
        }
        out.close();
        // If opening or any write failed, the code falls through to rewriting the whole file. The
        // remembered copy is only replaced once the writes succeeded.
        if (out) {
            saved->second = Flash;
            return true;
        }
    }
    // The whole flash goes to a temporary file that is then renamed over the flash file, so the
    // file is replaced in one step.
    const std::string temp = TempName(file);
    std::error_code ec;
    if (!WriteWhole(temp, std::string(Flash.begin(), Flash.end())) ||
        (fs::rename(temp, file, ec), ec)) {
        fs::remove(temp, ec);
        // Forgetting the copy makes the next save rewrite the whole file instead of trusting one
        // that may not match.
        savedFlash_.erase(Index);
        Error = file + ": cannot be written";
        return false;
    }
    savedFlash_[Index] = Flash;
    return true;
}

bool TStateFolder::Save(size_t Index, const TDeviceState& State, std::string& Error) const {
    std::error_code ec;
    // Directories are only made when no flash was remembered for this index, that is before this
    // object's first successful save of it.
    if (savedFlash_.find(Index) == savedFlash_.end())
        fs::create_directories(path_, ec);
    // The flash first: a state file is never read without the flash it
    // speaks of.
    if (!SaveFlash(Index, State.Flash, Error))
        return false;
    const std::string file = File(Index, ".json");
    // Writing beside the file and renaming it over the old one means a reader finds either the old
    // state or the new one, whole.
    const std::string temp = TempName(file);
    if (!WriteWhole(temp, StateToJson(State))) {
        fs::remove(temp, ec);
        Error = temp + ": cannot be written";
        return false;
    }
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        Error = file + ": cannot be replaced";
        return false;
    }
    return true;
}

} // namespace readersim

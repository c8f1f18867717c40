// The saved state of simulated devices: its file format, the folder that
// holds it across processes, and a reader.conf written from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimReaderConf.h"
#include "SimScenario.h"
#include "SimState.h"
#include "tests/common/TempDir.h"

using namespace readersim;

namespace {

// Uses EXPECT rather than ASSERT, so a scenario that fails to parse is reported but the test goes
// on with whatever parsed, often an empty device list.
TScenario Scenario(const std::string& json) {
    TScenario s;
    std::string error;
    EXPECT_TRUE(ParseScenario(json, s, error)) << error;
    return s;
}

// A device in the middle of an update: every field away from its default.
TDeviceState Busy() {
    TDeviceState s;
    s.Mode = TMode::Update;
    s.Attached = true;
    s.Session = 3;
    s.VisibleSince = 1500;
    s.RuleMatches = {2, 0};
    s.Transit = TDeviceState::TTransit{TMode::Normal, 9000};
    s.FaceSince = 1500;
    s.Flashed = true;
    s.NormalName = "KVX Veyra \"5100\" 00 00";
    s.Firmware = {2, 10};
    s.DriverFirmware = {2, 9};
    s.IfdVersion = 0x02100000;
    s.FlashState = TDeviceState::TFlash::CmacAccepted;
    // The flash is 448 pages of 128 bytes (57344 bytes) erased to 0xFF, with one written flag per
    // page, so only page 3 is marked as written.
    s.Flash.assign(448 * 128, 0xFF);
    s.PageWritten.assign(448, false);
    s.PageWritten[3] = true;
    s.Records = {{0x01, 0x02}, {}};
    s.ServiceStops = {{1200, 1500}};
    return s;
}

TEST(ReaderSimState, FileFormatKeepsEveryField) {
    const TDeviceState busy = Busy();
    // The text is compared again after the round trip, so any field that the format drops or
    // changes makes the two serialisations differ.
    const std::string text = StateToJson(busy);
    TDeviceState back;
    std::string error;
    ASSERT_TRUE(StateFromJson(text, back, error)) << error;
    EXPECT_EQ(StateToJson(back), text);
    EXPECT_EQ(back.Mode, TMode::Update);
    ASSERT_TRUE(back.Transit && back.Transit->At);
    EXPECT_EQ(*back.Transit->At, 9000u);
    EXPECT_EQ(back.NormalName, busy.NormalName);
    EXPECT_EQ(back.IfdVersion, busy.IfdVersion);
    EXPECT_EQ(back.PageWritten, busy.PageWritten);
    EXPECT_EQ(back.Records, busy.Records);
    ASSERT_EQ(back.ServiceStops.size(), 1u);
    EXPECT_EQ(back.ServiceStops[0].AtMs, 1200u);
    EXPECT_EQ(back.ServiceStops[0].DownMs, 1500u);
    EXPECT_EQ(back.FlashState, TDeviceState::TFlash::CmacAccepted);

    // A change of mode that never ends keeps no time.
    TDeviceState endless = busy;
    // The transit stays present but without an end time; the format has to tell this apart from
    // having no transit at all.
    endless.Transit->At.reset();
    ASSERT_TRUE(StateFromJson(StateToJson(endless), back, error)) << error;
    ASSERT_TRUE(back.Transit);
    EXPECT_FALSE(back.Transit->At);
}

TEST(ReaderSimState, RefusesWhatIsNotAStateNamingTheKey) {
    // Every case below is made from this valid serialisation, so each one breaks exactly one key.
    const std::string good = StateToJson(Busy());
    // Replaces the first occurrence of From in the good state.
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        // If the format's spelling changes, the snippet is no longer found; this is reported here
        // and the case then runs on unchanged valid text, which fails the parse check below.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Each case pairs bad input with a fragment the error must contain, usually the key name; for
    // example, 4294967296 is one past the largest uint32 and 256 does not fit a firmware byte.
    const struct {
        std::string Text;
        const char* Error;
    } cases[] = {
        {"{", "not valid JSON"},
        {"[]", "expected an object"},
        {edit("\"mode\":\"update\"", "\"mode\":\"sideways\""), "mode:"},
        {edit("\"mode\":\"update\",", ""), "mode: missing"},
        {edit("\"session\":3", "\"session\":-3"), "session:"},
        {edit("\"rule_matches\":[2,0]", "\"rule_matches\":[4294967296]"), "rule_matches:"},
        {edit("{\"at\":9000,\"to\":\"normal\"}", "{\"at\":9000}"), "transit.to: missing"},
        {edit("\"firmware\":[2,10]", "\"firmware\":[2,256]"), "firmware:"},
        {edit("\"flash_state\":\"cmac_accepted\"", "\"flash_state\":\"done\""), "flash_state:"},
        {edit("\"pages_written\":\"000", "\"pages_written\":\"0x0"), "pages_written:"},
        {edit("\"0102\"", "\"01 0\""), "records:"},
        {edit("[[1200,1500]]", "[[1200]]"), "service_stops:"},
    };
    for (const auto& c : cases) {
        TDeviceState state;
        std::string error;
        EXPECT_FALSE(StateFromJson(c.Text, state, error)) << c.Text;
        // A substring match keeps the test independent of the wording after the key.
        EXPECT_NE(error.find(c.Error), std::string::npos) << error << " for " << c.Text;
    }
}

TEST(ReaderSimState, DeviceTakesOnlyAStateThatFitsIt) {
    const TScenario s = Scenario(R"({"readers": [{"name": "Plain 00 00"}]})");
    TSimDevice device(s.Devices[0]);
    TDeviceState state = device.State();
    std::string error;

    TDeviceState update = state;
    update.Mode = TMode::Update;
    // The scenario device has no update section, so a state in update mode must be refused with a
    // reason.
    EXPECT_FALSE(device.Restore(update, error));
    EXPECT_NE(error.find("no update mode"), std::string::npos) << error;

    TDeviceState rules = state;
    rules.RuleMatches.push_back(1);
    EXPECT_FALSE(device.Restore(rules, error));
    TDeviceState flash = state;
    flash.Flash.pop_back();
    // One byte fewer than the device's flash size is enough for the state to be refused.
    EXPECT_FALSE(device.Restore(flash, error));

    // Firmware is not checked against the configuration, so a state with any version restores and
    // takes effect.
    state.Firmware = {3, 1};
    ASSERT_TRUE(device.Restore(state, error)) << error;
    EXPECT_EQ(device.Firmware().Major, 3);
}

TEST(ReaderSimState, FolderSharesTheStartAndKeepsTheLatestFlash) {
    TTempDir dir;
    const TStateFolder folder(dir.File("state"));
    const auto first = TSteadyTime(std::chrono::seconds(100));
    TSteadyTime start;
    std::string error;
    // The first call records its own time as the shared start.
    ASSERT_TRUE(folder.SharedStart(first, start, error)) << error;
    EXPECT_EQ(start, first);
    // A process that starts later takes the time that began first.
    ASSERT_TRUE(
        TStateFolder(dir.File("state")).SharedStart(first + std::chrono::seconds(5), start, error));
    EXPECT_EQ(start, first);

    TDeviceState state = Busy();
    TDeviceState loaded;
    // Nothing has been saved for device 0 yet, so Load reports Absent rather than an error.
    EXPECT_EQ(folder.Load(0, loaded, error), TStateFolder::TLoad::Absent);
    ASSERT_TRUE(folder.Save(0, state, error)) << error;
    // Pages changed after the first save reach the file in place.
    std::fill(state.Flash.begin() + 128 * 447, state.Flash.end(), 0x42);
    state.Flash[5] = 0x00;
    ASSERT_TRUE(folder.Save(0, state, error)) << error;
    // A fresh folder object reads from disk, so the check covers the file contents and not
    // anything held in memory.
    ASSERT_EQ(TStateFolder(dir.File("state")).Load(0, loaded, error), TStateFolder::TLoad::Loaded)
        << error;
    EXPECT_EQ(loaded.Flash, state.Flash);
    EXPECT_EQ(StateToJson(loaded), StateToJson(state));
}

// reader.conf lists the readers the devices show now: here the first device
// is in its update mode and the second has not come yet.
TEST(ReaderSimState, ReaderConfFollowsTheSavedState) {
    const TScenario s = Scenario(R"({"readers": [
        {"name": "KVX Veyra 00 00", "update": {"name": "KVX QDA7 DFU 00 00"}},
        {"name": "Later 00 00", "attach_ms": 600000}]})");
    TTempDir dir;
    const std::string folder = dir.File("state");
    TSimDevice device(s.Devices[0]);
    TDeviceState state = device.State();
    state.Mode = TMode::Update;
    std::string error;
    ASSERT_TRUE(TStateFolder(folder).Save(0, state, error)) << error;

    const std::string driver = dir.File("driver.so");
    // The driver only has to exist; its contents are copied to the per-device library path checked
    // below.
    std::ofstream(driver) << "driver";
    ASSERT_TRUE(WriteReaderConf(s, folder, driver, dir.File("conf"), error)) << error;
    std::ifstream file(dir.File("conf") + "/reader.conf");
    std::stringstream text;
    text << file.rdbuf();
    const auto copy = std::filesystem::path(dir.File("conf")) / "ifd-readersim-0.so";
    // The update-mode name loses its trailing "00 00" in FRIENDLYNAME, and the entry points to the
    // copied library rather than the original driver.
    EXPECT_EQ(text.str(), "FRIENDLYNAME \"KVX QDA7 DFU\"\nDEVICENAME readersim:0\nLIBPATH " +
                              copy.string() + "\nCHANNELID 0\n\n");
}

} // namespace

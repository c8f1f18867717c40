// The main window's logic against simulated readers, loaded through the
// binding exactly as the program loads them.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

#include "app/FW_Controller.h"
#include "platform/Environment.h"
#include "platform/MachineLock.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "tests/common/FastClock.h"
#include "tests/common/ProgramState.h"
#include "tests/common/ReaderSimHarness.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace {

// Records what the logic does to the window.
class TFakeView : public IFWView {
public:
    // Stands for the compatible-only filter box and starts ticked. Tests untick it by setting
    // checked and then calling CompatibleCheckBoxChange, the way the window reports a click.
    bool CompatibleChecked() const override { return checked; }
    void SetCompatibleChecked(bool Checked) override { checked = Checked; }
    void SetItems(const std::vector<std::string>& Names) override { items = Names; }
    void ShowListPage(bool List) override { listPage = List; }
    // Begin and end marks, list and timer switches, busy changes and firmware changes all go into
    // the one calls list, so a test can check their order as well as their presence (the lock test
    // compares the first four entries).
    void BeginItemUpdate(const std::string& Text, int Index) override {
        calls.push_back("begin " + Text + " " + std::to_string(Index));
    }
    void EndItemUpdate() override { calls.push_back("end"); }
    // Each percent is kept in order and onProgress then runs, which lets a test act in the middle
    // of an update. ARefreshDuringAnUpdateIsDropped asks for a refresh from here.
    void SetUpdateProgress(int Percent) override {
        progress.push_back(Percent);
        if (onProgress)
            onProgress();
    }
    void SetListEnabled(bool Enabled) override {
        calls.push_back(Enabled ? "list on" : "list off");
    }
    void SetListTimerEnabled(bool Enabled) override {
        calls.push_back(Enabled ? "timer on" : "timer off");
    }
    void RepaintList() override {}
    // Only the last message's link handler is kept. A test calls link(n) to act as if the user
    // clicked the n-th link of that message. The "info: " and "error: " prefixes let one list hold
    // both kinds.
    void ShowInformation(const std::string& Text, std::function<void(int)> OnLink) override {
        messages.push_back("info: " + Text);
        link = std::move(OnLink);
    }
    void ShowError(const std::string& Text, std::function<void(int)> OnLink) override {
        messages.push_back("error: " + Text);
        link = std::move(OnLink);
    }
    // URLs and the log share one list, and the log shows as "log", so a test sees which links
    // opened what and in which order (support page first, then log, in the boot loader test).
    void OpenURL(const std::string& URL) override { opened.push_back(URL); }
    void ShowLogFile() override { opened.push_back("log"); }
    void SetMonitor(TPCSC* Monitor) override { monitor = Monitor; }
    void FirmwareChanged() override { calls.push_back("firmware"); }
    void SetBusy(bool Busy) override { calls.push_back(Busy ? "busy" : "not busy"); }
    // Records the folder the dialog would open in and returns answer as the chosen file. The
    // start-up test sets answer to a text file and then to a real image to drive the two outcomes.
    std::string AskFirmwareFile(const std::string& Folder) override {
        asked.push_back(Folder);
        return answer;
    }

    // The monitor the logic hands to the window. The start-up test compares it with the run's own
    // TPCSC.
    TPCSC* monitor = nullptr;
    std::string answer;
    std::vector<std::string> asked;
    bool checked = true;
    bool listPage = false;
    std::vector<std::string> items, calls, messages, opened;
    std::vector<int> progress;
    std::function<void(int)> link;
    std::function<void()> onProgress;
};

// A clock that never waits: the engine's pauses pass in no time.
class TInstantClock : public TDownloadClock {
public:
    // Time moves only when the engine sleeps: Sleep(500) from 0 makes the next GetTicks return
    // 500. Taking the sum modulo TicksModulus keeps now inside the tick range the engine's clock
    // uses.
    uint32_t GetTicks() override { return now; }
    void Sleep(uint32_t Ms) override { now = (now + Ms) % TicksModulus; }
    // Does nothing here. TOtherRunsClock in the lock test overrides it to act while the controller
    // waits.
    void ProcessMessages() override {}
    uint32_t now = 0;
};

// Each test gets a fresh simulator, fake view and clocks. firstLine marks how long the shared
// program log already was, so log checks only see lines written since then.
class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test needs the simulator library. The failure message names the path it was looked
        // for under.
        ASSERT_TRUE(sim.Opened()) << READERSIM_LIBRARY;
        firstLine = ProgramLog().Lines().size();
    }

    // Loads the scenario into the simulator, builds and validates a secure image from the spec,
    // and makes a run from the view, a new monitor, the given switches and that image. Calling it
    // again replaces both controller and run, which the looping tests rely on.
    void Start(const std::string& scenario, std::vector<std::string> args = {},
               TSecureImageSpec image = {}) {
        ASSERT_TRUE(sim.Load(scenario));
        TFirmware firmware;
        firmware.Data = BuildSecureImage(image);
        ASSERT_TRUE(firmware.Validate());
        // The last argument says whether the image is usable. An image that lists no product IDs
        // gives false, the same case the unusable run in the escape handler test builds by hand.
        auto begun = std::make_unique<TFWRun>(view, std::make_unique<TPCSC>(),
                                              std::make_unique<TParams>(args), firmware,
                                              !firmware.ProductIDs.empty());
        // run keeps a plain pointer before ownership moves into the controller, so tests can reach
        // the run the controller drives.
        run = begun.get();
        controller = std::make_unique<TFWController>(view, std::move(begun));
        // Engine pauses on this clock cost no time. StartUpdatable swaps it for the fast clock.
        controller->SetClock(&clock);
        // Nothing here may reach the machine's USB devices or drivers.
        run->PCSC().OnEnableEscape = [] { return false; };
    }

    // One listed reader whose update succeeds, on engine time that runs
    // as fast as the simulator lets it.
    void StartUpdatable() {
        // One listed reader that shows up in update mode at once and comes back at firmware 1.5,
        // so its update succeeds.
        Start(R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1",
              "firmware": "1.0", "update": {"name": "QDA7 DFU A 00 00", "appear_ms": 0,
                                            "return_ms": 0, "return_firmware": "1.5"}}]})");
        // The simulator's appear and return delays pass in real time, so the engine has to measure
        // its waits on a clock that follows real time.
        controller->SetClock(&fast);
        controller->RefreshReaderList(true);
    }

    // Lines written since firstLine. Tests that run several cases move firstLine forward before
    // each one.
    std::vector<std::string> NewLog() const { return LogLinesSince(firstLine); }

    // Matches whole lines exactly; a line that only contains the text does not count.
    bool Logged(const std::string& line) const {
        const auto lines = NewLog();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TReaderSimHarness sim{READERSIM_LIBRARY, true};
    TFakeView view;
    TInstantClock clock;
    TFastClock fast; // the simulator's time is real time
    std::unique_ptr<TFWController> controller;
    // Points into the run the controller owns. It is valid only while that controller lives, and
    // Start sets it again.
    TFWRun* run = nullptr; // the controller's
    size_t firstLine = 0;
};

// Readers of every kind that matching must tell apart. The image fits
// 5710 and 5711.
const char* const Mixed = R"({"readers": [
  {"name": "Veyra B 00 00", "product_id": "5711", "serial": "abc1", "firmware": "1.5"},
  {"name": "Veyra A 00 00", "product_id": "5710", "serial": "ABC1", "firmware": "1.5"},
  {"name": "veyra c 00 00", "product_id": "5710", "serial": "C3", "firmware": "1.5"},
  {"name": "Veyra Other 00 00", "product_id": "5790", "serial": "O1", "firmware": "1.5"},
  {"name": "Veyra CONTACTLESS 00 00", "product_id": "5711", "firmware": "1.5"},
  {"name": "Veyra Plain 00 00", "product_id": "5711", "firmware": "1.5"},
  {"name": "Veyra Kind1 00 00", "product_id": "5711", "reader_query": "07 01"},
  {"name": "Foreign Reader 00 00", "product_id": "5710", "serial": "F1", "reader_query": "6A 82"},
  {"name": "Veyra Generic 00 00", "product_id": "5710", "serial": "G1", "generic_driver": true}
]})";

// The driver warnings as the user reads them (in English).
const std::string HPWarning =
    "<b>Firmware update may fail with Generic MS CCID driver.</b><br><b>Kindly upgrade the "
    "smartcard reader to the HP Smartcard CCID Keyboard driver.</b>";
const std::string MakerWarning = "<b>Firmware update may fail with Generic MS CCID driver.</b>"
                                 "<br><b>Kindly upgrade to manufacturer driver.</b>";

} // namespace

// Reader B is listed before reader A in the scenario, so of the two serials that differ only in
// case, B's entry is the one kept. The other readers drop out either by product or by their reader
// query answer. The expected order, B, c, Generic, Plain, shows the sort ignores case: a plain
// byte order would put the lower-case "veyra c" last.
TEST_F(Controller, MatchingFiltersDeduplicatesAndSortsByName) {
    Start(Mixed);
    controller->RefreshReaderList(true);
    // "Veyra B" comes first in the monitor's order, so its serial wins over
    // "Veyra A"'s, which differs only in case.
    EXPECT_EQ(view.items, (std::vector<std::string>{"Veyra B 00 00", "veyra c 00 00",
                                                    "Veyra Generic 00 00", "Veyra Plain 00 00"}));
    EXPECT_TRUE(view.listPage);
    EXPECT_FALSE(controller->HasDFUDevice());

    // Unticking the filter keeps the same four and adds the reader of product 5790, which is not
    // in the image: five rows in all.
    view.checked = false;
    controller->CompatibleCheckBoxChange();
    EXPECT_EQ(view.items.size(), 5u);
    EXPECT_NE(std::find(view.items.begin(), view.items.end(), "Veyra Other 00 00"),
              view.items.end());
}

// /ic removes only the generic driver reader; the three that remain show the switch leaves the
// others alone.
TEST_F(Controller, IgnoreCcidLeavesOutTheGenericDriver) {
    Start(Mixed, {"/ic"});
    controller->RefreshReaderList(true);
    // The others stay: a list left empty must not pass.
    EXPECT_EQ(view.items,
              (std::vector<std::string>{"Veyra B 00 00", "veyra c 00 00", "Veyra Plain 00 00"}));
}

// Product 5720 is not in the image, so the filter hides the update mode device. The list page
// stays off, but HasDFUDevice still reports it, and unticking the filter shows it.
TEST_F(Controller, AHiddenUpdateModeDeviceIsNoticedUnlessIgnored) {
    const std::string dfu = R"({"readers": [
      {"mode": "update", "product_id": "5720", "update": {"name": "QDA7 DFU Adapter 00 00"}}]})";
    Start(dfu);
    controller->RefreshReaderList(true);
    EXPECT_TRUE(view.items.empty());
    EXPECT_FALSE(view.listPage);
    EXPECT_TRUE(controller->HasDFUDevice());
    view.checked = false;
    controller->CompatibleCheckBoxChange();
    EXPECT_EQ(view.items, std::vector<std::string>{"QDA7 DFU Adapter 00 00"});

    // A new start with /id: the device is left out even unfiltered and no longer counts as
    // present.
    Start(dfu, {"/id"});
    view.checked = false;
    controller->RefreshReaderList(true);
    EXPECT_TRUE(view.items.empty());
    EXPECT_FALSE(controller->HasDFUDevice());
}

// The progress hook runs while the update is going on. It empties the rows and asks for a refresh;
// a refresh that were carried out would fill them again and count in refreshes.
TEST_F(Controller, ARefreshDuringAnUpdateIsDropped) {
    StartUpdatable();
    ASSERT_EQ(view.items.size(), 1u);
    int refreshes = 0;
    view.onProgress = [&] {
        EXPECT_TRUE(controller->Updating());
        view.items.clear();
        controller->RefreshReaderList(true);
        refreshes += view.items.empty() ? 0 : 1;
    };
    controller->ReaderButtonClick(0);
    view.onProgress = nullptr;
    ASSERT_TRUE(Logged("Firmware successfully updated."));
    EXPECT_FALSE(view.progress.empty());
    EXPECT_EQ(refreshes, 0);
    EXPECT_FALSE(controller->Updating());
}

// Readers at or above the image's version are left alone and end with 0. An older one, or any one
// under /iv, is tried, fails twice (the attempts log as (1) and (2)) and ends with 3.
TEST_F(Controller, SilentRunExitCodes) {
    struct Case {
        const char* name;
        const char* readerFirmware;
        std::vector<std::string> args;
        int exitCode;
        bool updateTried;
    };
    // The image is 1.10; the simulated readers cannot be updated (they refuse
    // the switch to update mode), so every tried update fails.
    const Case cases[] = {
        {"2.0 is newer than 1.10", "2.0", {"/s"}, 0, false},
        {"1.16 is the image's own version", "1.16", {"/s"}, 0, false},
        {"1.9 is older than 1.10", "1.9", {"/s"}, 3, true},
        {"ignoreversion updates the newer one", "2.0", {"/s", "/iv"}, 3, true},
    };
    // Major 1, minor 0x10. The start-up test shows such an image logged as "FW Ver = 1.10".
    TSecureImageSpec image;
    image.VersionMajor = 1;
    image.VersionMinor = 0x10;
    for (const Case& c : cases) {
        // Each case starts counting log lines afresh, so one case's download line cannot satisfy
        // the next case's check.
        firstLine = ProgramLog().Lines().size();
        Start(std::string(R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710",
              "serial": "S1", "firmware": ")") +
                  c.readerFirmware + R"("}]})",
              c.args, image);
        EXPECT_EQ(run->RunSilent(), c.exitCode) << c.name;
        EXPECT_EQ(Logged("Starting FW download, device = Veyra A 00 00"), c.updateTried) << c.name;
        if (c.updateTried) {
            EXPECT_TRUE(Logged("Firmware update failed (1).")) << c.name;
            EXPECT_TRUE(Logged("Firmware update failed (2).")) << c.name;
        }
    }
}

// The only reader's product is not in the image: nothing to update gives 2, and nothing is written
// to the log.
TEST_F(Controller, SilentRunWithoutMatchingReadersEndsWith2) {
    Start(R"({"readers": [{"name": "Veyra Other 00 00", "product_id": "5790", "serial": "O"}]})",
          {"/s"});
    EXPECT_EQ(run->RunSilent(), 2);
    EXPECT_TRUE(NewLog().empty());
}

// Both readers are older and both would fail. After reader A fails, reader B is never started, and
// the code is 3.
TEST_F(Controller, SilentRunStopsUpdatingAfterTheFirstFailure) {
    Start(R"({"readers": [
      {"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1", "firmware": "1.0"},
      {"name": "Veyra B 00 00", "product_id": "5711", "serial": "S2", "firmware": "1.0"}]})",
          {"/s"});
    EXPECT_EQ(run->RunSilent(), 3);
    EXPECT_TRUE(Logged("Starting FW download, device = Veyra A 00 00"));
    EXPECT_FALSE(Logged("Starting FW download, device = Veyra B 00 00"));
}

// With /wc, readers on the generic driver are skipped and logged by vendor and product joined as
// hex: 03F0 and 5710 give 03F05710. The second reader has no vendor_id and logs 3A5C. Nothing
// failed, so the code is 0.
TEST_F(Controller, GenericDriverReadersAreSkippedWithAWarning) {
    CurrentLanguage = 1;
    Start(R"({"readers": [
      {"name": "HP Keyboard 00 00", "vendor_id": "03F0", "product_id": "5710", "serial": "H1",
       "firmware": "1.0", "generic_driver": true},
      {"name": "Veyra G 00 00", "product_id": "5711", "serial": "G1", "firmware": "1.0",
       "generic_driver": true}]})",
          {"/s", "/wc"});
    EXPECT_EQ(run->RunSilent(), 0);
    EXPECT_TRUE(Logged("Skipping and Warning for MS CCID reader VIDPID 03F05710"));
    EXPECT_TRUE(Logged("Skipping and Warning for MS CCID reader VIDPID 3A5C5711"));
    EXPECT_FALSE(Logged("Starting FW download, device = Veyra G 00 00"));
    // One warning for all, in the HP wording because an HP keyboard was met.
    ASSERT_EQ(view.messages.size(), 1u);
    // The vendor 03F0 reader picks the first of the two wordings; one message covers both skipped
    // readers.
    EXPECT_EQ(view.messages[0], "error: " + HPWarning);
    EXPECT_TRUE(Logged(HPWarning));
}

// The first click meets a card and is refused. The second is refused by the driver warning, and
// the rule fires "gone" while that reader is identified again, which detaches the card reader.
TEST_F(Controller, TheButtonRefusesCardsAndWarnedGenericDriversAndIgnoresVanishedRows) {
    CurrentLanguage = 1;
    // The card reader is pulled out while the generic one is identified
    // anew for its click.
    Start(R"({"readers": [
      {"name": "Veyra Card 00 00", "product_id": "5710", "serial": "C", "card_present": true,
       "detach_on": "gone"},
      {"name": "Veyra Generic 00 00", "product_id": "5711", "serial": "G", "generic_driver": true,
       "rules": [{"op": "attribute", "attribute": 65795, "after": 1, "times": 1,
                  "signal": "gone"}]}
    ]})",
          {"/wc"});
    controller->RefreshReaderList(true);
    ASSERT_EQ(view.items.size(), 2u);
    controller->ReaderButtonClick(0);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0], "error: A smart card is present in the card reader.<br>"
                                "Please remove the card and try again.");
    // The generic reader's vendor is not 03F0, so the other wording of the warning is used.
    controller->ReaderButtonClick(1);
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[1], "error: " + MakerWarning);
    EXPECT_TRUE(Logged(MakerWarning));
    // Row 7 does not exist and the card reader's row has gone. Neither click adds a message; the
    // vanished row only logs "not found" and the list is refreshed down to the generic reader.
    controller->ReaderButtonClick(7);
    controller->ReaderButtonClick(0);
    EXPECT_EQ(view.messages.size(), 2u);
    EXPECT_TRUE(Logged("Card reader not found: Veyra Card 00 00"));
    EXPECT_FALSE(Logged("Starting FW download, device = Veyra Card 00 00"));
    EXPECT_EQ(view.items, std::vector<std::string>{"Veyra Generic 00 00"});
}

// The row was listed for XY99; another reader of the model took the name
// right after the list identified it (at its serial number, the last thing
// identification asks), so the monitor still holds XY99's identity for it.
TEST_F(Controller, TheButtonSwitchesOnlyTheListedDevice) {
    // The rule fires "swap" when the listed reader is identified again. That detaches serial XY99
    // and attaches ZZ77 under the same name, while the monitor still holds XY99's identity for it.
    Start(R"({"readers": [
      {"name": "Veyra A 00 00", "product_id": "5710", "serial": "XY99", "firmware": "1.0",
       "detach_on": "swap",
       "rules": [{"op": "attribute", "attribute": 65795, "times": 1, "signal": "swap"}]},
      {"name": "Veyra A 00 00", "product_id": "5710", "serial": "ZZ77", "firmware": "3.0",
       "attach_on": "swap", "update": {"name": "QDA7 DFU A 00 00"}}]})");
    controller->RefreshReaderList(true);
    ASSERT_EQ(view.items, std::vector<std::string>{"Veyra A 00 00"});
    ASSERT_EQ(run->PCSC().FindReader("Veyra A 00 00")->SerialNumber, "XY99");
    // The serial asked at the click differs from the listed one, so nothing is switched and no
    // message is shown. The reader is only reported as not found.
    controller->ReaderButtonClick(0);
    EXPECT_TRUE(Logged("Card reader not found: Veyra A 00 00"));
    EXPECT_FALSE(Logged("Starting FW download, device = Veyra A 00 00"));
    EXPECT_TRUE(view.messages.empty());
    // The list was refreshed: its row is the newcomer's now, and its button
    // switches that one.
    EXPECT_EQ(view.items, std::vector<std::string>{"Veyra A 00 00"});
    EXPECT_EQ(run->PCSC().FindReader("Veyra A 00 00")->SerialNumber, "ZZ77");
}

// Another run's update holds the machine's lock when the button is clicked:
// the window waits under the busy cursor with its list off, and updates the
// reader once the other lets go, or gives up after ten minutes and says so.
TEST_F(Controller, TheButtonWaitsForAnotherRunsUpdateAtMostTenMinutes) {
    // The lock file path is redirected into a temporary folder, so the lock this test takes is its
    // own. The previous value is put back at the end.
    CurrentLanguage = 1;
    TTempDir temp;
    const std::string lockFile = platform::GetEnv("FWUPDATE_LOCK_FILE");
    SetEnv("FWUPDATE_LOCK_FILE", temp.File("update.lock"));
    struct TCase {
        std::optional<uint32_t> ReleasedAfter; // ms; never when empty
        bool Updates;
    };
    // Released after three minutes, the reader is updated. Never released, the controller gives up
    // at ten minutes.
    for (const TCase c : {TCase{3 * 60 * 1000, true}, TCase{std::nullopt, false}}) {
        SCOPED_TRACE(c.Updates ? "released" : "held");
        view.calls.clear();
        view.messages.clear();
        Start(R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1",
                  "firmware": "1.0"}]})");
        controller->RefreshReaderList(true);
        ASSERT_EQ(view.items.size(), 1u);
        firstLine = ProgramLog().Lines().size();
        // Stands for another run. It must actually hold the lock before the click, or the wait
        // would not happen.
        platform::TMachineLock other(temp.File("update.lock"));
        std::string error;
        ASSERT_EQ(other.TryTake(error), platform::TMachineLock::mlTaken) << error;
        // The other run ends while this one waits.
        struct TOtherRunsClock : TInstantClock {
            std::function<void()> OnTick;
            void ProcessMessages() override { OnTick(); }
        } waitClock;
        waitClock.OnTick = [&] {
            if (c.ReleasedAfter && waitClock.now >= *c.ReleasedAfter)
                other.Release();
        };
        controller->SetClock(&waitClock);
        controller->ReaderButtonClick(0);
        EXPECT_EQ(Logged("Starting FW download, device = Veyra A 00 00"), c.Updates);
        // Both cases start the same way: busy with the list off while waiting, then not busy with
        // the list on again.
        ASSERT_GE(view.calls.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(view.calls.begin(), view.calls.begin() + 4),
                  (std::vector<std::string>{"busy", "list off", "not busy", "list on"}));
        EXPECT_FALSE(controller->Updating());
        if (!c.Updates) {
            // The give-up case really waited: at least 600000 ms of clock time passed before the
            // message.
            EXPECT_GE(waitClock.now, 10u * 60 * 1000);
            const std::string gaveUp =
                "Another firmware update is still running after 10 minutes; no card reader was "
                "updated.";
            EXPECT_TRUE(Logged(gaveUp));
            EXPECT_EQ(view.messages, std::vector<std::string>{"error: " + gaveUp});
        }
    }
    SetEnv("FWUPDATE_LOCK_FILE", lockFile);
}

// Without configuration records the engine's own percentage stops at 90. The controller then
// reports 100 as the last step.
TEST_F(Controller, ASuccessfulUpdateEndsItsBarAt100EvenWithoutConfigurationRecords) {
    // The image has no configuration records: the engine's own count stops
    // at 90.
    StartUpdatable();
    controller->ReaderButtonClick(0);
    ASSERT_TRUE(Logged("Firmware successfully updated."));
    ASSERT_GE(view.progress.size(), 2u);
    EXPECT_EQ(view.progress[view.progress.size() - 2], 90);
    EXPECT_EQ(view.progress.back(), 100);
}

// Every try fails. The log gets a header with the device details, and afterwards the list is shown
// unfiltered and an error offers the log.
TEST_F(Controller, AFailedWindowedUpdateLogsRetriesAndShowsTheListWithoutFilter) {
    CurrentLanguage = 1;
    Start(R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1",
              "firmware": "1.0", "driver_version": "2.5"}]})");
    controller->RefreshReaderList(true);
    ASSERT_EQ(view.items.size(), 1u);
    controller->ReaderButtonClick(0);
    const std::vector<std::string> log = NewLog();
    ASSERT_GE(log.size(), 10u);
    // Each download's header starts with an empty line and a row of 57 '#'.
    EXPECT_EQ(log[0], "");
    EXPECT_EQ(log[1], std::string(57, '#'));
    EXPECT_EQ(log[2], "Starting FW download, device = Veyra A 00 00");
    EXPECT_EQ(log[3], "  Device type = Veyra 5100 F");
    EXPECT_EQ(log[4], "  Device driver = V2.5");
    EXPECT_EQ(log[5], "  Device firmware = V1.0");
    EXPECT_EQ(log[6], "  Device PID = 5710");
    EXPECT_EQ(log[7], "  Device VID = 3A5C");
    EXPECT_EQ(log[8], "  Device serial = S1");
    EXPECT_TRUE(Logged("Firmware update failed (1)."));
    EXPECT_EQ(log.back(), "Firmware update failed (2).");
    EXPECT_FALSE(view.checked);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(),
              "error: " + std::string(LangText(ltUpdateFailed)) + "<br><br>" + LangText(ltViewLog));
    // The first link of the failure message opens the log file.
    view.link(1);
    EXPECT_EQ(view.opened, std::vector<std::string>{"log"});
    // The list timer is off for the whole update and back on at the end.
    EXPECT_EQ(view.calls.front(), "timer off");
    EXPECT_EQ(view.calls.back(), "timer on");
    EXPECT_FALSE(controller->Updating());
}

// The identity is asked again and the switch sent on one connection in
// one transaction, so that no other client speaks to the reader between
// the question and the switch: the transaction opens right after the
// connect and closes right after the switch.
TEST_F(Controller, TheIdentityAndTheSwitchShareOneTransaction) {
    Start(R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1",
              "firmware": "1.0"}]})");
    controller->RefreshReaderList(true);
    ASSERT_EQ(view.items.size(), 1u);
    controller->ReaderButtonClick(0);
    ASSERT_TRUE(Logged("Switching device to DFU mode"));

    // Each trace line has tab-separated fields: field 1 is the reader, field 2 the operation,
    // field 4 the request. The list keeps "OP request" for this reader, so BEGIN and END have
    // nothing after the space.
    std::ifstream in(sim.TraceFile());
    std::vector<std::string> ops; // "OP request" of the reader's lines
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            f.push_back(field);
        if (f.size() >= 5 && f[1] == "Veyra A 00 00")
            ops.push_back(f[2] + " " + f[4]);
    }
    const auto begin = std::find(ops.begin(), ops.end(), "BEGIN ");
    ASSERT_NE(begin, ops.end());
    const auto end = std::find(begin, ops.end(), "END ");
    ASSERT_NE(end, ops.end());
    // The transaction begins right after the connection is made.
    EXPECT_EQ(begin[-1].substr(0, 7), "CONNECT");
    const std::vector<std::string> inside(begin + 1, end);
    ASSERT_GE(inside.size(), 2u);
    // Inside the transaction only control requests and attribute reads occur.
    for (const std::string& op : inside)
        EXPECT_TRUE(op.rfind("CONTROL", 0) == 0 || op.rfind("ATTRIB", 0) == 0) << op;
    // The identity first, then the switch (its long form, and its short one
    // where the long one is refused), and nothing after it.
    const auto isSwitch = [](const std::string& op) { return op.rfind("CONTROL 09", 0) == 0; };
    const auto firstSwitch = std::find_if(inside.begin(), inside.end(), isSwitch);
    ASSERT_NE(firstSwitch, inside.end());
    EXPECT_NE(firstSwitch, inside.begin());
    EXPECT_TRUE(std::all_of(firstSwitch, inside.end(), isSwitch));
    ASSERT_NE(end + 1, ops.end());
    // The connection is closed right after the transaction ends.
    EXPECT_EQ(end[1].substr(0, 10), "DISCONNECT");
}

TEST_F(Controller, AnUpdateModeDeviceWithABadBootLoaderIsRefusedBeforeAnyEngine) {
    CurrentLanguage = 1;
    Start(R"({"readers": [{"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00",
              "bootloader": {"length": 5}}}]})");
    // The refresh fills the monitor. HoldReader then gives a shared reader that the update can use
    // on its own.
    run->PCSC().Refresh(false);
    std::shared_ptr<TPCSCReader> reader = run->PCSC().HoldReader("QDA7 DFU Adapter 00 00");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->BootState, 1);
    // The boot loader is refused before any engine starts, so view.calls stays empty.
    EXPECT_FALSE(controller->UpdateReader(reader, 0));
    EXPECT_EQ(NewLog().back(), "This bootloader is not supported!");
    EXPECT_FALSE(view.checked);
    ASSERT_EQ(view.messages.size(), 1u);
    // Link 1 opens the support page and link 2 the log, in that order.
    view.link(1);
    view.link(2);
    EXPECT_EQ(view.opened,
              (std::vector<std::string>{"https://support.veyra.example/?lang=en", "log"}));
    EXPECT_TRUE(view.calls.empty()); // no engine, no timer change
}

TEST_F(Controller, TheEscapeHandlerNeedsAUsableImageAndStopsAtTheFirstRefusal) {
    Start(R"({"readers": []})");
    // The image fits 5710 and 5711; a driver that may not be changed refuses
    // the first, and the second is never tried.
    int asked = 0;
    // Each backend the factory makes refuses a driver change and counts how often it was asked.
    const auto refusing = [&asked] {
        TEnablerBackend backend;
        backend.MayChangeDriver = [&asked] {
            ++asked;
            return false;
        };
        return backend;
    };
    // The run is given a factory, not a backend, so it can make a new backend whenever it needs
    // one.
    run->SetEnablerBackend(refusing);
    // The image fits two products, but the first refusal ends the attempt: asked is 1, not 2.
    EXPECT_FALSE(run->EnableEscapeHandler());
    EXPECT_EQ(asked, 1);

    // The same image, unusable: no driver is asked for.
    asked = 0;
    // The same image, marked unusable by the last argument. The handler fails without asking any
    // driver.
    TFWRun unusable(view, std::make_unique<TPCSC>(),
                    std::make_unique<TParams>(std::vector<std::string>{}), run->Image(), false);
    unusable.SetEnablerBackend(refusing);
    EXPECT_FALSE(unusable.EnableEscapeHandler());
    EXPECT_EQ(asked, 0);
}

namespace {

// The whole start-up, from the command line on, as the program runs it.
class StartUp : public Controller {
protected:
    // Starts the whole program logic from the switches. An empty result means the window stays
    // open; a silent run returns its exit code.
    std::optional<int> Run(const std::string& scenario, const std::vector<std::string>& args) {
        EXPECT_TRUE(sim.Load(scenario));
        controller = std::make_unique<TFWController>(view);
        controller->SetClock(&clock);
        const TFirmwareSources sources{sim.Dir().Path() + "/", sim.Dir().File("program"),
                                       sim.Dir().Path() + "/", [] { return TBytes{}; }};
        return controller->Start(args, sources);
    }

    // Writes a secure image of version 1.minor for the given products into the simulator's folder
    // and returns its path.
    std::string Image(const std::string& name, uint8_t minor,
                      std::vector<uint16_t> products = {0x5710, 0x5711}) const {
        TSecureImageSpec spec;
        spec.VersionMajor = 1;
        spec.VersionMinor = minor;
        spec.ProductIDs = std::move(products);
        const std::string file = sim.Dir().File(name);
        WriteBytesToFile(file, BuildSecureImage(spec));
        return file;
    }
};

// Product 5720 is not in the images this fixture writes.
const char* const OnlyAForeignUpdateModeDevice = R"({"readers": [
  {"mode": "update", "product_id": "5720", "update": {"name": "QDA7 DFU Adapter 00 00"}}]})";

} // namespace

TEST_F(StartUp, AWindowedStartLogsLoadsLooksAndStartsTheTimer) {
    const std::string image = Image("image.bin", 0x10);
    EXPECT_EQ(Run(OnlyAForeignUpdateModeDevice, {image}), std::nullopt);
    const std::vector<std::string> log = NewLog();
    // Nine lines for a windowed start. The fixed positions of the title, file, version and last
    // product ID lines are checked below.
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[1], "Veyra Firmware Update Tool V1.0.7");
    EXPECT_EQ(log[2].rfind("OS = ", 0), 0u);
    EXPECT_EQ(log[4], "FW File = " + image);
    EXPECT_EQ(log[5], "FW Ver = 1.10");
    EXPECT_EQ(log[8], "FW PID = 5711");
    EXPECT_TRUE(controller->Run().FirmwareUsable());
    EXPECT_EQ(view.monitor, &controller->Run().PCSC());
    // Only a device in update mode of another product: the filter is
    // dropped to show it.
    EXPECT_FALSE(view.checked);
    EXPECT_EQ(view.items, std::vector<std::string>{"QDA7 DFU Adapter 00 00"});
    EXPECT_EQ(view.calls, (std::vector<std::string>{"firmware", "timer on"}));
}

TEST_F(StartUp, ASilentStartEndsWithTheRunsExitCode) {
    const std::string image = Image("image.bin", 0x10);
    // With /ignoredfu the device in update mode is left alone (a silent run
    // would finish its update otherwise): no matching reader.
    EXPECT_EQ(Run(OnlyAForeignUpdateModeDevice, {image, "/s", "/id"}), 2);
    // The filter is never dropped in silent mode, and the list timer is never started.
    EXPECT_TRUE(view.checked); // silent runs always filter
    EXPECT_EQ(NewLog().back(), "Silent mode");
    EXPECT_TRUE(std::find(view.calls.begin(), view.calls.end(), "timer on") == view.calls.end());

    firstLine = ProgramLog().Lines().size();
    const std::string noProducts = Image("none.bin", 0x10, {});
    // The switch and the file can come in either order. An image without product IDs stops the
    // silent run with 1.
    EXPECT_EQ(Run(R"({"readers": []})", {"/s", noProducts}), 1);
    EXPECT_EQ(NewLog().back(), "Halt.");
}

TEST_F(StartUp, AnotherImageReplacesTheFirstThroughTheSameLoading) {
    const std::string first = Image("first.bin", 0x10, {0x5710});
    const std::string second = Image("second.bin", 0x21, {0x5711});
    ASSERT_EQ(Run(R"({"readers": [
      {"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1"},
      {"name": "Veyra B 00 00", "product_id": "5711", "serial": "S2"}]})",
                  {first}),
              std::nullopt);
    EXPECT_EQ(view.items, std::vector<std::string>{"Veyra A 00 00"});

    // Cancelled: nothing changes.
    view.calls.clear();
    firstLine = ProgramLog().Lines().size();
    // The default empty answer is the cancelled dialog. The folder asked for is the one the
    // sources named, and nothing is logged.
    controller->LoadFirmwareLabelLinkClicked();
    EXPECT_EQ(view.asked, std::vector<std::string>{sim.Dir().Path() + "/"});
    EXPECT_TRUE(NewLog().empty());

    // Not an image: refused, the first one stays.
    WriteBytesToFile(sim.Dir().File("text.bin"), TBytes(100, 'x'));
    view.answer = sim.Dir().File("text.bin");
    controller->LoadFirmwareLabelLinkClicked();
    ASSERT_EQ(view.messages.size(), 1u);
    // A file that fails validation is refused with this error, and the first image stays loaded.
    EXPECT_EQ(view.messages[0], "error: The seleted file doesn't contain a valid firmware.");
    EXPECT_EQ(controller->Image().VersionMinor, 0x10);
    EXPECT_TRUE(NewLog().empty());

    view.answer = second;
    controller->LoadFirmwareLabelLinkClicked();
    // A good image is logged as a change. The list now follows its product, 5711.
    EXPECT_EQ(NewLog(),
              (std::vector<std::string>{"FW File changed", "FW File = " + second, "FW Ver = 1.21",
                                        "FW VID = 3A5C", "FW PID = 5711"}));
    EXPECT_EQ(controller->ImageName(), controller->Image().GetName());
    EXPECT_EQ(controller->Run().EscapeMode(), 255);
    EXPECT_EQ(view.calls, std::vector<std::string>{"firmware"});
    EXPECT_EQ(view.items, std::vector<std::string>{"Veyra B 00 00"});
}

TEST_F(Controller, SilentRunLooksAReaderUpAgainByItsSerialAndCountsAMissingOne) {
    // Veyra A's update waits 300 ms for its update-mode device; meanwhile
    // Veyra B leaves, and in the second case comes back under another name.
    // They come back at the image's version, 1.05.
    const std::string updatable = R"("update": {"name": "QDA7 DFU A 00 00", "appear_ms": 300,
                                                "return_ms": 0, "return_firmware": "1.5"})";
    const std::string a = R"({"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1",
                              "firmware": "1.0", )" +
                          updatable + "}";
    const std::string b = R"({"name": "Veyra B 00 00", "product_id": "5711", "serial": "S2",
                              "firmware": "1.0", "detach_ms": 150})";
    const std::string renamed = R"({"name": "Veyra B (2) 00 00", "product_id": "5711",
        "serial": "s2", "firmware": "1.0", "attach_ms": 150,
        "update": {"name": "QDA7 DFU B 00 00", "appear_ms": 0, "return_ms": 0,
                   "return_firmware": "1.5"}})";

    Start(R"({"readers": [)" + a + "," + b + "]}", {"/s"});
    controller->SetClock(&fast);
    // A is updated, but B was due an update and could not be found, so the run ends with 3.
    EXPECT_EQ(run->RunSilent(), 3);
    EXPECT_TRUE(Logged("Firmware successfully updated."));
    EXPECT_TRUE(Logged("Card reader not found: Veyra B 00 00"));

    firstLine = ProgramLog().Lines().size();
    // The same reader B comes back under a new name with its serial in lower case. It is found
    // again by serial and updated, so the run ends with 0.
    Start(R"({"readers": [)" + a + "," + b + "," + renamed + "]}", {"/s"});
    controller->SetClock(&fast);
    EXPECT_EQ(run->RunSilent(), 0);
    EXPECT_TRUE(Logged("Starting FW download, device = Veyra B (2) 00 00"));
    EXPECT_FALSE(Logged("Card reader not found: Veyra B 00 00"));

    // A reader that vanished but needed nothing leaves the outcome alone.
    firstLine = ProgramLog().Lines().size();
    // This time B is at 9.0 and needs no update. Its going missing is logged but does not change
    // the exit code of 0.
    Start(R"({"readers": [)" + a + R"(,
      {"name": "Veyra B 00 00", "product_id": "5711", "serial": "S2", "firmware": "9.0",
       "detach_ms": 150}]})",
          {"/s"});
    controller->SetClock(&fast);
    EXPECT_EQ(run->RunSilent(), 0);
    EXPECT_TRUE(Logged("Card reader not found: Veyra B 00 00"));
}

TEST_F(StartUp, TheExtractedImageIsDeletedOnceLoaded) {
    const std::filesystem::path temp = sim.Dir().File("temp");
    std::filesystem::create_directories(temp);
    TSecureImageSpec spec;
    spec.VersionMinor = 0x42;
    const TBytes builtIn = BuildSecureImage(spec);
    ASSERT_TRUE(sim.Load(R"({"readers": []})"));
    controller = std::make_unique<TFWController>(view);
    controller->SetClock(&clock);
    // The built-in image provider returns the spec built here, minor 0x42. The third source is the
    // temporary folder it is written to.
    const TFirmwareSources sources{sim.Dir().Path() + "/", sim.Dir().File("program"),
                                   temp.string() + "/", [&] { return builtIn; }};
    // A window that stays open (or a run that is killed) leaves no copy.
    EXPECT_EQ(controller->Start({}, sources), std::nullopt);
    EXPECT_TRUE(Logged("No attached firmware file found, using internal file."));
    EXPECT_TRUE(Logged("FW Ver = 1.42"));
    EXPECT_TRUE(Logged("FW File = " + controller->Run().TempFileName()));
    EXPECT_EQ(controller->Run().TempFileName().rfind(temp.string(), 0), 0u);
    EXPECT_TRUE(controller->Run().FirmwareUsable());
    // The temporary copy was logged as the image file and lies in that folder, yet the folder is
    // empty once the start returns.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

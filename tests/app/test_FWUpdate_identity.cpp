// Only the reader that was listed is flashed, only the flashed reader gets
// its records, and an update counts only when the reader reports the image's
// version afterwards: silent runs of the program against readers that are
// swapped while it works, as the service hands a freed name to a newcomer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "SilentRun.h"
#include "support/FW_Language.h"

namespace {

using nlohmann::json;

const std::string Name0 = "KVX Veyra 5100 F 00 00";
const std::string Name1 = "KVX Veyra 5100 F 01 00";
const std::string Name2 = "KVX Veyra 5100 F 02 00";

// A scenario whose "%s" places are filled in order.
std::string Fill(const std::string& Pattern, std::initializer_list<std::string> Values) {
    return FormatText(Pattern, Values);
}

// A reader of the image's model that goes through a whole update: into its
// update mode, back and taking records. What reaches it lands in Temp under
// Prefix. Keys and UpdateKeys add keys of its own and of its update mode (a
// signal's rules, attach_on, return_name), each followed by a comma.
std::string Updatable(const TTempDir& Temp, const TOutdatedReader& Image, const std::string& Name,
                      const std::string& Serial, const std::string& Firmware,
                      const std::string& Prefix, const std::string& Keys = "",
                      const std::string& UpdateKeys = R"("return_ms": 100,)") {
    static int device = 0;
    return Fill(R"({"name": "%s", "product_id": "5710", "serial": "%s", "firmware": "%s", %s
                    "records_file": "%s",
                    "update": {"name": "KVX QDA7 DFU %s 00", "appear_ms": 100, %s
                               "image": "%s", "flash_file": "%s"}})",
                {JsonText(Name), Serial, Firmware, Keys,
                 JsonText(Temp.File(Prefix + "records.bin")), std::to_string(10 + device++),
                 UpdateKeys, JsonText(Image.ImageFile), JsonText(Temp.File(Prefix + "flash.bin"))});
}

// A rule of a reader in update mode that raises Signal at a flash command.
std::string SignalAt(const std::string& Command, const std::string& Signal) {
    return Fill(R"("rules": [{"op": "transmit", "mode": "update", "request": "%s",
                              "times": 1, "signal": "%s"}],)",
                {Command, Signal});
}

bool Exists(const TTempDir& Temp, const std::string& File) {
    return std::filesystem::exists(Temp.File(File));
}

const json* ReaderNamed(const json& Report, const std::string& Name) {
    for (const json& reader : Report["readers"])
        if (reader["name"] == Name)
            return &reader;
    return nullptr;
}

struct TRunCase {
    TTempDir temp;
    TOutdatedReader image{temp, 100}; // the image 1.10 and the records it holds
    std::string scenario;

    TRun Run(const TEnvironment& More = {}) const {
        const auto guard = HangGuard();
        return RunSilent(temp, {"/s", image.ImageFile, "/report=" + temp.File("report.json")},
                         FWUPDATE_BINARY, scenario, More, guard);
    }
    json Report() const {
        return json::parse(ReadTextFile(temp.File("report.json")), nullptr, false);
    }
};

} // namespace

// While the first of two outdated readers updates, the second one is pulled
// out and another of the model, never listed, takes its name without a
// moment's gap. Its turn must not flash the newcomer; the listed one was not
// updated. The same when the first update fails and its retry finds a
// newcomer under the name.
TEST(Identity, AReaderHoldingAListedNameIsNotTheListedReader) {
    TRunCase swapped;
    swapped.scenario =
        Fill(R"({"readers": [%s, %s, %s]})",
             {Updatable(swapped.temp, swapped.image, Name0, "AB12", "1.2", "",
                        SignalAt("E0 FF", "swap")),
              Fill(R"({"name": "%s", "product_id": "5710", "serial": "XY99", "firmware": "1.2",
                       "detach_on": "swap"})",
                   {Name1}),
              Updatable(swapped.temp, swapped.image, Name1, "ZZ77", "3.0", "zz-",
                        R"("attach_on": "swap",)")});
    // The first attempt's CMAC is refused; the reader stays in update mode
    // and a newcomer gets its name.
    TRunCase retried;
    retried.scenario = Fill(
        R"({"readers": [%s, %s]})",
        {Updatable(retried.temp, retried.image, Name0, "AB12", "1.2", "", SignalAt("E0 FC", "swap"),
                   R"("cmac": "0000000000000000000000000000000000000000000000000000000000000000",
                       "return_ms": 100,)"),
         Updatable(retried.temp, retried.image, Name0, "ZZ77", "3.0", "zz-",
                   R"("attach_on": "swap",)")});

    const std::vector<TRun> runs =
        RunAll({[&] { return swapped.Run(); }, [&] { return retried.Run(); }});

    const TRun& first = runs[0];
    EXPECT_EQ(first.exitCode, 3) << first.raw;
    EXPECT_TRUE(Has(first.lines, "Firmware successfully updated."));
    swapped.image.ExpectWritten();
    EXPECT_TRUE(Has(first.lines, "Card reader not found: " + Name1)) << first.raw;
    EXPECT_FALSE(Has(first.lines, "  Device serial = ZZ77"));
    EXPECT_FALSE(Has(first.lines, "  Device serial = XY99"));
    EXPECT_FALSE(Exists(swapped.temp, "zz-flash.bin"));
    const json report = swapped.Report();
    ASSERT_NE(ReaderNamed(report, Name1), nullptr);
    EXPECT_EQ((*ReaderNamed(report, Name1))["outcome"], "not found");
    EXPECT_EQ((*ReaderNamed(report, Name1))["serial"], "XY99");

    const TRun& retry = runs[1];
    EXPECT_EQ(retry.exitCode, 3) << retry.raw;
    EXPECT_TRUE(Has(retry.lines, "Firmware update failed (1).")) << retry.raw;
    EXPECT_TRUE(Has(retry.lines, "Card reader not found: " + Name0)) << retry.raw;
    EXPECT_EQ(std::count(retry.lines.begin(), retry.lines.end(), "Switching device to DFU mode"),
              1);
    EXPECT_FALSE(Exists(retried.temp, "zz-flash.bin"));
    EXPECT_FALSE(Exists(retried.temp, "zz-records.bin"));
}

// While the flashed reader reboots, a reader of its model gets the old name
// before it is back (under another name). The records go to the flashed
// reader only: a newcomer without a serial number is not the flashed reader
// that had one, and one with a serial number is not the flashed reader that
// had none.
TEST(Identity, RecordsGoOnlyToTheFlashedReader) {
    struct TRow {
        const char* Flashed;
        const char* Newcomer;
    };
    const TRow rows[] = {{"AB12", ""}, {"", "NEW1"}};
    std::vector<std::unique_ptr<TRunCase>> cases;
    std::vector<std::function<TRun()>> runs;
    for (const TRow& row : rows) {
        auto c = std::make_unique<TRunCase>();
        // An up-to-date reader beside it, so that the old name is looked for
        // among several.
        c->scenario = Fill(
            R"({"readers": [%s, {"name": "%s", "product_id": "5710", "serial": "BY1",
                                 "firmware": "1.16"}, %s]})",
            {Updatable(c->temp, c->image, Name0, row.Flashed, "1.2", "", SignalAt("E0 FF", "back"),
                       Fill(R"("return_name": "%s", "return_ms": 1500,)", {Name2})),
             Name1,
             Fill(R"({"name": "%s", "product_id": "5710", "serial": "%s", "firmware": "1.16",
                      "attach_on": "back", "records_file": "%s"})",
                  {Name0, row.Newcomer, JsonText(c->temp.File("newcomer-records.bin"))})});
        runs.push_back([&c = *c] { return c.Run(); });
        cases.push_back(std::move(c));
    }
    const std::vector<TRun> done = RunAll(runs);
    for (size_t i = 0; i < done.size(); ++i) {
        SCOPED_TRACE(std::string("flashed serial \"") + rows[i].Flashed + "\"");
        EXPECT_EQ(done[i].exitCode, 0) << done[i].raw;
        EXPECT_TRUE(Has(done[i].lines, "Card reader found: " + Name2)) << done[i].raw;
        cases[i]->image.ExpectWritten();
        EXPECT_FALSE(Exists(cases[i]->temp, "newcomer-records.bin"));
    }
}

// A reader that comes back at its old version took no update: a failure,
// retried once, with both versions in the log and the report. One without a
// serial number that comes back under another name is not found for the
// retry; the report still tells the version it came back with.
TEST(Identity, AnUpdateThatDidNotTakeFails) {
    const struct {
        const char* serial;
        std::string returnName;
        long attempts;
    } rows[] = {{"AB12", Name0, 2}, {"", Name2, 1}};
    std::vector<std::unique_ptr<TRunCase>> cases;
    std::vector<std::function<TRun()>> runs;
    for (const auto& row : rows) {
        auto c = std::make_unique<TRunCase>();
        c->scenario = Fill(
            R"({"readers": [%s]})",
            {Updatable(c->temp, c->image, Name0, row.serial, "1.2", "", "",
                       Fill(R"("return_firmware": "1.2", "return_ms": 100, "return_name": "%s",)",
                            {row.returnName}))});
        runs.push_back([&c = *c] {
            return c.Run({{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", std::nullopt}});
        });
        cases.push_back(std::move(c));
    }
    const std::vector<TRun> done = RunAll(runs);
    const std::string line =
        "Firmware version after the update: V1.2 instead of V1.16. The new firmware did not take.";
    for (size_t i = 0; i < done.size(); ++i) {
        SCOPED_TRACE(std::string("serial \"") + rows[i].serial + "\"");
        const TRun& run = done[i];
        EXPECT_EQ(run.exitCode, 3) << run.raw;
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), line), rows[i].attempts)
            << run.raw;
        EXPECT_FALSE(Has(run.lines, "Firmware successfully updated."));
        const json report = cases[i]->Report();
        const json* entry = ReaderNamed(report, Name0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ((*entry)["outcome"], "failed");
        EXPECT_EQ((*entry)["result_code"], 13);
        EXPECT_EQ((*entry)["version"], "V1.2");
        EXPECT_EQ((*entry)["version_after"], "V1.2");
        EXPECT_EQ((*entry)["version_expected"], "V1.16");
        EXPECT_EQ((*entry)["last_log_line"], line);
    }
}

// Four ways another reader could pass for the listed or the flashed one, each
// run once, side by side:
// - twin: a reader with the flashed reader's serial number, present all along,
//   must not take the records while the flashed one is still on its way back;
// - late: a listed outdated reader is pulled out while the first one updates
//   and an up-to-date one takes its name a moment later: the listed reader was
//   not found, it is not "up to date";
// - between: a newcomer takes the name right after the reader was identified
//   anew for its switch: the switch must not reach the newcomer;
// - case: the flashed reader comes back with its serial number in other case,
//   which is the same serial number.
TEST(Identity, NoOtherReaderPassesForTheListedOrTheFlashedOne) {
    TRunCase twin;
    twin.scenario = Fill(
        R"({"readers": [%s, {"name": "%s", "product_id": "5710", "serial": "AB12",
                                  "firmware": "1.16", "records_file": "%s"}]})",
        {Updatable(twin.temp, twin.image, Name0, "AB12", "1.2", "", "", R"("return_ms": 1500,)"),
         Name1, JsonText(twin.temp.File("twin-records.bin"))});
    TRunCase late;
    late.scenario = Fill(
        R"({"readers": [%s, {"name": "%s", "product_id": "5710", "serial": "XY99",
                             "firmware": "1.2", "detach_on": "swap"},
                        {"name": "%s", "product_id": "5710", "serial": "ZZ77",
                         "firmware": "1.16", "attach_on": "swap", "attach_ms": 300}]})",
        {Updatable(late.temp, late.image, Name0, "AB12", "1.2", "", SignalAt("E0 FF", "swap")),
         Name1, Name1});
    // The serial number's attribute is the last thing identification asks;
    // its second reading is the identification right before the switch.
    TRunCase between;
    between.scenario = Fill(
        R"({"readers": [{"name": "%s", "product_id": "5710", "serial": "XY99", "firmware": "1.2",
                         "detach_on": "swap",
                         "rules": [{"op": "attribute", "attribute": 65795, "after": 1,
                                    "times": 1, "signal": "swap"}]}, %s]})",
        {Name1, Updatable(between.temp, between.image, Name1, "ZZ77", "1.2", "zz-",
                          R"("attach_on": "swap",)")});
    TRunCase lowerCase;
    lowerCase.scenario =
        Fill(R"({"readers": [%s, {"name": "%s", "product_id": "5710", "serial": "ab12",
                                  "firmware": "1.16", "attach_on": "back", "attach_ms": 100,
                                  "records_file": "%s"}]})",
             {Updatable(lowerCase.temp, lowerCase.image, Name0, "AB12", "1.2", "",
                        SignalAt("E0 FF", "back"), R"("return_ms": null,)"),
              Name0, JsonText(lowerCase.temp.File("records.bin"))});

    const std::vector<TRun> runs =
        RunAll({[&] { return twin.Run(); }, [&] { return late.Run(); },
                [&] { return between.Run(); }, [&] { return lowerCase.Run(); }});

    const TRun& t = runs[0];
    EXPECT_EQ(t.exitCode, 0) << t.raw;
    EXPECT_TRUE(Has(t.lines, "Card reader found: " + Name0)) << t.raw;
    twin.image.ExpectWritten();
    EXPECT_FALSE(Exists(twin.temp, "twin-records.bin"));

    const TRun& l = runs[1];
    EXPECT_EQ(l.exitCode, 3) << l.raw;
    EXPECT_TRUE(Has(l.lines, "Card reader not found: " + Name1)) << l.raw;
    const json report = late.Report();
    ASSERT_NE(ReaderNamed(report, Name1), nullptr);
    EXPECT_EQ((*ReaderNamed(report, Name1))["outcome"], "not found");
    EXPECT_EQ((*ReaderNamed(report, Name1))["serial"], "XY99");

    const TRun& b = runs[2];
    EXPECT_EQ(b.exitCode, 3) << b.raw;
    EXPECT_TRUE(Has(b.lines, "Card reader not found: " + Name1)) << b.raw;
    EXPECT_FALSE(Has(b.lines, "Switching device to DFU mode")) << b.raw;
    EXPECT_FALSE(Exists(between.temp, "zz-flash.bin"));

    const TRun& c = runs[3];
    EXPECT_EQ(c.exitCode, 0) << c.raw;
    EXPECT_EQ(std::count(c.lines.begin(), c.lines.end(), "Switching device to DFU mode"), 1)
        << c.raw;
    lowerCase.image.ExpectWritten();
}

/*
 * Checks how ParseParams turns command-line arguments into TParams fields: which switches it
 * recognises, which argument it takes as the firmware file, and how it records the list, report,
 * help and version switches and unrecognised ones. Each case starts from a TParams built over no
 * arguments and is parsed under one of two rule sets, windows or posix. The two sets differ in
 * whether the file name is lower-cased and in whether an argument starting with "/" can be a path.
 * Switches are compared as one Flags value, so any stray flag fails the case.
 */
#include <gtest/gtest.h>

#include "shell/FW_Params.h"

namespace {

// The defaulted == compares the five fields in order, so one comparison checks every switch at
// once.
struct Flags {
    bool silent, iv, id, ic, wc;
    bool operator==(const Flags&) const = default;
};

Flags Of(const TParams& p) {
    return {p.Silent, p.IgnoreVersion, p.IgnoreDFU, p.IgnoreCCID, p.WarnCCID};
}

// As the cases below show, under windows the file name is lower-cased and a leading "/" always
// makes a switch. Under posix the case is kept and an absolute path may be the file.
const TParamRules windows{true, false}, posix{false, true};

// Parsing into a TParams made from no arguments leaves only what ParseParams sets under these
// rules; posix is the default.
TParams Parse(const std::vector<std::string>& args, const TParamRules& rules = posix) {
    TParams p(std::vector<std::string>{});
    ParseParams(p, args, rules);
    return p;
}

} // namespace

TEST(Params, Switches) {
    struct Case {
        std::vector<std::string> args;
        Flags flags;
    };
    // Full names and short forms match in any case after "/" or "-", but "/silently" and "/sil"
    // show that a longer or shorter word matches nothing.
    const Case cases[] = {
        {{"/S"}, {true, false, false, false, false}},
        {{"-Silent"}, {true, false, false, false, false}},
        {{"/silent", "/silent"}, {true, false, false, false, false}},
        {{"/silently"}, {}},
        {{"/sil"}, {}},
        {{"/iv", "/id", "/ic", "/wc"}, {false, true, true, true, true}},
        {{"-IgnoreVersion", "/IGNOREDFU", "/ignoreCCID", "-warnccid"},
         {false, true, true, true, true}},
        {{"/wc", "/s"}, {true, false, false, false, true}},
        {{"/", "-", "", "s", "/x"}, {}},
    };
    // Every case must hold under both rule sets, and none of these arguments may become the file.
    for (const Case& c : cases)
        for (const TParamRules& rules : {windows, posix}) {
            const TParams p = Parse(c.args, rules);
            EXPECT_TRUE(Of(p) == c.flags) << ::testing::PrintToString(c.args);
            EXPECT_EQ(p.FileName, "") << ::testing::PrintToString(c.args);
        }
}

TEST(Params, FileArgument) {
    struct Case {
        std::vector<std::string> args;
        TParamRules rules;
        std::string file;
    };
    // Under windows an argument without a dot is passed over, quotes are cut from either end
    // (three quotes leave one), and only ASCII letters are lower-cased.
    const Case cases[] = {
        {{"ab"}, windows, ""},
        {{"a.b"}, windows, "a.b"},
        {{"x.bin", "y.bin"}, windows, "x.bin"},
        {{"ab", "/s", "y.bin"}, windows, "y.bin"},
        {{"C:\\Firmware\\New.BIN"}, windows, "c:\\firmware\\new.bin"},
        {{"C:\\Firmware\\New.BIN"}, posix, "C:\\Firmware\\New.BIN"},
        {{"\"x.bin\""}, windows, "x.bin"},
        {{"\"x.bin"}, windows, "x.bin"},
        {{"x.bin\""}, windows, "x.bin"},
        {{"\"\"\""}, windows, "\""},
        {{"\u00C4BC.bin"}, windows, "\u00C4bc.bin"}, // only A to Z change
        // An absolute path on a system where "/" starts one.
        {{"/home/Me/New.BIN", "/s"}, posix, "/home/Me/New.BIN"},
        {{"/home/Me/New.BIN"}, windows, ""},
        {{"/silent/"}, posix, "/silent/"},
        {{"//s"}, posix, "//s"},
        {{"//s"}, windows, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.args, c.rules).FileName, c.file) << ::testing::PrintToString(c.args);
}

// The expectation follows FileNamesIgnoreCase(), so the test holds on systems of either kind.
TEST(Params, TheFileKeepsItsCaseWhereFileNamesDoNot) {
    const TParams p({"Dir/Image.BIN"});
    EXPECT_EQ(p.FileName, FileNamesIgnoreCase() ? "dir/image.bin" : "Dir/Image.BIN");
}

TEST(Params, ListAndReportSwitches) {
    struct Case {
        std::vector<std::string> args;
        TParamRules rules;
        bool list;
        std::string report, file;
    };
    // A switch must match its whole name up to "=": "/reports=x" and a bare "/report" set nothing,
    // and under posix a path that merely contains "report=" stays the file.
    const Case cases[] = {
        {{"/l"}, posix, true, "", ""},
        {{"-LIST", "x.bin"}, posix, true, "", "x.bin"},
        // The value may hold slashes and keeps its case; the first other
        // argument still names the image.
        {{"/report=/var/Log/fw.json", "/opt/fw/a.bin"},
         posix,
         false,
         "/var/Log/fw.json",
         "/opt/fw/a.bin"},
        {{"-Report=C:\\Logs\\FW.json", "a.bin"}, windows, false, "C:\\Logs\\FW.json", "a.bin"},
        {{"/reports=x", "/report"}, posix, false, "", ""},
        {{"/opt/report=x/a.bin"}, posix, false, "", "/opt/report=x/a.bin"},
    };
    for (const Case& c : cases) {
        const TParams p = Parse(c.args, c.rules);
        EXPECT_EQ(p.List, c.list) << c.args[0];
        // A list is a silent run that updates nothing.
        EXPECT_EQ(p.Silent, c.list) << c.args[0];
        EXPECT_EQ(p.ReportFile, c.report) << c.args[0];
        EXPECT_EQ(p.FileName, c.file) << c.args[0];
    }
}

TEST(Params, HelpVersionAndUnknownSwitches) {
    struct Case {
        std::vector<std::string> args;
        TParamRules rules;
        bool help, version;
        std::vector<std::string> unknown;
        std::string file;
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {{"--help"}, posix, true, false, {}, ""},
        {{"-h"}, posix, true, false, {}, ""},
        {{"/?"}, posix, true, false, {}, ""},
        {{"-?"}, windows, true, false, {}, ""},
        {{"/HELP"}, windows, true, false, {}, ""},
        {{"--version"}, posix, false, true, {}, ""},
        {{"/Version", "/s"}, windows, false, true, {}, ""},
        // Typos are kept as given; the known switches around them still count.
        {{"/slient", "-IgnorV", "/s"}, posix, false, false, V{"/slient", "-IgnorV"}, ""},
        {{"--silent", "/", "-"}, windows, false, false, V{"--silent", "/", "-"}, ""},
        // A path where "/" starts one is an image, never a switch.
        {{"/opt/fw/a.bin", "/x"}, posix, false, false, V{"/x"}, "/opt/fw/a.bin"},
        {{"/opt/fw/a.bin"}, windows, false, false, V{"/opt/fw/a.bin"}, ""},
        {{"/report=x", "a.bin"}, posix, false, false, {}, "a.bin"},
    };
    for (const Case& c : cases) {
        const TParams p = Parse(c.args, c.rules);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(p.Help, c.help) << name;
        EXPECT_EQ(p.Version, c.version) << name;
        EXPECT_EQ(p.UnknownSwitches, c.unknown) << name;
        EXPECT_EQ(p.FileName, c.file) << name;
    }
}

// Scenario files are outside input: every mistake is refused with a message
// that names its place, and nothing in a file can crash the simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimCodes.h"
#include "SimDevice.h"
#include "SimReaderConf.h"
#include "SimScenario.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

using namespace readersim;

namespace {

// A reader without "generic_driver" gets the maker's defaults: vendor ID 0x3A5C, a driver version,
// a descriptor, and an IfdVersion built from "firmware". Here "2.10" gives Major 2 and Minor 10,
// and the IfdVersion is 0x02100000, with each part's decimal digits showing as hex digits. A
// generic reader gets none of these, even when it names a firmware.
TEST(ReaderSimScenario, DefaultsFollowTheDriver) {
    TScenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"readers": [
        {"name": "Maker 00 00", "product_id": "5790", "serial": "S1", "firmware": "2.10"},
        {"name": "Generic 00 00", "generic_driver": true, "firmware": "1.23"}]})",
                              s, error))
        << error;
    // ASSERT rather than EXPECT, so the indexing into Devices below never runs past a shorter
    // vector.
    ASSERT_EQ(s.Devices.size(), 2u);
    const TDeviceConfig& maker = s.Devices[0];
    EXPECT_EQ(maker.VendorID, 0x3A5C);
    EXPECT_EQ(maker.ProductID, 0x5790);
    ASSERT_TRUE(maker.DriverVersion);
    EXPECT_EQ(maker.DriverFirmware.Minor, 10);
    EXPECT_TRUE(maker.Descriptor);
    // The value the generic driver contrasts with below: 0 whatever its "firmware" says.
    EXPECT_EQ(maker.IfdVersion, 0x02100000u);
    // A given serial is served as text; without one, as with the generic reader, the attribute is
    // refused.
    EXPECT_EQ(maker.SerialAttribute.Kind, TTextAttribute::TKind::Text);
    EXPECT_EQ(maker.SerialAttribute.Text, "S1");
    // Unless given, the friendly name follows the reader name and the vendor name is refused.
    EXPECT_EQ(maker.FriendlyName.Kind, TTextAttribute::TKind::ReaderName);
    EXPECT_EQ(maker.VendorName.Kind, TTextAttribute::TKind::Refused);
    // The escape is not refused by default, yet EscapeError already holds kEscapeRefused, the code
    // used whenever a refusal is switched on.
    EXPECT_FALSE(maker.Escape.Refused);
    EXPECT_EQ(maker.EscapeError, kEscapeRefused);

    const TDeviceConfig& generic = s.Devices[1];
    // "1.23" was given, but the generic driver has no driver version, descriptor or IfdVersion.
    EXPECT_FALSE(generic.DriverVersion);
    EXPECT_FALSE(generic.Descriptor);
    EXPECT_EQ(generic.IfdVersion, 0u);
    EXPECT_EQ(generic.SerialAttribute.Kind, TTextAttribute::TKind::Refused);

    // With no "service" object, the service is available and a stale context reports
    // kStaleContext.
    EXPECT_TRUE(s.Service.Available);
    EXPECT_EQ(s.Service.StaleError, kStaleContext);
}

// Each case must be refused with a message containing the expected text. Several texts are
// prefixes: "readers[0].vendor_id: expected" covers both a string that is not a number and -1. The
// case of 100000 nested brackets must end in an ordinary "expected an object" message instead of
// exhausting the stack. The byte 0xFF inside a string is not valid UTF-8 and must be a parse
// error.
TEST(ReaderSimScenario, RefusesMistakesNamingThePlace) {
    const struct {
        std::string Json;
        const char* Message;
    } cases[] = {
        {"", "parse error"},
        {"{\"readers\": [", "parse error"},
        {"{\"readers\": []} x", "parse error"},
        {"{\"readers\": [\"\xFF\"]}", "parse error"},
        {std::string(100000, '[') + std::string(100000, ']'), "scenario: expected an object"},
        {"[]", "scenario: expected an object"},
        {"{}", "readers: expected an array"},
        {R"({"readers": {}})", "readers: expected an array"},
        {R"({"reader": []})", "scenario: unknown key \"reader\""},
        {R"({"readers": [5]})", "readers[0]: expected an object"},
        {R"({"readers": [{}]})", "readers[0]: needs \"name\""},
        {R"({"readers": [{"name": ""}]})", "readers[0].name: must not be empty"},
        {R"({"readers": [{"name": 5}]})", "readers[0].name: expected a string"},
        {R"({"readers": [{"name": "R", "colour": "red"}]})", "readers[0]: unknown key \"colour\""},
        {R"({"readers": [{"name": "R", "vendor_id": "XYZ"}]})", "readers[0].vendor_id: expected"},
        {R"({"readers": [{"name": "R", "vendor_id": 70000}]})", "readers[0].vendor_id: value out"},
        {R"({"readers": [{"name": "R", "vendor_id": -1}]})", "readers[0].vendor_id: expected"},
        {R"({"readers": [{"name": "R", "product_id": true}]})", "readers[0].product_id: expected"},
        {R"({"readers": [{"name": "R", "firmware": "2"}]})",
         "readers[0].firmware: expected a version"},
        {R"({"readers": [{"name": "R", "firmware": "2.256"}]})", "readers[0].firmware"},
        {R"({"readers": [{"name": "R", "firmware": 2.1}]})", "readers[0].firmware"},
        {R"({"readers": [{"name": "R", "serial": "é"}]})", "readers[0].serial: only ASCII"},
        {R"({"readers": [{"name": "R", "card_present": "yes"}]})", "readers[0].card_present"},
        {R"({"readers": [{"name": "R", "attach_ms": -5}]})", "readers[0].attach_ms"},
        {R"({"readers": [{"name": "R", "attach_ms": 1.5}]})", "readers[0].attach_ms"},
        {R"({"readers": [{"name": "R", "attach_ms": 100, "detach_ms": 100}]})",
         "readers[0].detach_ms: must be later"},
        {R"({"readers": [{"name": "R", "reader_query": "7 0"}]})", "readers[0].reader_query"},
        {R"({"readers": [{"name": "R", "atr": "3B0"}]})", "readers[0].atr"},
        {R"({"readers": [{"name": "R", "protocol": "T2"}]})", "readers[0].protocol"},
        {R"({"readers": [{"name": "R", "escape_refused": {}}]})",
         "readers[0].escape_refused: names no condition"},
        {R"({"readers": [{"name": "R", "escape_refused": "until"}]})", "readers[0].escape_refused"},
        {R"({"readers": [{"name": "R", "escape_error": 0}]})",
         "readers[0].escape_error: a failure"},
        {R"({"readers": [{"name": "R", "escape_error": "SCARD_E_BOGUS"}]})",
         "readers[0].escape_error: expected a status code"},
        {R"({"readers": [{"name": "R", "mode": "update"}]})", "readers[0]: starts in update mode"},
        {R"({"readers": [{"name": "R", "mode": "dfu"}]})", "readers[0].mode"},
        {R"({"readers": [{"name": "R", "update": {}}]})", "readers[0].update: needs \"name\""},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "bootloader": {"length": 300}}}]})",
         "readers[0].update.bootloader.length: at most 256"},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "bootloader": {"sw": "90"}}}]})",
         "readers[0].update.bootloader.sw: expected two bytes"},
        {R"({"readers": [{"name": "R", "update": {"name": "D",
             "bootloader": {"answer": "90 00", "error": 1}}}]})",
         "readers[0].update.bootloader: \"answer\" and \"error\""},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "appear_ms": -5}}]})",
         "readers[0].update.appear_ms: expected a whole number"},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "return_name": ""}}]})",
         "readers[0].update.return_name: must not be empty"},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "cmac": "00 11"}}]})",
         "readers[0].update.cmac: expected 32 bytes"},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "strict": "yes"}}]})",
         "readers[0].update.strict: expected true, false or an object with page_pause_ms"},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "strict": {"pause": 1}}}]})",
         "readers[0].update.strict: unknown key \"pause\""},
        {R"({"readers": [{"name": "R", "update": {"name": "D",
             "strict": {"page_pause_ms": -1}}}]})",
         "readers[0].update.strict.page_pause_ms: expected a whole number"},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "cmac_error_sw": "65"}}]})",
         "readers[0].update.cmac_error_sw: expected two bytes"},
        {R"({"readers": [{"name": "R", "update": {"name": "D", "image": "/nonexistent/i.bin"}}]})",
         "readers[0].update.image: /nonexistent/i.bin: cannot be read"},
        {R"({"readers": [{"name": "R", "records_file": 3}]})", "readers[0].records_file"},
        {R"({"readers": [{"name": "R", "rules": {}}]})", "readers[0].rules: expected an array"},
        {R"({"readers": [{"name": "R", "rules": [{"answer": "90 00"}]}]})",
         "readers[0].rules[0]: needs \"op\""},
        {R"({"readers": [{"name": "R", "rules": [{"op": "send", "answer": "90 00"}]}]})",
         "readers[0].rules[0].op"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "transmit"}]}]})",
         "readers[0].rules[0]: needs exactly one of"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "transmit", "control": "escape",
             "answer": ""}]}]})",
         "readers[0].rules[0].control: only for op \"control\""},
        {R"({"readers": [{"name": "R", "rules": [{"op": "control", "times": -1, "answer": ""}]}]})",
         "readers[0].rules[0].times"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "control", "error": 0}]}]})",
         "readers[0].rules[0].error: a failure"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "control", "share": "direct",
             "error": 1}]}]})",
         "readers[0].rules[0].share: only for op \"connect\""},
        {R"({"readers": [{"name": "R", "rules": [{"op": "connect", "share": "any",
             "error": 1}]}]})",
         "readers[0].rules[0].share: expected"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "connect", "answer": ""}]}]})",
         "readers[0].rules[0]: a connection can only be refused"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "transmit", "stop_service_ms": 5,
             "answer": ""}]}]})",
         "readers[0].rules[0]: needs exactly one of"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "transmit", "stop_service_ms": 5,
             "delay_ms": 5}]}]})",
         "readers[0].rules[0]: needs exactly one of"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "connect", "delay_ms": 5}]}]})",
         "readers[0].rules[0].delay_ms: only for op"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "connect", "stop_service_ms": 5}]}]})",
         "readers[0].rules[0].stop_service_ms: only for op"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "control", "stop_service_ms": -1}]}]})",
         "readers[0].rules[0].stop_service_ms"},
        {R"({"service": {"available": 1}, "readers": []})", "service.available"},
        {R"({"service": {"restarts": [{"down_ms": 5}]}, "readers": []})",
         "service.restarts[0]: needs \"at_ms\""},
        {R"({"service": {"restarts": [{"at_ms": 500, "down_ms": 100}, {"at_ms": 550}]},
             "readers": []})",
         "service.restarts[1].at_ms: must be later"},
        {R"({"service": {"start_ms": 300, "restarts": [{"at_ms": 200}]}, "readers": []})",
         "service.restarts[0].at_ms: must be later"},
        {R"({"readers": [{"name": "Same"}, {"name": "Same", "attach_ms": 10}]})",
         "readers[1]: the name \"Same\" is used by readers[0]"},
        {R"({"readers": [{"name": "A", "update": {"name": "D"}},
                         {"mode": "update", "update": {"name": "D"}}]})",
         "readers[1]: the name \"D\""},
        {R"({"readers": [{"name": "A", "update": {"name": "D", "return_name": "B"}},
                         {"name": "B"}]})",
         "readers[1]: the name \"B\""},
        // A signal's moment is not known in advance: only the device pulled
        // out on it, or raising it, hands its name on.
        {R"({"readers": [{"name": "Same", "detach_ms": 100},
                         {"name": "Same", "attach_on": "s"}]})",
         "readers[1]: the name \"Same\""},
        {R"({"readers": [{"name": "Same", "detach_on": "s"},
                         {"name": "Same", "attach_on": "t"}]})",
         "readers[1]: the name \"Same\""},
        {R"({"readers": [{"name": "R", "attach_on": ""}]})",
         "readers[0].attach_on: must not be empty"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "connect", "signal": "s"}]}]})",
         "readers[0].rules[0].signal: only for op"},
        {R"({"readers": [{"name": "R", "rules": [{"op": "control", "signal": "s",
                                                  "answer": "90 00"}]}]})",
         "readers[0].rules[0]: needs exactly one of"},
    };
    // Only the failure and its message are checked; what ParseScenario leaves in s after a refusal
    // is not.
    for (const auto& c : cases) {
        // Cut to 120 characters, because one case is 200000 characters long.
        SCOPED_TRACE(c.Json.substr(0, 120));
        TScenario s;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.Json, s, error));
        // A substring search, so the parser may add detail after the expected text.
        EXPECT_NE(error.find(c.Message), std::string::npos) << error;
    }
}

// The update-mode device learns its CMAC and the new version from an image of
// the secure layout only.
TEST(ReaderSimScenario, ImageMustBeOfTheSecureLayout) {
    // Three images are tried: one built to the secure layout, which must be accepted, then one of
    // the DFU layout and 61568 bytes of 0xFF, which must both be refused.
    TTempDir dir;
    TSecureImageSpec spec;
    // Minor 0x10 is set here so the facts read back from the image can be compared with it below.
    spec.VersionMajor = 2;
    spec.VersionMinor = 0x10;
    const struct {
        TBytes Image;
        bool Ok;
    } cases[] = {
        {BuildSecureImage(spec), true}, {BuildDfuImage(), false}, {TBytes(61568, 0xFF), false}};
    for (const auto& c : cases) {
        // Each case overwrites the same file, so only the current case's bytes are there when the
        // scenario is parsed.
        const std::string file = dir.File("image.bin");
        WriteBytesToFile(file, c.Image);
        TScenario s;
        std::string error;
        // JsonText escapes the temporary path, so characters in it that JSON treats specially
        // cannot break the scenario text.
        const bool ok = ParseScenario(R"({"readers": [{"name": "R", "update": {"name": "D",
            "image": ")" + JsonText(file) +
                                          "\"}}]}",
                                      s, error);
        // ASSERT, so an unexpected result stops before Update->Image is dereferenced below.
        ASSERT_EQ(ok, c.Ok) << error;
        if (!ok) {
            // Refused images must carry this wording whichever wrong layout they have.
            EXPECT_NE(error.find("not a firmware image of the secure layout"), std::string::npos)
                << error;
            continue;
        }
        // Update and Image are used without checks; the accepted case has both, since "update" and
        // "image" were given and parsing succeeded.
        const TImageFacts& facts = *s.Devices[0].Update->Image;
        EXPECT_EQ(facts.CMACBlock1, spec.CMACBlock1);
        EXPECT_EQ(facts.CMACBlock2, spec.CMACBlock2);
        EXPECT_EQ(facts.Version.Major, 2);
        EXPECT_EQ(facts.Version.Minor, 0x10);
    }
}

// The counterparts of the refused name clashes: a reader detached at 100 ms frees its name for one
// attached at 100 ms, and the same signal may both pull one device out and bring in the next under
// its name.
TEST(ReaderSimScenario, NamesMayRepeatAtDifferentTimes) {
    TScenario s;
    std::string error;
    EXPECT_TRUE(ParseScenario(R"({"readers": [{"name": "Same", "detach_ms": 100},
                                              {"name": "Same", "attach_ms": 100}]})",
                              s, error))
        << error;
    EXPECT_TRUE(ParseScenario(R"({"readers": [{"name": "Same", "detach_on": "swap"},
                                              {"name": "Same", "attach_on": "swap"}]})",
                              s, error))
        << error;
}

// Numbers may be written as hex strings with or without "0x" or as plain decimals: 22416 is
// 0x5790, 3224508 is 0x003133BC, and "02110000" is read as hex. Status codes may be named or given
// in hex, and "0x80100016" must resolve to kNotTransacted. Byte strings may mix case and leave out
// spaces.
TEST(ReaderSimScenario, ValuesInTheirWrittenForms) {
    TScenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"readers": [
        {"name": "A", "vendor_id": "0x04e6", "product_id": 22416, "ifd_version": "02110000",
         "escape_error": "ERROR_INVALID_FUNCTION", "reader_query": "0701FFab",
         "rules": [{"op": "control", "control": 3224508, "error": "0x80100016"}]}]})",
                              s, error))
        << error;
    const TDeviceConfig& d = s.Devices[0];
    EXPECT_EQ(d.VendorID, 0x04E6);
    EXPECT_EQ(d.ProductID, 0x5790);
    EXPECT_EQ(d.IfdVersion, 0x02110000u);
    EXPECT_EQ(d.EscapeError, kWinInvalidFunction);
    EXPECT_EQ(d.ReaderQuery, (TBytes{0x07, 0x01, 0xFF, 0xAB}));
    ASSERT_EQ(d.Rules.size(), 1u);
    EXPECT_EQ(d.Rules[0].Code, 0x003133BCu);
    EXPECT_EQ(d.Rules[0].Answer.Error, kNotTransacted);
}

// DriverOptionAllowsEscape reads the generic driver's plist text. In these cases only 0x0001 and
// 0x0005 allow the escape, and whitespace between the key and its string is accepted. A plain "4",
// a non-number, a string without its closing tag, or the value under another key all disallow it.
TEST(ReaderSimScenario, DriverOptionOfTheGenericDriver) {
    const struct {
        const char* Plist;
        bool Allowed;
    } cases[] = {
        {"<key>ifdDriverOptions</key>\n\t<string>0x0000</string>", false},
        {"<key>ifdDriverOptions</key>\n\t<string>0x0001</string>", true},
        {"<key>ifdDriverOptions</key><string>0x0005</string>", true},
        {"<key>ifdDriverOptions</key><string>4</string>", false},
        {"<key>ifdDriverOptions</key><string>junk</string>", false},
        {"<key>ifdDriverOptions</key><string>0x0001", false},
        {"<key>ifdVendorID</key><string>0x0001</string>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriverOptionAllowsEscape(c.Plist), c.Allowed) << c.Plist;
}

// Only readers present at the start are listed: "Later" attaches at 100 ms, so index 1 is absent
// while the others keep their scenario indices 0 and 2 in DEVICENAME, CHANNELID and the link's
// name. The trailing " 00 00" is dropped from each FRIENDLYNAME, and the device starting in update
// mode is listed under its update name.
TEST(ReaderSimScenario, ReaderConfForAPrivatePcscd) {
    TScenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"readers": [
        {"name": "KVX Veyra 00 00"},
        {"name": "Later 00 00", "attach_ms": 100},
        {"mode": "update", "update": {"name": "QDA7 DFU Adapter"}}]})",
                              s, error));
    TTempDir dir;
    const std::string driver = dir.File("driver.so");
    // The driver's content is six bytes, so the size check below can tell whether the link leads
    // to this file.
    std::ofstream(driver) << "driver";
    ASSERT_TRUE(WriteReaderConf(s, "", driver, dir.Path(), error)) << error;
    std::ifstream file(dir.File("reader.conf"));
    std::stringstream text;
    text << file.rdbuf();
    const std::string link0 = dir.File("ifd-readersim-0.so");
    const std::string link2 = dir.File("ifd-readersim-2.so");
    EXPECT_EQ(text.str(), "FRIENDLYNAME \"KVX Veyra\"\nDEVICENAME readersim:0\nLIBPATH " + link0 +
                              "\nCHANNELID 0\n\nFRIENDLYNAME \"QDA7 DFU Adapter\"\n"
                              "DEVICENAME readersim:2\nLIBPATH " +
                              link2 + "\nCHANNELID 2\n\n");
    // file_size follows the link, so 6 bytes means ifd-readersim-0.so resolves to the driver
    // written above.
    EXPECT_EQ(std::filesystem::file_size(link0), 6u);

    // A double quote in a name cannot go inside the quoted FRIENDLYNAME, so writing reader.conf is
    // refused, and the message names the offending reader.
    ASSERT_TRUE(ParseScenario(R"({"readers": [{"name": "Say \"hi\" 00 00"}]})", s, error));
    EXPECT_FALSE(WriteReaderConf(s, "", driver, dir.Path(), error));
    EXPECT_NE(error.find("readers[0]"), std::string::npos);
}

#ifdef READERSIM_DOC
// Every scenario the documentation shows is one the simulator takes.
TEST(ReaderSimScenario, DocumentedExamplesAreValid) {
    // READERSIM_DOC is the documentation's path, given at build time; without it this test is not
    // compiled.
    std::ifstream file(READERSIM_DOC);
    std::stringstream doc;
    doc << file.rdbuf();
    const std::string text = doc.str();
    // The examples' image file, made real.
    TTempDir dir;
    // The default spec is enough, since the examples only need an image that parses.
    WriteBytesToFile(dir.File("image.bin"), BuildSecureImage({}));
    int examples = 0;
    const std::string open = "```json\n";
    // at is moved past the opening fence before the next search, so the same fence is never found
    // twice and the loop always moves forward.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        // The example runs up to the next fence after the opening one.
        std::string example = text.substr(at, text.find("```", at) - at);
        // Only the first mention of this path is replaced; an example that named the image twice
        // would keep the second path.
        const std::string image = "/tmp/test/image.bin";
        if (const auto i = example.find(image); i != std::string::npos)
            example.replace(i, image.size(), dir.File("image.bin"));
        TScenario s;
        std::string error;
        EXPECT_TRUE(ParseScenario(example, s, error)) << error << " in\n" << example;
        ++examples;
    }
    // At least 10 examples must be found, so a document whose fences no longer match "```json"
    // fails instead of passing with nothing checked.
    EXPECT_GE(examples, 10);
}
#endif

} // namespace

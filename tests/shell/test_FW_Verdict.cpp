// What the program does with a reader, for every kind of reader and switch
// that changes it: one table, read as "/list" prints it.
#include <gtest/gtest.h>

#include "shell/FW_Verdict.h"
#include "support/FW_Language.h"

namespace {

// Facts for one row, given positionally in the table in this order: Major, Minor, Generic, HP,
// DFU, EscapeFailed, Foreign, BootLoaderValid. So {1, 3, false, false, true, false, true} is
// firmware 1.3 in update mode, of a foreign product, with a valid boot loader.
struct TReaderFacts {
    int Major = 1, Minor = 0;
    // The loop below copies each flag to a field of the reader; the HP flag changes only the
    // vendor ID.
    bool Generic = false, HP = false, DFU = false, EscapeFailed = false;
    // In update mode: none of the image's products (as the boot loader
    // shows itself), and whether its boot loader identified as valid.
    bool Foreign = false, BootLoaderValid = true;
};

// One row: Switches are parsed by TParams, Matching is passed as is to ReaderVerdict, and Verdict
// and Needed are what its result must show. Name is printed only when a check fails.
struct TCase {
    const char* Name;
    TReaderFacts Reader;
    std::vector<std::string> Switches;
    bool Matching;
    const char* Verdict;
    bool Needed;
};

} // namespace

TEST(Verdict, EachReaderAndSwitch) {
    // The image is 1.16 for products 5710 and 5711 of vendor 3A5C.
    TFirmware image;
    image.VersionMajor = 1;
    image.VersionMinor = 16;
    image.VendorID = 0x3A5C;
    image.ProductIDs = {0x5710, 0x5711};
    // Versions are compared as numbers: 1.100 is newer than the image's 1.16, even though the text
    // "100" sorts before "16". Update-mode rows use 1.3, older than the image, so a skipped
    // verdict there does not come from the version.
    const TCase cases[] = {
        {"older", {1, 2}, {}, true, "would update", true},
        {"the image's own version", {1, 16}, {}, true, "up to date", false},
        {"newer, compared as numbers", {1, 100}, {}, true, "up to date", false},
        {"newer, any version taken", {2, 0}, {"/iv"}, true, "would update", true},
        {"not for this image", {1, 2}, {}, false, "not matching", true},
        {"generic driver, no switch", {1, 2, true}, {}, true, "would update", true},
        {"generic driver, warned", {1, 2, true}, {"/wc"}, true, "skipped: generic driver", true},
        {"generic driver, left out", {1, 2, true}, {"/ic"}, true, "skipped: generic driver", true},
        {"generic driver, left out, other product",
         {1, 2, true},
         {"/ic"},
         false,
         "skipped: generic driver",
         true},
        {"HP keyboard on the generic driver",
         {1, 2, true, true},
         {},
         true,
         "skipped: generic driver",
         true},
        {"HP keyboard on HP's driver", {1, 2, false, true}, {}, true, "would update", true},
        {"escape refused on the generic driver",
         {0, 0, true, false, false, true},
         {},
         false,
         "needs driver setting",
         true},
        {"update mode", {1, 3, false, false, true}, {}, true, "skipped: update mode", false},
        {"update mode, any version taken",
         {1, 3, false, false, true},
         {"/iv"},
         true,
         "would update",
         true},
        {"update mode, left out",
         {1, 3, false, false, true},
         {"/iv", "/id"},
         true,
         "skipped: update mode",
         true},
        // Stranded by an update cut short: a run without a window finishes
        // it, the window leaves it to its user.
        {"stranded, silent",
         {1, 3, false, false, true, false, true},
         {"/s"},
         true,
         "will finish update",
         true},
        {"stranded, list",
         {1, 3, false, false, true, false, true},
         {"/l"},
         true,
         "will finish update",
         true},
        {"stranded, any version taken",
         {1, 3, false, false, true, false, true},
         {"/s", "/iv"},
         true,
         "will finish update",
         true},
        {"stranded, left out",
         {1, 3, false, false, true, false, true},
         {"/s", "/id"},
         true,
         "skipped: update mode",
         false},
        {"stranded, in the window",
         {1, 3, false, false, true, false, true},
         {},
         true,
         "skipped: update mode",
         false},
        {"stranded, boot loader not valid",
         {1, 3, false, false, true, false, true, false},
         {"/s"},
         true,
         "skipped: update mode",
         false},
        {"update mode, the image's product, silent",
         {1, 3, false, false, true},
         {"/s"},
         true,
         "skipped: update mode",
         false},
    };
    // A single TPCSCRaw made from an empty string is handed by address to every reader, so it
    // lives across the whole loop.
    TPCSCRaw unbound("");
    for (const TCase& c : cases) {
        // A new reader for each row keeps fields set by one row, such as the update-mode kind,
        // from reaching the next row.
        TPCSCReader reader("KVX Veyra 5100 F 00 00", &unbound);
        reader.FirmwareMajor = c.Reader.Major;
        reader.FirmwareMinor = c.Reader.Minor;
        reader.GenericDriver = c.Reader.Generic;
        reader.VendorID = c.Reader.HP ? 0x03F0 : 0x3A5C;
        // Product 0x0000 is neither of the image's products 0x5710 and 0x5711; the other rows use
        // 0x5710.
        reader.ProductID = c.Reader.Foreign ? 0x0000 : 0x5710;
        reader.IsDFU = c.Reader.DFU;
        // Kind and boot state are set only in update mode. An invalid boot loader gets the state
        // 1, and the rows rely on that value differing from BootStateValid.
        if (c.Reader.DFU) {
            reader.ReaderKind = TPCSCReader::ReaderKindUpdateMode;
            reader.BootState = c.Reader.BootLoaderValid ? TPCSCReader::BootStateValid : 1;
        }
        reader.EscapeFailed = c.Reader.EscapeFailed;
        // Matching comes from the row rather than from the IDs, so the "not for this image" row
        // reaches that verdict with the image's own product.
        const TVerdict v = ReaderVerdict(reader, image, TParams(c.Switches), c.Matching);
        EXPECT_EQ(v.Text(), c.Verdict) << c.Name;
        EXPECT_EQ(v.Needed, c.Needed) << c.Name;
    }
}

// Language 1 reads the English column, so both texts are compared in English. The flag chooses
// between the text naming the keyboard's own driver and the general advice to use the
// manufacturer's driver.
TEST(Verdict, TheDriverWarningNamesHPsDriverForHPsKeyboards) {
    CurrentLanguage = 1;
    EXPECT_EQ(DriverWarningText(true),
              "<b>Firmware update may fail with Generic MS CCID driver.</b><br><b>Kindly upgrade "
              "the smartcard reader to the HP Smartcard CCID Keyboard driver.</b>");
    EXPECT_EQ(DriverWarningText(false), "<b>Firmware update may fail with Generic MS CCID "
                                        "driver.</b><br><b>Kindly upgrade to manufacturer "
                                        "driver.</b>");
}

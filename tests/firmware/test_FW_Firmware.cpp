/*
 * Tests how TFirmware loads and validates update images. The tests cover size limits and LoadState
 * codes on load, the secure layout read from the trailer after the last EPROMVALID, and the DFU
 * layout with its checksums, tags and text blocks. They also cover tag search ranges and the image
 * CRC. Validate works on Data however it was filled, so most tests set Data directly. Images come
 * from BuildSecureImage and BuildDfuImage and are then altered byte by byte.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "firmware/FW_Firmware.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace {

// Validates image bytes as if loaded from a file.
TFirmware Validated(const TBytes& image, bool* ok = nullptr) {
    // When ok is given, it receives Validate's result, while the firmware is returned for its
    // fields.
    TFirmware firmware;
    firmware.Data = image;
    const bool valid = firmware.Validate();
    if (ok)
        *ok = valid;
    return firmware;
}

} // namespace

TEST(FirmwareLoad, SizeAndExistenceDecideAndLoadStateTellsWhy) {
    TTempDir dir;
    struct Case {
        int size;
        bool loaded;
        int state;
    };
    // Sizes from 61440 to 61568 bytes load; one byte either side fails with LoadState 3, as does
    // an empty file.
    for (const Case& c : {Case{61439, false, 3},
                          {61440, true, 0},
                          {61441, true, 0},
                          {61568, true, 0},
                          {61569, false, 3},
                          {0, false, 3}}) {
        const std::string path = dir.File(std::to_string(c.size) + ".bin");
        WriteBytesToFile(path, TBytes(c.size, 0x5A));
        TFirmware firmware;
        EXPECT_EQ(firmware.LoadFromFile(path), c.loaded) << c.size;
        EXPECT_EQ(firmware.LoadState, c.state) << c.size;
        // A failed load leaves DataSize at 0 for a fresh TFirmware.
        EXPECT_EQ(firmware.DataSize(), c.loaded ? c.size : 0) << c.size;
        // Bytes already in memory obey the same sizes.
        TFirmware inMemory;
        EXPECT_EQ(inMemory.LoadFromBytes(TBytes(c.size, 0x5A)), c.loaded) << c.size;
        EXPECT_EQ(inMemory.LoadState, c.state) << c.size;
        EXPECT_EQ(inMemory.DataSize(), c.loaded ? c.size : 0) << c.size;
    }
    // A missing file or an empty name gives LoadState 1, and a directory gives 2.
    TFirmware firmware;
    EXPECT_FALSE(firmware.LoadFromFile(dir.File("missing.bin")));
    EXPECT_EQ(firmware.LoadState, 1);
    EXPECT_FALSE(firmware.LoadFromFile(""));
    EXPECT_EQ(firmware.LoadState, 1);
    EXPECT_FALSE(firmware.LoadFromFile(dir.Path()));
    EXPECT_EQ(firmware.LoadState, 2);
}

TEST(FirmwareLoad, AWrongSizeKeepsTheEarlierDataAndCannotBeValidated) {
    TTempDir dir;
    const TBytes image = BuildSecureImage();
    WriteBytesToFile(dir.File("good.bin"), image);
    WriteBytesToFile(dir.File("short.bin"), TBytes(100, 0));
    TFirmware firmware;
    ASSERT_TRUE(firmware.LoadFromFile(dir.File("good.bin")));
    // A load of the wrong size keeps the earlier good image in Data. Validate then refuses it,
    // because LoadState now records the failure.
    EXPECT_FALSE(firmware.LoadFromFile(dir.File("short.bin")));
    EXPECT_EQ(firmware.Data, image);
    EXPECT_FALSE(firmware.Validate());
    EXPECT_EQ(firmware.FirmwareType, ftNone);
}

#ifndef _WIN32
// A name checked as a plain file and then swapped for a FIFO before the open
// would block a silent run forever. Another thread swaps the name between an
// image and a FIFO while the loader reads it again and again: every load
// must end, with the image or with "could not be opened".
TEST(FirmwareLoad, ANameSwappedForAFifoNeverBlocks) {
    TTempDir dir;
    const TBytes image = BuildSecureImage();
    const std::string path = dir.File("image.bin");
    const std::string good = dir.File("good");
    const std::string fifo = dir.File("fifo");
    const std::string next = dir.File("next");
    WriteBytesToFile(good, image);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // path starts as a hard link to the good image, so the first loads see a regular file.
    ASSERT_EQ(::link(good.c_str(), path.c_str()), 0);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Links the next target under a spare name and renames it over path, so path always names
        // either the image or the FIFO and never nothing.
        for (bool toFifo = true; !done; toFifo = !toFifo) {
            ::unlink(next.c_str());
            if (::link((toFifo ? fifo : good).c_str(), next.c_str()) == 0)
                ::rename(next.c_str(), path.c_str());
        }
    });
    auto loads = std::async(std::launch::async, [&] {
        int fromImage = 0;
        for (int i = 0; i < 30000; ++i) {
            TFirmware firmware;
            const bool loaded = firmware.LoadFromFile(path);
            // A success must have read exactly the image, and a failure must be LoadState 2;
            // anything else returns -1.
            if (loaded && (firmware.LoadState != 0 || firmware.Data != image))
                return -1;
            if (!loaded && firmware.LoadState != 2)
                return -1;
            fromImage += loaded;
        }
        return fromImage;
    });
    // The loads get 30 seconds, since a blocked open of the FIFO would keep them from ever
    // finishing.
    const bool ended = loads.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    done = true;
    swapper.join();
    if (!ended) {
        // Release the load that waits for a writer, so the test can end.
        while (loads.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // A non-blocking open for writing succeeds only while a reader waits on the FIFO.
            // Opening and closing it lets that reader's open return and see end of file.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    }
    ASSERT_TRUE(ended) << "a load blocked on the FIFO";
    EXPECT_GE(loads.get(), 0) << "a load ended with another result";
}
#else
// Other writers are refused while the image is read, and one already
// writing keeps it from being read.
TEST(FirmwareLoad, AnImageOpenForWritingIsNotRead) {
    TTempDir dir;
    const std::string path = dir.File("image.bin");
    WriteBytesToFile(path, BuildSecureImage());
    const HANDLE writer =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    TFirmware firmware;
    // The open writer makes the load fail with LoadState 2, even though it shares read and write
    // access; once it is closed, the same file loads.
    EXPECT_FALSE(firmware.LoadFromFile(path));
    EXPECT_EQ(firmware.LoadState, 2);
    CloseHandle(writer);
    EXPECT_TRUE(firmware.LoadFromFile(path));
    // A reader that lets others read does not stand in the way.
    const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(firmware.LoadFromFile(path));
    CloseHandle(reader);
}
#endif

TEST(FirmwareSecure, FieldsComeFromTheTrailerAfterTheLastEpromValid) {
    TSecureImageSpec spec;
    spec.VersionMajor = 1;
    spec.VersionMinor = 0x10;
    spec.VendorID = 0x03F0;
    spec.ProductIDs = {0x114A, 0x5710};
    spec.EepromRecords = {0x05, 0x01, 0x02, 0x03, 0x04, 0x05};
    TBytes image = BuildSecureImage(spec);
    // An earlier tag with other numbers behind it must not be the one read.
    PutTag(image, 58000, "EPROMVALID");
    // Byte 58043 is byte 33 after the ten-character tag, inside this earlier trailer.
    image[58000 + 10 + 33] = 9;

    bool ok = false;
    const TFirmware f = Validated(image, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.FirmwareType, ftSecure);
    EXPECT_EQ(f.LoadState, 0);
    EXPECT_EQ(f.VersionMajor, 1);
    EXPECT_EQ(f.VersionMinor, 0x10);
    EXPECT_EQ(f.VendorID, 0x03F0);
    EXPECT_EQ(f.ProductIDs, (std::vector<uint16_t>{0x114A, 0x5710}));
    EXPECT_EQ(f.CMACBlock1, TBytes(16, 0xC1));
    EXPECT_EQ(f.CMACBlock2, TBytes(16, 0xC2));
    // EepromData runs from offset 57424 of the built image to its end.
    EXPECT_EQ(f.EepromData, TBytes(image.begin() + 57424, image.end()));
    EXPECT_EQ(f.GetName(), "Veyra 5090 F (HP)");
    EXPECT_TRUE(f.HasProductID(0x5710));
    EXPECT_FALSE(f.HasProductID(0x5711));
}

TEST(FirmwareSecure, ProductListRules) {
    struct Case {
        const char* name;
        std::vector<uint16_t> written;
        uint16_t end;
        std::vector<uint16_t> expected;
        const char* modelName;
    };
    // The list normally ends at 0xFFFF, but 0x0000 ends it too. Repeated IDs are kept once, and
    // the model name follows the IDs found.
    const Case cases[] = {
        {"duplicates are kept once", {0x1234, 0x1234}, 0xFFFF, {0x1234}, "Veyra"},
        {"0x0000 ends the list too", {0x5711, 0x5720}, 0x0000, {0x5711, 0x5720}, "Veyra 5110 F"},
        {"a first 0x0000 gives no product", {}, 0x0000, {}, "Veyra"},
    };
    for (const Case& c : cases) {
        TSecureImageSpec spec;
        spec.ProductIDs = c.written;
        spec.ListEnd = c.end;
        bool ok = false;
        const TFirmware f = Validated(BuildSecureImage(spec), &ok);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(f.ProductIDs, c.expected) << c.name;
        EXPECT_EQ(f.GetName(), c.modelName) << c.name;
    }
}

TEST(FirmwareSecure, AProductListWithoutEndStopsAtTheEndOfTheData) {
    TSecureImageSpec spec;
    const int n = spec.Size;
    // Product IDs start 74 bytes after the trailer position. The loop fills every two bytes up to
    // n - 8, where the 8-byte SECVALID tag begins, so no end marker is written.
    const int first = SecureTrailerPos(n) + 74;
    spec.ProductIDs.clear();
    for (int p = first; p + 2 <= n - 8; p += 2)
        spec.ProductIDs.push_back(static_cast<uint16_t>(0x7000 + p));
    bool ok = false;
    const TFirmware f = Validated(BuildSecureImage(spec), &ok);
    ASSERT_TRUE(ok);
    // The last values read are the bytes of "SECVALID" themselves.
    ASSERT_FALSE(f.ProductIDs.empty());
    // With no marker, the reader goes on through SECVALID as four 16-bit values, SE, CV, AL and
    // ID. That is why four more IDs are found and the last is 'I' | 'D' << 8.
    EXPECT_EQ(f.ProductIDs.back(), 'I' | 'D' << 8);
    EXPECT_EQ(f.ProductIDs.size(), spec.ProductIDs.size() + 4);
}

TEST(FirmwareSecure, RejectedImages) {
    const TBytes good = BuildSecureImage();
    const int n = static_cast<int>(good.size());
    struct Case {
        const char* name;
        TBytes image;
    };
    TBytes noSecValid = good;
    noSecValid[n - 1] = 'X';
    TBytes noEpromValid = good;
    noEpromValid[SecureTrailerPos(n)] = 'X';
    // The last "EPROMVALID" so close to the end that its trailer would leave the data.
    TBytes trailerPastEnd = good;
    // At n - 20, only 10 bytes follow the 10-character tag, too few for its trailer.
    PutTag(trailerPastEnd, n - 20, "EPROMVALID");
    // A 61440-byte image is only ever the DFU layout.
    TBytes dfuSized = BuildSecureImage();
    // Taking 128 bytes out leaves a 61440-byte image that still ends in SECVALID.
    dfuSized.erase(dfuSized.begin() + 100, dfuSized.begin() + 228);
    for (const Case& c : {Case{"no SECVALID at the end", noSecValid},
                          {"no EPROMVALID", noEpromValid},
                          {"trailer past the end", trailerPastEnd},
                          {"61440 bytes with SECVALID", dfuSized}}) {
        bool ok = true;
        const TFirmware f = Validated(c.image, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(f.FirmwareType, ftNone) << c.name;
    }
}

TEST(FirmwareSecure, ValidateNeedsLoadedData) {
    TFirmware empty;
    // Validate refuses an empty Data, and also good bytes whose LoadState records a failed load.
    EXPECT_FALSE(empty.Validate());
    TFirmware failed;
    failed.Data = BuildSecureImage();
    failed.LoadState = 3;
    EXPECT_FALSE(failed.Validate());
}

TEST(FirmwareDfu, FieldsTextsAndName) {
    bool ok = false;
    const TFirmware f = Validated(BuildDfuImage(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.FirmwareType, ftDFU);
    EXPECT_EQ(f.VersionMajor, 2);
    EXPECT_EQ(f.VersionMinor, 0x10);
    EXPECT_EQ(f.VendorID, 0x3A5C);
    // The version bytes follow the first product ID, so they read as a second one.
    EXPECT_EQ(f.ProductIDs, (std::vector<uint16_t>{0x5700, 0x0210}));
    EXPECT_EQ(f.DescText, u"QDA7 DFU");
    EXPECT_EQ(f.ProductText, u"QDA7 Adapter");
    EXPECT_EQ(f.GetName(), "QDA7 Adapter");
    EXPECT_TRUE(f.EepromData.empty());
    EXPECT_TRUE(f.CMACBlock1.empty());

    TDfuImageSpec spec;
    spec.ProductText = u"Ger\u00e4t \u20ac";
    // GetName turns the UTF-16 product text into UTF-8, where U+00E4 takes two bytes and U+20AC
    // three.
    EXPECT_EQ(Validated(BuildDfuImage(spec)).GetName(), "Ger\xC3\xA4t \xE2\x82\xAC");
}

TEST(FirmwareDfu, ChecksumsTagsAndBounds) {
    using L = TDfuLayout;
    const TBytes good = BuildDfuImage();
    // n is FirmwareMinSize, the length of a built DFU image, and places tags near its end.
    const int n = FirmwareMinSize;
    struct Case {
        const char* name;
        TBytes image;
        bool valid;
        int loadState;
    };
    std::vector<Case> cases;
    // Each case copies the good image, applies one change, and records the expected result:
    // LoadState 3 for a missing or misplaced tag or block, 4 for a checksum mismatch.
    auto add = [&](const char* name, bool valid, int state, auto change) {
        TBytes image = good;
        change(image);
        cases.push_back({name, image, valid, state});
    };
    add("well formed", true, 0, [](TBytes&) {});
    // Flipping a byte just before DFUVALID or EPROMVALID breaks the checksum kept there.
    add("first checksum wrong", false, 4, [](TBytes& i) { i[L::DfuValid - 2] ^= 1; });
    add("second checksum wrong", false, 4, [](TBytes& i) { i[L::EpromValid - 1] ^= 1; });
    for (int tag : {L::DfuValid, L::EpromValid, L::Dfu0B, L::Csed, L::Desc})
        add("a tag missing", false, 3, [tag](TBytes& i) { i[tag] = 'x'; });
    // The DFU_0B search skips a tag that ends at the last byte. At FirmwareMinSize - 6 the
    // six-character tag ends there and is missed, while at - 7 it is found. In both cases the
    // bytes after the moved EPROMVALID are cleared and the checksums recomputed, so only the tag
    // position differs.
    add("DFU_0B only ending at the last byte", false, 3, [](TBytes& i) {
        i[L::Dfu0B] = 'x';
        PutTag(i, 60000, "EPROMVALID");
        for (int p = 60010; p < FirmwareMinSize; ++p)
            i[p] = 0;
        PutTag(i, FirmwareMinSize - 6, "DFU_0B");
        FixDfuChecksums(i, L::DfuValid, 60000);
    });
    add("DFU_0B one byte before the end is found", true, 0, [](TBytes& i) {
        i[L::Dfu0B] = 'x';
        PutTag(i, 60000, "EPROMVALID");
        for (int p = 60010; p < FirmwareMinSize; ++p)
            i[p] = 0;
        PutTag(i, FirmwareMinSize - 7, "DFU_0B");
        FixDfuChecksums(i, L::DfuValid, 60000);
    });
    add("DFUVALID at the start leaves no room for its checksum", false, 4, [](TBytes& i) {
        i[L::DfuValid] = 'x';
        // At offset 0 no bytes precede DFUVALID to hold its checksum, so the case fails as a
        // checksum error.
        PutTag(i, 0, "DFUVALID");
    });
    add("text block beyond the data", false, 3, [](TBytes& i) {
        // The DESC offsets point at 0xFFF0, past the data, or in the next case at n - 30 with a
        // length byte of 200 that runs off the end. The checksums are refixed so that only the
        // bounds fail.
        PutU16(i, L::Desc + 7, 0xFFF0);
        FixDfuChecksums(i, L::DfuValid, L::EpromValid);
    });
    add("text block running past the end", false, 3, [n](TBytes& i) {
        PutU16(i, L::Desc + 9, static_cast<uint16_t>(n - 30));
        i[n - 30] = 200;
        FixDfuChecksums(i, L::DfuValid, L::EpromValid);
    });
    add("a short text block is empty", true, 0, [](TBytes& i) {
        // Setting Text1 to 3 makes the block too short; it still validates and yields an empty
        // text.
        i[L::Text1] = 3;
        FixDfuChecksums(i, L::DfuValid, L::EpromValid);
    });
    add("CSED too close to the end for its fields", false, 3, [n](TBytes& i) {
        i[L::Csed] = 'x';
        i[L::EpromValid] = 'x';
        PutTag(i, n - 24, "EPROMVALID");
        // With CSED at n - 14, only 10 bytes follow the tag, too few for its fields.
        PutTag(i, n - 14, "CSED");
        FixDfuChecksums(i, L::DfuValid, n - 24);
    });
    for (const Case& c : cases) {
        TFirmware f;
        f.Data = c.image;
        EXPECT_EQ(f.Validate(), c.valid) << c.name;
        EXPECT_EQ(f.LoadState, c.loadState) << c.name;
        // Every failing case must leave FirmwareType at ftNone.
        EXPECT_EQ(f.FirmwareType, c.valid ? ftDFU : ftNone) << c.name;
    }
}

TEST(FirmwareFile, OnlyTheSecureLayoutIsAValidFirmwareFile) {
    TTempDir dir;
    WriteBytesToFile(dir.File("secure.bin"), BuildSecureImage());
    WriteBytesToFile(dir.File("dfu.bin"), BuildDfuImage());
    EXPECT_TRUE(IsValidFirmwareFile(dir.File("secure.bin")));
    EXPECT_FALSE(IsValidFirmwareFile(dir.File("dfu.bin")));
    EXPECT_FALSE(IsValidFirmwareFile(dir.File("missing.bin")));
}

TEST(FirmwareTags, SearchRanges) {
    TFirmware f;
    f.Data = TBytes(20, 0);
    // In 20 bytes, DESC at 16 fills bytes 16 to 19, so FindTagFirst misses a tag ending at the
    // last byte while FindTagLast finds it.
    PutTag(f.Data, 16, "DESC"); // ends at the last byte
    EXPECT_EQ(f.FindTagFirst("DESC"), -1);
    EXPECT_EQ(f.FindTagLast("DESC"), 16);
    PutTag(f.Data, 0, "DESC");
    EXPECT_EQ(f.FindTagFirst("DESC"), 0);
    EXPECT_EQ(f.FindTagLast("DESC"), 16);
    // An empty tag is never found, and the search is case-sensitive.
    EXPECT_EQ(f.FindTagFirst(""), -1);
    EXPECT_EQ(f.FindTagLast(""), -1);
    EXPECT_EQ(f.FindTagFirst("desc"), -1);
    f.Data = TBytes(2, 'D');
    // Data shorter than the tag gives -1.
    EXPECT_EQ(f.FindTagLast("DESC"), -1);
}

TEST(FirmwareCrc, Kermit) {
    const TBytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The second argument is the last index included, so 0 to 8 covers all nine digits, whose
    // CRC-16/KERMIT check value is 0x2189. A start past the end, an end at index 9 or a negative
    // start each give 0.
    EXPECT_EQ(CalcImageCRC(0, 8, check), 0x2189);
    EXPECT_EQ(CalcImageCRC(5, 4, check), 0);
    EXPECT_EQ(CalcImageCRC(0, 9, check), 0); // leaves the data
    EXPECT_EQ(CalcImageCRC(-1, 3, check), 0);
}

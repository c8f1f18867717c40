/*
 * Builds the bytes and device scripts that update tests expect, straight from the image and
 * without going through the engine. Record helpers make the configuration records that a secure
 * image holds and that later come back as 0xA2 escapes. The APDU helpers cut the image into
 * 128-byte pages and the CMAC command. The Expect helpers queue those exchanges on scripted
 * devices, and their Then hooks detach and attach devices on the service's schedule, so the
 * reader, the update-mode device and the returning reader appear in turn.
 */
#include "UpdateScenario.h"

#include <gtest/gtest.h>

#include "tests/common/TestImages.h"

// Length must be at least 11, because the header writes reach index 10; the first seven bytes are
// 0x30 to 0x36 and the rest keep Fill.
TBytes ConfigRecord(uint8_t Type, int Length, uint8_t Fill) {
    TBytes record(static_cast<size_t>(Length), Fill);
    for (int i = 0; i < 7; ++i)
        record[i] = static_cast<uint8_t>(0x30 + i);
    record[7] = Type;
    // The length is little-endian: for 260 this writes 0x04 and then 0x01.
    record[8] = static_cast<uint8_t>(Length);
    record[9] = static_cast<uint8_t>(Length >> 8);
    record[10] = 0x5A;
    return record;
}

std::vector<TBytes> StandardRecords() {
    // Type 6 sits fourth, between 3 and 4, so SkipType6 has a record to skip mid-list; type 4's 11
    // bytes are header only; the 260-byte record needs the high length byte.
    return {ConfigRecord(1, 16, 0x11), ConfigRecord(2, 20, 0x22), ConfigRecord(3, 260, 0x33),
            ConfigRecord(6, 24, 0x66), ConfigRecord(4, 11, 0x44), ConfigRecord(5, 30, 0x55),
            ConfigRecord(7, 12, 0x77)};
}

TBytes JoinRecords(const std::vector<TBytes>& Records) {
    TBytes all;
    for (const TBytes& r : Records)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

TFirmware SecureImage(const TBytes& EepromRecords) {
    TSecureImageSpec spec;
    spec.EepromRecords = EepromRecords;
    TFirmware image;
    image.Data = BuildSecureImage(spec);
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
    // void; the image is returned even when a check fails.
    EXPECT_TRUE(image.Validate());
    EXPECT_EQ(image.FirmwareType, ftSecure);
    return image;
}

TFakeAnswer BootAnswer(uint8_t Major, uint8_t Minor) {
    // Seventeen identification bytes with the record type in byte 0, then the status 90 00, 19
    // bytes in all.
    TBytes answer(17, 0x00);
    answer[0] = 1;
    answer[1] = Major;
    answer[2] = Minor;
    answer.push_back(0x90);
    answer.push_back(0x00);
    return {0, answer};
}

TBytes DetachEscape() {
    // Its first byte, 0x09, is on its own the short escape that is tried when this one is refused.
    const std::string text = "\x09QDA7_DFU_SWITCH";
    return TBytes(text.begin(), text.end());
}

TBytes StartAPDU() {
    return HexToBytes("E0 F0 00 00 00");
}

TBytes FinalAPDU() {
    return HexToBytes("E0 FF 00 00 00");
}

TBytes PageAPDU(const TFirmware& Image, int Page) {
    // Page 447 gives offset 57216, so P1 0xDF, P2 0x80, and Lc 0x80 announces 128 data bytes; the
    // image must hold offset + 128 bytes.
    const int offset = Page * 128;
    TBytes apdu{0xE0, 0xF1, static_cast<uint8_t>(offset / 256), static_cast<uint8_t>(offset % 256),
                0x80};
    apdu.insert(apdu.end(), Image.Data.begin() + offset, Image.Data.begin() + offset + 128);
    return apdu;
}

TBytes CMACAPDU(const TFirmware& Image, int PageCount) {
    TBytes apdu = HexToBytes("E0 FC 00 00 20");
    apdu.insert(apdu.end(), Image.CMACBlock1.begin(), Image.CMACBlock1.end());
    // Only a 448-page flash sends the second CMAC block; any other count, such as 224, sends 16
    // zero bytes in its place.
    const TBytes second = PageCount == 448 ? Image.CMACBlock2 : TBytes(16, 0x00);
    apdu.insert(apdu.end(), second.begin(), second.end());
    return apdu;
}

TScriptedDevice& AttachReader(TScriptedService& Service, const std::string& Name,
                              const std::string& Serial) {
    TScriptedDevice& reader = Service.Device(Name);
    reader.Serial = Serial;
    Service.Attach(reader);
    return reader;
}

TScriptedDevice& UpdateModeDevice(TScriptedService& Service, const std::string& Name,
                                  uint8_t BootMajor, uint8_t BootMinor) {
    TScriptedDevice& device = Service.Device(Name);
    device.BootAnswers = {BootAnswer(BootMajor, BootMinor)};
    return device;
}

void ExpectDetach(TScriptedService& Service, TScriptedDevice& Reader, TScriptedDevice& Device,
                  uint64_t AppearAfter) {
    // Pointers go into the callbacks because [=] on a reference would copy the referred object
    // rather than refer to the device the service lists.
    TScriptedService* service = &Service;
    TScriptedDevice* reader = &Reader;
    TScriptedDevice* device = &Device;
    // The detach runs inside the escape's answer, so the reader is gone at once and the device is
    // attached AppearAfter ms after that moment.
    Reader.ExpectEscape(DetachEscape(), Answer("")).Then = [=] {
        service->Detach(*reader);
        service->Schedule(service->Now() + AppearAfter, [=] { service->Attach(*device); });
    };
}

void ExpectFlash(TScriptedService& Service, TScriptedDevice& Device, const TFirmware& Image,
                 int PageCount, TScriptedDevice* Returning, uint64_t ReturnAfter) {
    const TFakeAnswer ok = Answer("90 00");
    // These are queued in the order the engine must send them: start, each page, CMAC, final.
    Device.ExpectTransmit(StartAPDU(), ok);
    for (int p = 0; p < PageCount; ++p)
        Device.ExpectTransmit(PageAPDU(Image, p), ok);
    Device.ExpectTransmit(CMACAPDU(Image, PageCount), ok);
    TScriptedService* service = &Service;
    TScriptedDevice* device = &Device;
    Device.ExpectTransmit(FinalAPDU(), ok).Then = [=] {
        service->Detach(*device);
        // A null Returning brings no reader back, which leaves the caller free to schedule its own
        // return.
        if (Returning)
            service->Schedule(service->Now() + ReturnAfter, [=] { service->Attach(*Returning); });
    };
}

void ExpectRecords(TScriptedDevice& Reader, const std::vector<TBytes>& Records, bool SkipType6) {
    for (const TBytes& record : Records) {
        // Byte 7 holds the record's type, where ConfigRecord writes it.
        if (SkipType6 && record[7] == 6)
            continue;
        TBytes escape{0xA2};
        escape.insert(escape.end(), record.begin(), record.end());
        Reader.ExpectEscape(escape, Answer(""));
    }
}

TWholeUpdate ExpectWholeUpdate(TScriptedService& Service, const TFirmware& Image,
                               const std::string& Reader, const std::string& Device,
                               uint8_t BackMinor) {
    // Braced members are built left to right, so the reader is attached before the update-mode
    // device and Back exist; Back is asked for under the reader's own name.
    TWholeUpdate update{AttachReader(Service, Reader, "SN1"),
                        UpdateModeDevice(Service, Device, 1, 3), Service.Device(Reader)};
    update.Back.Serial = "SN1";
    // BackMinor decides whether the version the reader reports on its return matches the image's.
    update.Back.FirmwareMinor = BackMinor;
    ExpectDetach(Service, update.Reader, update.Device, 1200);
    // 448 pages, because a 1.3 boot loader takes the full flash.
    ExpectFlash(Service, update.Device, Image, 448, &update.Back, 1700);
    ExpectRecords(update.Back, StandardRecords());
    return update;
}

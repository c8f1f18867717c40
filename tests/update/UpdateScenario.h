#pragma once
// The pieces of an update scenario: the image, the devices as the service
// lists them, and the scripts of what each device must be sent. The expected
// bytes are put together here from the image, independently of the engine.

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/FW_Firmware.h"
#include "tests/common/ScriptedService.h"

// A record: seven header bytes, its type, its length (little-endian) and one
// more header byte, then Length - 11 bytes of Fill.
TBytes ConfigRecord(uint8_t Type, int Length, uint8_t Fill);
// Seven records as images in use hold them, among them one of type 6 and one
// of 260 bytes.
std::vector<TBytes> StandardRecords();
TBytes JoinRecords(const std::vector<TBytes>& Records);

// A validated image of the secure layout with these bytes at the start of
// its EEPROM part.
TFirmware SecureImage(const TBytes& EepromRecords);

// A valid update-mode identification: record type 1 with this boot loader.
TFakeAnswer BootAnswer(uint8_t Major, uint8_t Minor);
// The vendor escape that detaches a reader into its update mode.
TBytes DetachEscape();

TBytes StartAPDU();
TBytes PageAPDU(const TFirmware& Image, int Page);
TBytes CMACAPDU(const TFirmware& Image, int PageCount);
TBytes FinalAPDU();

// A reader in normal mode, listed from now on.
TScriptedDevice& AttachReader(TScriptedService& Service, const std::string& Name,
                              const std::string& Serial);
// An update-mode device with this boot loader, not yet listed.
TScriptedDevice& UpdateModeDevice(TScriptedService& Service, const std::string& Name,
                                  uint8_t BootMajor, uint8_t BootMinor);

// Reader takes the detach escape, leaves the list at once, and Device is
// listed AppearAfter milliseconds later.
void ExpectDetach(TScriptedService& Service, TScriptedDevice& Reader, TScriptedDevice& Device,
                  uint64_t AppearAfter);
// The whole flash, every step answered 90 00. After the final command the
// device leaves the list and Returning, when given, is listed ReturnAfter
// milliseconds later.
void ExpectFlash(TScriptedService& Service, TScriptedDevice& Device, const TFirmware& Image,
                 int PageCount, TScriptedDevice* Returning, uint64_t ReturnAfter);
// The devices of one whole update, each with its script.
struct TWholeUpdate {
    TScriptedDevice& Reader; // listed from now on
    TScriptedDevice& Device; // in update mode, boot loader 1.3
    TScriptedDevice& Back;   // the reader back, at 1.BackMinor
};
// Reader (serial SN1) detaches, Device shows up 1200 ms later, takes the
// image's 448 pages, and Back returns 1700 ms after the final command and
// takes the standard records.
TWholeUpdate ExpectWholeUpdate(TScriptedService& Service, const TFirmware& Image,
                               const std::string& Reader, const std::string& Device,
                               uint8_t BackMinor);
// Every record of the image, each as its escape 0xA2 + record, answered with
// nothing; records of type 6 left out when SkipType6.
void ExpectRecords(TScriptedDevice& Reader, const std::vector<TBytes>& Records,
                   bool SkipType6 = false);

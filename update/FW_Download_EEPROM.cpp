#include <algorithm>

#include "support/FW_Log.h"
#include "update/FW_Download.h"
#include "update/FW_Download_Steps.h"

using fwdownload::RoundProgress;
using fwdownload::TDisconnectGuard;

namespace {

// Keyboards that keep their own configuration must not get this one.
constexpr uint8_t KeyboardConfigRecordType = 6;

} // namespace

bool ReadConfigRecord(const TBytes& Eeprom, size_t Offset, TConfigRecord& Record) {
    if (Offset > Eeprom.size() || Eeprom.size() - Offset < ConfigRecordHeaderSize)
        return false;
    const uint16_t length = static_cast<uint16_t>(Eeprom[Offset + 8] | Eeprom[Offset + 9] << 8);
    // 0x0000 and 0xFFFF mark the end; 0xFFFF is also what erased space reads.
    // A record shorter than its own header would move the walk by less than
    // a header and send the bytes in between as records of their own.
    if (length < ConfigRecordHeaderSize || length == 0xFFFF || length > Eeprom.size() - Offset)
        return false;
    Record.Offset = Offset;
    Record.Length = length;
    Record.Type = Eeprom[Offset + 7];
    return true;
}

std::vector<TConfigRecord> ConfigRecords(const TBytes& Eeprom) {
    std::vector<TConfigRecord> records;
    TConfigRecord record;
    for (size_t offset = 0; ReadConfigRecord(Eeprom, offset, record); offset += record.Length)
        records.push_back(record);
    return records;
}

bool TDownload::UpdateEEPROM(int Lower, int Upper, int& Code) {
    const bool skipKeyboardConfig = Reader->HasOwnConfiguration();
    // The question above may leave its direct connection open; no way out of
    // this step keeps it.
    TDisconnectGuard disconnect(*Reader);
    SetProgress(Lower);
    Log("Updating EEPROM");

    const TBytes& eeprom = Firmware->EepromData;
    const std::vector<TConfigRecord> records = ConfigRecords(eeprom);
    if (records.empty()) {
        Code = dcSuccess;
        return true;
    }
    double current = Lower;
    const double step = static_cast<double>(Upper - Lower) / (records.size() + 1);

    // A device still in its update mode takes no configuration; the caller
    // must not read the unchanged code as success.
    if (Reader->IsDFU) {
        Code = dcConfigFailed;
        return false;
    }
    if (Reader->Connect(PCSC_SHARE_DIRECT) != PCSC_S_SUCCESS) {
        Log("SCardConnect(SCARD_SHARE_DIRECT) failed");
        Code = dcConnectFailed;
        return false;
    }
    current += step;
    SetProgress(RoundProgress(current));

    TBytes input;
    TBytes response;
    for (const TConfigRecord& record : records) {
        if (record.Type != KeyboardConfigRecordType || !skipKeyboardConfig) {
            input.assign(1, 0xA2);
            input.insert(input.end(), eeprom.begin() + record.Offset,
                         eeprom.begin() + record.Offset + record.Length);
            const uint32_t rc = Reader->ControlBytes(PCSC_ESCAPE_FUNCTION, input, response);
            if (rc != PCSC_S_SUCCESS) {
                Code = dcConfigFailed;
                Log("SCardControl(READER_CONFIG_WRITE) failed with " + Hex8(rc));
                return false;
            }
        }
        current = std::min(current + step, static_cast<double>(Upper));
        SetProgress(RoundProgress(current));
    }
    Log("EEPROM successfully updated");
    Code = dcSuccess;
    return true;
}

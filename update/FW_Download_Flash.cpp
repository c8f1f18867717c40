/*
 * Writes the flash of a device in update mode over a shared connection with a series of commands:
 * F0 to open, PageCount pages of 128 bytes under F1, the CMAC under FC, and FF to close. Progress
 * moves from Lower to Upper in PageCount + 40 equal steps: 10 after connecting, 10 after F0, one
 * per page, 10 after the CMAC and 10 after FF. Any transport error or status word other than 9000
 * gives dcFlashFailed, except that a 65xx answer to the CMAC gives dcCMACRejected.
 */
#include <algorithm>

#include "support/FW_Log.h"
#include "update/FW_Download.h"
#include "update/FW_Download_Steps.h"
#include "update/FW_UpdateGuards.h"

using fwdownload::RoundProgress;
using fwdownload::TDisconnectGuard;

namespace {

constexpr int PageSize = 128;
// The header holds class, instruction, two offset bytes and length; length 0x80 is the 128-byte
// page.
constexpr int PageHeaderSize = 5;
// The pause uses the clock's Sleep, not Delay, so no messages are processed between pages.
constexpr uint32_t PagePause = 20;

} // namespace

bool TDownload::UpdateFlash(int Lower, int Upper, int& Code) {
    SetProgress(Lower);
    double current = Lower;
    // For 448 pages from 15 to 80, each step is 65 / 488, about 0.133. The first ten steps after
    // connecting reach 16.33, shown as 16.
    const double step = static_cast<double>(Upper - Lower) / (PageCount + 40);
    auto advance = [&](int Steps) {
        current = std::min(current + Steps * step, static_cast<double>(Upper));
        SetProgress(RoundProgress(current));
    };

    Log("Updating Flash");
    // Pages are copied from the image without further checks below.
    if (!FlashImageComplete(*Firmware, PageCount)) {
        Code = dcWrongImageType;
        return false;
    }
    if (Reader->Connect(PCSC_SHARE_SHARED) != PCSC_S_SUCCESS) {
        Log("ScardConnect(SCARD_SHARE_SHARED) faild");
        Code = dcConnectFailed;
        return false;
    }
    TDisconnectGuard disconnect(*Reader);
    advance(10);
    // Every failure from here is a flash failure unless it is set otherwise.
    Code = dcFlashFailed;

    TBytes response;
    uint16_t sw = 0;
    uint32_t rc = Reader->Transmit("E0 F0 00 00 00", response, sw);
    if (rc != PCSC_S_SUCCESS) {
        Log("SCardTransmit (F0) failed with " + Hex8(rc));
        return false;
    }
    if (sw != 0x9000) {
        Log("SCardTransmit (F0) failed with SW12=" + Hex4(sw));
        return false;
    }
    Log("SCardTransmit (F0) succeeded");
    advance(10);

    Log("Total pages: " + std::to_string(PageCount));
    // One buffer for every page: only the offset and the data change.
    TBytes page = HexToBytes("E0 F1 00 00 80");
    page.resize(PageHeaderSize + PageSize);
    for (int p = 0; p < PageCount; ++p) {
        const int offset = p * PageSize;
        page[2] = static_cast<uint8_t>(offset >> 8);
        page[3] = static_cast<uint8_t>(offset);
        // The copy stays within Data, because FlashImageComplete above checked PageCount × 128
        // bytes.
        std::copy_n(Firmware->Data.begin() + offset, PageSize, page.begin() + PageHeaderSize);
        rc = Reader->TransmitBytes(page, response, sw);
        if (rc != PCSC_S_SUCCESS) {
            Log("Page " + std::to_string(p) + ": SCardTransmit (F1) failed with " + Hex8(rc));
            return false;
        }
        if (sw != 0x9000) {
            Log("Page " + std::to_string(p) + ": SCardTransmit (F1) failed with SW12=" + Hex4(sw));
            return false;
        }
        Log("Page " + std::to_string(p) + ": OK");
        advance(1);
        clock_->Sleep(PagePause);
        TIrreversiblePhase::NoteHeldStop();
    }

    // Boot loaders that take half the flash know only the first CMAC block.
    const TBytes cmac = ConcatBytes(ConcatBytes(HexToBytes("E0 FC 00 00 20"), Firmware->CMACBlock1),
                                    PageCount == 448 ? Firmware->CMACBlock2 : FillBytes(16, 0x00));
    rc = Reader->TransmitBytes(cmac, response, sw);
    if (rc != PCSC_S_SUCCESS) {
        Log("SCardTransmit (FC) failed with " + Hex8(rc));
        return false;
    }
    // Only a 65xx answer rejects the CMAC; boot loaders answer others, such as
    // 6A80, to an accepted one.
    if ((sw & 0xFF00) == 0x6500) {
        Code = dcCMACRejected;
        Log("CMAC error");
        return false;
    }
    Log("SCardTransmit (FC) succeeded");
    advance(10);

    rc = Reader->Transmit("E0 FF 00 00 00", response, sw);
    if (rc != PCSC_S_SUCCESS) {
        Log("SCardTrasmit (FF) failed with " + Hex8(rc));
        return false;
    }
    if (sw != 0x9000) {
        Log("SCardTransmit (FF) failed with SW12=" + Hex4(sw));
        return false;
    }
    Log("SCardTransmit (FF) succeeded");
    advance(10);
    Log("Flash successfully updated");
    Code = dcSuccess;
    return true;
}

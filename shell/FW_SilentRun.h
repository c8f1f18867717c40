#pragma once
#include <functional>
#include <string>

#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "shell/FW_Params.h"
#include "shell/FW_Report.h"
#include "update/FW_Download.h"

// What a silent run or a list works with once start-up has loaded the image
// and brought up the monitor. Borrowed; the report is filled in.
struct TRunContext {
    TPCSC& Monitor;
    TFirmware& Image;
    const TParams& Switches;
    TReport& Report;
    TDownloadClock* Clock = nullptr; // nullptr: real time
};

// The readers now, which of them match, each into the report, and whether the
// service could be reached.
class TReaderInventory;
void TakeStock(TRunContext& Run, TReaderInventory& Inventory);

// "/list": prints one line a reader with what the silent run would do with
// it, and updates nothing. 0 when a reader matches, else 2; ListNotWritten
// when standard output refused the lines.
int RunList(TRunContext& Run);
constexpr int ListNotWritten = 4;

// "/silent": updates every matching reader that needs the image, one after
// another, each found again and identified anew when its turn comes. 0 when
// nothing needed doing or all went well, 2 when no reader matches, 3 when an
// update failed or a reader that needed it was not found again. The driver
// warning, when readers were left out for their driver, goes to the log and
// to ShowWarning.
int RunSilent(TRunContext& Run, const std::function<void(const std::string&)>& ShowWarning);

#pragma once
#include <functional>
#include <optional>
#include <string>

#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "shell/FW_Params.h"
#include "shell/FW_Report.h"
#include "update/FW_Download.h"
#include "update/FW_UpdateGuards.h"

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

// A silent run that may flash holds the machine's update lock from before its
// first look at the readers to its end: a device that another run is
// flashing would pass for one left in update mode, and a driver setting
// changed by the look restarts the service under that run's flash. Takes
// Lock, waiting on Clock (nullptr: real time); the exit code of a run that
// cannot go on: 3 after the wait's limit or when asked to stop meanwhile.
std::optional<int> LockForSilentRun(TUpdateLock& Lock, TDownloadClock* Clock);

// "/silent": updates every matching reader that needs the image, one after
// another, each found again and identified anew when its turn comes. 0 when
// nothing needed doing or all went well, 2 when no reader matches, 3 when an
// update failed, a reader that needed it was not found again, or a stop
// request came before its turn (the reader updated last is safe). The driver
// warning, when readers were left out for their driver, goes to the log and
// to ShowWarning.
int RunSilent(TRunContext& Run, const std::function<void(const std::string&)>& ShowWarning);

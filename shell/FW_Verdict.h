#pragma once
#include <string>

#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "shell/FW_Params.h"

// What the program does with a reader, decided here only: the window's
// button, the list's marks, "/list", the silent run and its report read it.
enum class TVerdictKind {
    Update,             // older than the image, or any version is taken
    UpToDate,           // not older than the image
    Skip,               // left out; Reason says why
    NeedsDriverSetting, // the generic driver keeps its escapes from it
    // A device in update mode that a run flashes: the image fits it and any
    // version is taken, or a silent run finds it stranded (Stranded).
    FinishUpdate,
};

enum class TSkipReason {
    None,
    GenericDriver, // on the generic CCID driver, with /ignoreccid, /warnccid or HP's
    UpdateMode,    // in update mode, without /ignoreversion or with /ignoredfu
    NotMatching,   // the image is not for it
};

struct TVerdict {
    TVerdictKind Kind = TVerdictKind::UpToDate;
    TSkipReason Reason = TSkipReason::None;
    // The image would change it: older than the image, or any version is
    // taken (a device in update mode only then).
    bool Needed = false;
    // Left out for its generic driver with the driver warning: an HP
    // keyboard, or /warnccid.
    bool Warned = false;
    // An HP keyboard, whose warning names HP's driver.
    bool HP = false;
    // In update mode with a valid boot loader, and none of the image's
    // products: an update cut short left it there, where nobody may be at
    // hand to start the window, so a silent run finishes it (not with
    // /ignoredfu). Its verdict is "will finish update".
    bool Stranded = false;

    bool SkippedForDriver() const {
        return Kind == TVerdictKind::Skip && Reason == TSkipReason::GenericDriver;
    }
    // In the report's words: "would update", "will finish update", "up to
    // date", "skipped: generic driver", "needs driver setting", "not
    // matching" ...
    std::string Text() const;
    // "generic driver", "update mode", "not matching" or "".
    std::string ReasonText() const;
};

// Older than the image (a device in update mode never is).
bool OlderThanImage(const TPCSCReader& Reader, const TFirmware& Image);

// The verdict on Reader for Image under the command line's switches;
// Matching: the reader is on the list of readers the image may update.
TVerdict ReaderVerdict(const TPCSCReader& Reader, const TFirmware& Image, const TParams& Switches,
                       bool Matching);

// The driver warning shown instead of updating a reader on the generic CCID
// driver; the HP wording for HP keyboards.
std::string DriverWarningText(bool HP);

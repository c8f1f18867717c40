#include "shell/FW_Verdict.h"

#include "support/FW_Language.h"

namespace {

constexpr uint16_t HPVendorID = 0x03F0;

// A reader on the generic driver that refuses the vendor escape, which the
// image may fit once the driver lets the escape through.
bool NeedsDriverSetting(const TPCSCReader& Reader, const TFirmware& Image) {
    // Without its escapes the reader cannot say who it is; what the driver
    // tells of it must not rule out the image.
    return !Reader.IsDFU && Reader.EscapeFailed && Reader.GenericDriver &&
           (Reader.ProductID == 0 || Image.HasProductID(Reader.ProductID)) &&
           (Reader.VendorID == 0 || Reader.VendorID == Image.VendorID);
}

} // namespace

bool OlderThanImage(const TPCSCReader& Reader, const TFirmware& Image) {
    return !Reader.IsDFU && (Reader.FirmwareMajor < Image.VersionMajor ||
                             (Reader.FirmwareMajor == Image.VersionMajor &&
                              Reader.FirmwareMinor < Image.VersionMinor));
}

TVerdict ReaderVerdict(const TPCSCReader& Reader, const TFirmware& Image, const TParams& Switches,
                       bool Matching) {
    TVerdict v;
    v.HP = Reader.VendorID == HPVendorID;
    // The one rule for readers on the generic driver: HP's keyboards and
    // /warnccid leave them un-updated with the warning, /ignoreccid
    // silently.
    const bool warn = v.HP || Switches.WarnCCID;
    v.Warned = Reader.GenericDriver && warn && Matching;
    v.Needed = OlderThanImage(Reader, Image) || Switches.IgnoreVersion;
    if (Reader.GenericDriver && (Switches.IgnoreCCID || v.Warned)) {
        v.Kind = TVerdictKind::Skip;
        v.Reason = TSkipReason::GenericDriver;
    } else if (NeedsDriverSetting(Reader, Image)) {
        v.Kind = TVerdictKind::NeedsDriverSetting;
    } else if (Matching && Switches.Silent && !Switches.IgnoreDFU && Reader.IsValidUpdateMode() &&
               !Image.HasProductID(Reader.ProductID)) {
        v.Kind = TVerdictKind::FinishUpdate;
        v.Stranded = v.Needed = true;
    } else if (Reader.IsDFU && (Switches.IgnoreDFU || (Matching && !Switches.IgnoreVersion))) {
        v.Kind = TVerdictKind::Skip;
        v.Reason = TSkipReason::UpdateMode;
    } else if (!Matching) {
        v.Kind = TVerdictKind::Skip;
        v.Reason = TSkipReason::NotMatching;
    } else if (Reader.IsDFU) {
        v.Kind = TVerdictKind::FinishUpdate;
    } else {
        v.Kind = v.Needed ? TVerdictKind::Update : TVerdictKind::UpToDate;
    }
    return v;
}

std::string TVerdict::ReasonText() const {
    switch (Reason) {
    case TSkipReason::GenericDriver:
        return "generic driver";
    case TSkipReason::UpdateMode:
        return "update mode";
    case TSkipReason::NotMatching:
        return "not matching";
    case TSkipReason::None:
        break;
    }
    return Kind == TVerdictKind::NeedsDriverSetting ? "needs driver setting" : "";
}

std::string TVerdict::Text() const {
    switch (Kind) {
    case TVerdictKind::FinishUpdate:
        return Stranded ? "will finish update" : "would update";
    case TVerdictKind::Update:
        return "would update";
    case TVerdictKind::UpToDate:
        return "up to date";
    case TVerdictKind::NeedsDriverSetting:
        return "needs driver setting";
    case TVerdictKind::Skip:
        break;
    }
    return Reason == TSkipReason::NotMatching ? ReasonText() : "skipped: " + ReasonText();
}

std::string DriverWarningText(bool HP) {
    const TLangText first = HP ? ltGenericCCIDWarningHP : ltGenericCCIDWarning;
    const TLangText second = HP ? ltUseHPDriver : ltUseMakerDriver;
    return std::string("<b>") + LangText(first) + "</b><br><b>" + LangText(second) + "</b>";
}

#pragma once
#include <initializer_list>
#include <string>

// The two-language text table of everything the user reads. Texts are UTF-8
// and may carry label markup and a "%s" for the caller to fill.

// The maker's sites; the addresses in the table are built from these alone.
#define FW_MAKER_SITE "https://www.veyra.example"
#define FW_SUPPORT_SITE "https://support.veyra.example"
// The maker's name as its notice and logo show it.
#define FW_MAKER_NAME "Talvero"

enum TLangText {
    ltOK,
    ltIntro,
    ltNoDevice,
    ltShowOnly,
    ltVersion,
    ltUpdateFirmware,
    ltBeingUpdated,
    ltDoNotDisconnect,
    ltFirmware,
    ltDriver,
    ltSerial,
    ltBootLoader,
    ltUnknown,
    ltUpToDate,
    ltDriverRequired,
    ltUpdateSucceeded,
    ltUpdateFailed,
    ltAbout,
    ltAboutText,
    ltNoticeCaption,
    ltUsage,
    ltUsageFile,
    ltUsageSilent,
    ltUsageIgnoreVersion,
    ltUsageIgnoreDFU,
    ltUsageIgnoreCCID,
    ltUsageFileOmitted,
    ltUsageInternal,
    ltUsageSilentOnly,
    ltUsageWarnCCID,
    ltUpdatesSupport,
    ltUpdatesText,
    ltSupportText,
    ltSupportURL,
    ltFirmwareURL,
    ltMakerURL,
    ltViewLog,
    ltBadBootLoader,
    ltCannotSwitchBack,
    ltContactSupport,
    ltCaution,
    ltReaderLost,
    ltVersionNotTaken,
    ltGenericCCIDWarning,
    ltUseMakerDriver,
    ltGenericCCIDWarningHP,
    ltUseHPDriver,
    ltVID,
    ltPID,
    ltCardPresent,
    ltRemoveCard,
    ltUseOtherFirmware,
    ltUsageList,
    ltUsageReport,
    ltUsageHelp,
    ltUsageVersion,
    ltServiceUnavailable,
    ltNoReaderFound,
    ltStopHeld,
    ltStopClosing,
    ltStopped,
    ltLockWait,
    ltLockTimeout,
    ltFinishUpdate,
    // For screen readers: what a list, a picture or a link is or does.
    ltReaderList,
    ltProductPicture,
    ltInformationPicture,
    ltErrorPicture,
    ltWarningPicture,
    ltSwitchLanguage,
    ltShowAbout,
    ltChooseImage,
    ltOpenWebPage,
    ltCount
};

constexpr int LangColumns = 4;
extern const char* const LangTexts[ltCount][LangColumns];

// 0 German, 1 English; set from the user's language before the window exists.
extern int CurrentLanguage;

// 0 when the user's interface language is German, otherwise 1.
int DefaultLanguage();
// The column of the language in effect: 0 German, 1 for any other value.
int LangIndex();
// The text of a row in the language in effect.
const char* LangText(TLangText id);

// Fills the "%s" places of Pattern with Values, left to right, in one pass:
// a "%s" inside a value stays as it is. Places beyond the values are left
// empty; values beyond the places are ignored.
std::string FormatText(const std::string& Pattern, std::initializer_list<std::string> Values);
// The language text of a row with its places filled.
std::string FormatLangText(TLangText id, std::initializer_list<std::string> Values);

// The language link names the language in effect: "<a>Deutsch</a>" or
// "<a>English</a>".
std::string LanguageLinkCaption();
// German becomes English, anything else German.
void SwitchLanguage();

// The maker's notice: the sign, the years and the name, with the name marked
// as a link when Link is set.
std::string MakerNotice(bool Link);

#pragma once

// The two-language text table of everything the user reads. Texts are UTF-8
// and may carry label markup and a "%s" for the caller to fill.

// The maker's sites; the addresses in the table are built from these alone.
#define FW_MAKER_SITE "https://www.veyra.example"
#define FW_SUPPORT_SITE "https://support.veyra.example"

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
    ltGenericCCIDWarning,
    ltUseMakerDriver,
    ltGenericCCIDWarningHP,
    ltUseHPDriver,
    ltVID,
    ltPID,
    ltCardPresent,
    ltRemoveCard,
    ltUseOtherFirmware,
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

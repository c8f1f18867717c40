/*
 * Holds every user-visible text in two languages and picks one at run time. LangTexts is indexed
 * by a TLangText id and a language column. CurrentLanguage is set at start from the user's primary
 * language and flipped by SwitchLanguage, and through LangIndex it decides which column LangText
 * reads. FormatText fills each "%s" of a pattern in turn, and FormatLangText applies it to a
 * looked-up text, so callers get finished strings. LanguageLinkCaption and MakerNotice build small
 * pieces of markup for the window.
 */
#include "support/FW_Language.h"

#include "platform/UserLanguage.h"

// Rows follow the order of TLangText, as the row comments mark, because ids index them directly; a
// row out of place shows the wrong text everywhere. Of the LangColumns entries only the first two
// are read: column 0 holds the German texts and column 1 the English ones (see LangIndex). Fewer
// rows than ltCount still compiles, leaving the trailing rows as null pointers that LangText would
// return; more rows do not compile. Texts with "%s" are patterns for FormatLangText, filled by
// position, so both columns of a row must keep the same count and order of placeholders.
const char* const LangTexts[ltCount][LangColumns] = {
    /* ltOK */ {"&OK", "&OK", "", ""},
    /* ltIntro */
    {"Dieses Programm aktualisiert die Firmware von <b>%s</b> Geräten auf Version <b>%s</b> "
     "<a>(mehr Informationen...)</a>",
     "This program updates the firmware of <b>%s</b> devices to version <b>%s</b> <a>(more "
     "information...)</a>",
     "", ""},
    /* ltNoDevice */
    {"Kein zu dieser Firmware passendes Gerät gefunden.",
     "No device found that matches this firmware.", "", ""},
    /* ltShowOnly */ {"&Nur %s Geräte anzeigen", "&Show %s devices only", "", ""},
    /* ltVersion */ {"Version", "Version", "", ""},
    /* ltUpdateFirmware */ {"Firmware aktualisieren", "Update firmware", "", ""},
    /* ltBeingUpdated */ {"Das Gerät wird aktualisiert.", "The device is being updated.", "", ""},
    /* ltDoNotDisconnect */
    {"Entfernen Sie das Gerät nicht.", "Do not disconnect the device.", "", ""},
    /* ltFirmware */ {"Firmware", "Firmware", "", ""},
    /* ltDriver */ {"Treiber", "Driver", "", ""},
    /* ltSerial */ {"Seriennummer", "Serial", "", ""},
    /* ltBootLoader */ {"Bootloader", "Boot loader", "", ""},
    /* ltUnknown */ {"Unbekannt", "Unknown", "", ""},
    /* ltUpToDate */ {"aktuell", "up to date", "", ""},
    /* ltDriverRequired */
    {"Treiberversion %s oder neuer erforderlich!", "Driver version %s or newer is required!", "",
     ""},
    /* ltUpdateSucceeded */
    {"<b>Firmware erfolgreich aktualisiert.</b>", "<b>Firmware successfully updated.</b>", "", ""},
    /* ltUpdateFailed */
    {"<b>Firmware-Update fehlgeschlagen.</b><br><br>Das Gerät taucht jetzt als DQA7 Adapter in der "
     "Liste auf.<br>Wählen Sie dieses Gerät aus und wiederholen Sie das Firmware-Update.",
     "<b>Firmware update failed.</b><br><br>The device is now listed as DQA7 Adapter in the device "
     "list.<br>Select this device and repeat the firmware update.",
     "", ""},
    /* ltAbout */ {"Über", "About", "", ""},
    /* ltAboutText */
    {"Das %s erlaubt die sichere Firmware-Aktualisierung von Talvero Veyra Chipkartenlesern und "
     "QDA7 DFU Adaptern.",
     "The %s helps you performing a secure update of the firmware of Talvero Veyra smart card "
     "readers and QDA7 DFU adapters.",
     "", ""},
    /* ltNoticeCaption */ {"Notice", "Notice", "", ""},
    /* ltUsage */ {"Benutzung", "Usage", "", ""},
    /* ltUsageFile */
    {"Der vollständige Pfad zur .bin-Datei, die die Firmware enthält",
     "The full path to the .bin file containing the firmware", "", ""},
    /* ltUsageSilent */
    {"Das Programm wird ohne Benutzerinteraktion ausgeführt.",
     "The tool is executed without user interaction.", "", ""},
    /* ltUsageIgnoreVersion */
    {"Geräte mit höherer Firmware-Version werden ebenfalls aktualisiert.",
     "Devices with a higher firmware version will also be updated.", "", ""},
    /* ltUsageIgnoreDFU */
    {"Geräte im DFU-Modus werden nicht aktualisiert.", "Devices in DFU mode will not be updated.",
     "", ""},
    /* ltUsageIgnoreCCID */
    {"Geräte, die den CCID-Treiber verwenden, werden nicht aktualisiert.",
     "Devices using the CCID driver will not be updated.", "", ""},
    /* ltUsageFileOmitted */
    {"Falls nicht angegegen wird die erste .bin-Datei im Programmordner verwendet.",
     "If omitted, the first .bin file in the program's folder is used.", "", ""},
    /* ltUsageInternal */
    {"Wird keine gültige Firmware-Datei gefunden, wird die interne Firmware verwendet.",
     "If no valid firmware file is found, the internal firmware is used.", "", ""},
    /* ltUsageSilentOnly */
    {"Die nachfolgenden Parameter gelten nur, wenn /silent angegeben wurde.",
     "The following parameters are only valid, if /silent is specified.", "", ""},
    /* ltUsageWarnCCID */
    {"Warnung angezeigt, wenn das Gerät verwendet die CCID-Treiber.",
     "Warning displayed if device uses the CCID driver.", "", ""},
    /* ltUpdatesSupport */ {"Aktualisierungen und Unterstützung", "Updates and support", "", ""},
    /* ltUpdatesText */
    {"Die aktuellsten Versionen der Firmware und dieses Programms finden Sie auf unserer "
     "<a>Website</a>.",
     "The latest firmware binaries as well as the latest version of this tool can be found on our "
     "<a>website</a>.",
     "", ""},
    /* ltSupportText */
    {"Bei Problemen wenden Sie sich bitte an unseren <a>technischen Support</a>.",
     "In case of technical problems, please contact our <a>support team</a>.", "", ""},
    /* ltSupportURL */ {FW_SUPPORT_SITE "/?lang=de", FW_SUPPORT_SITE "/?lang=en", "", ""},
    /* ltFirmwareURL */
    {FW_SUPPORT_SITE "/firmware?lang=de", FW_SUPPORT_SITE "/firmware?lang=en", "", ""},
    /* ltMakerURL */ {FW_MAKER_SITE "/", FW_MAKER_SITE "/", "", ""},
    /* ltViewLog */
    {"<a>Klicken Sie hier, um die Log-Datei zu öffnen.</a>",
     "<a>Click here to view the log file.</a>", "", ""},
    /* ltBadBootLoader */
    {"Dieses Gerät hat einen inkompatiblen Bootloader.",
     "This device has an incompatible bootloader.", "", ""},
    /* ltCannotSwitchBack */
    {"Dieses Gerät kann nicht mehr in den Arbeitsmodus zurückgeschaltet werden.",
     "This device cannot be switched back to normal operating mode.", "", ""},
    /* ltContactSupport */
    {"Bitte wenden Sie sich an unseren <a>technischen Support</a>, um ein Ersatzgerät zu erhalten.",
     "Please contact our <a>technical support</a> to get a replacement unit.", "", ""},
    /* ltCaution */
    {"Vorsicht: Aktualisieren Sie keine Geräte, solange Sie damit keine Probleme haben!",
     "Caution: Don't update the firmware of any device unless you are having issues!", "", ""},
    /* ltReaderLost */
    {"Auf den Kartenleser kann nicht mehr zugegriffen werden.",
     "The card reader cannot be accessed anymore.", "", ""},
    /* ltVersionNotTaken */
    {"Firmware-Version nach dem Update: %s statt %s. Die neue Firmware wurde nicht übernommen.",
     "Firmware version after the update: %s instead of %s. The new firmware did not take.", "", ""},
    /* ltGenericCCIDWarning */
    {"Firmware-Update kann mit generischem MS CCID-Treiber fehlschlagen.",
     "Firmware update may fail with Generic MS CCID driver.", "", ""},
    /* ltUseMakerDriver */
    {"Bitte verwenden Sie für den Upgrade den Treiber des Herstellers",
     "Kindly upgrade to manufacturer driver.", "", ""},
    /* ltGenericCCIDWarningHP */
    {"Firmware-Update kann mit generischem MS CCID-Treiber fehlschlagen.",
     "Firmware update may fail with Generic MS CCID driver.", "", ""},
    /* ltUseHPDriver */
    {"Bitte verwenden Sie für den Upgrade den HP Smartcard CCID Keyboard driver",
     "Kindly upgrade the smartcard reader to the HP Smartcard CCID Keyboard driver.", "", ""},
    /* ltVID */ {"VID", "VID", "", ""},
    /* ltPID */ {"PID", "PID", "", ""},
    /* ltCardPresent */
    {"Im Kartenleser befindet sich eine Chipkarte.", "A smart card is present in the card reader.",
     "", ""},
    /* ltRemoveCard */
    {"Bitte entfernen Sie die Chipkarte und <br>versuchen Sie es anschließend erneut.",
     "Please remove the card and try again.", "", ""},
    /* ltUseOtherFirmware */ {"Andere Firmware verwenden.", "Use a different firmware.", "", ""},
    /* ltUsageList */
    {"Listet die Kartenleser und was /silent mit ihnen täte, ohne zu aktualisieren.",
     "Lists the card readers and what /silent would do, without updating.", "", ""},
    /* ltUsageReport */
    {"Schreibt am Ende einen Bericht im JSON-Format (mit /silent oder /list).",
     "Writes a JSON report when the run ends (with /silent or /list).", "", ""},
    /* ltUsageHelp */
    {"Zeigt diese Benutzung und beendet das Programm (auch -h, --help, /?).",
     "Prints this usage and exits (also -h, --help, /?).", "", ""},
    /* ltUsageVersion */
    {"Zeigt die Version des Programms und beendet es (auch --version).",
     "Prints the program's version and exits (also --version).", "", ""},
    /* ltServiceUnavailable */
    {"Der Chipkartendienst ist nicht erreichbar (Fehler %s).",
     "The smart card service cannot be reached (error %s).", "", ""},
    /* ltNoReaderFound */ {"Kein Kartenleser gefunden", "No card reader found", "", ""},
    /* ltStopHeld */
    {"Abbruchanforderung (%s): Der Kartenleser wird gerade aktualisiert; der Lauf endet, sobald "
     "er sicher ist.",
     "Stop request (%s): the card reader is being updated; the run ends as soon as it is safe.", "",
     ""},
    /* ltStopClosing */
    {"Die Konsole wird geschlossen: Das System beendet den Lauf nach etwa %s Sekunden, womöglich "
     "vorher.",
     "The console is closing: the system ends the run after about %s seconds, perhaps before.", "",
     ""},
    /* ltStopped */
    {"Abbruchanforderung (%s): Es wird kein weiterer Kartenleser aktualisiert.",
     "Stop request (%s): no further card reader is updated.", "", ""},
    /* ltLockWait */
    {"Auf diesem Computer läuft ein anderes Firmware-Update; es wird auf sein Ende gewartet "
     "(höchstens %s Minuten).",
     "Another firmware update is running on this computer; waiting for it to end (at most %s "
     "minutes).",
     "", ""},
    /* ltLockTimeout */
    {"Nach %s Minuten läuft noch ein anderes Firmware-Update; kein Kartenleser wurde "
     "aktualisiert.",
     "Another firmware update is still running after %s minutes; no card reader was updated.", "",
     ""},
    /* ltFinishUpdate */
    {"Kartenleser im Update-Modus gefunden, dessen Update nicht abgeschlossen wurde; es wird jetzt "
     "abgeschlossen: %s",
     "Card reader found in update mode with its update not finished; finishing it now: %s", "", ""},
    /* ltReaderList */ {"Kartenleser", "Card readers", "", ""},
    /* ltProductPicture */ {"Kartenleser", "Card reader", "", ""},
    /* ltInformationPicture */ {"Information", "Information", "", ""},
    /* ltErrorPicture */ {"Fehler", "Error", "", ""},
    /* ltWarningPicture */ {"Warnung", "Warning", "", ""},
    // The language link names the language in effect; it leads to the other.
    /* ltSwitchLanguage */ {"Auf Englisch umschalten", "Switch to German", "", ""},
    /* ltShowAbout */
    {"Zeigt Informationen zum Programm", "Shows information about the program", "", ""},
    /* ltChooseImage */
    {"Wählt eine andere Firmware-Datei", "Chooses another firmware file", "", ""},
    /* ltOpenWebPage */
    {"Öffnet die Seite im Webbrowser", "Opens the page in the web browser", "", ""},
};

// Maps the platform's primary language to a column: 7 gives 0, the German texts, and any other
// value gives 1, the English ones, so a language without its own column falls back to English.
int DefaultLanguage() {
    return platform::UserPrimaryLanguage() == 7 ? 0 : 1;
}

// Chosen once during the program's dynamic initialization. SwitchLanguage changes it later, and
// each later LangText call reads the new value.
int CurrentLanguage = DefaultLanguage();

// Clamps CurrentLanguage to a column that holds texts: 0 stays 0, and any other value, even one
// outside 0 and 1, reads column 1. A stray value therefore never indexes the empty columns.
int LangIndex() {
    return CurrentLanguage == 0 ? 0 : 1;
}

// id must lie below ltCount; it is not checked. The result points into the static table and stays
// valid for the whole run. It is the text in effect at this call, so a kept pointer does not
// follow a later SwitchLanguage.
const char* LangText(TLangText id) {
    return LangTexts[id][LangIndex()];
}

std::string FormatText(const std::string& Pattern, std::initializer_list<std::string> Values) {
    std::string text;
    text.reserve(Pattern.size());
    const std::string* value = Values.begin();
    size_t from = 0;
    // Each search resumes in Pattern after the previous placeholder, never in the output, so a
    // "%s" inside an inserted value stays as it is and is not filled again.
    for (size_t at = Pattern.find("%s"); at != std::string::npos; at = Pattern.find("%s", from)) {
        // Copies the literal run between the previous placeholder and this one; on the first pass
        // from is 0, the start of the pattern.
        text.append(Pattern, from, at - from);
        if (value != Values.end())
            text += *value++;
        // Steps over the two characters of the placeholder whether or not a value was left for it.
        from = at + 2;
    }
    // Copies whatever follows the last placeholder, or the whole pattern when it has none.
    text.append(Pattern, from, std::string::npos);
    return text;
}

// Formats the text for id in the language in effect at this call.
std::string FormatLangText(TLangText id, std::initializer_list<std::string> Values) {
    return FormatText(LangText(id), Values);
}

// Follows LangIndex rather than CurrentLanguage, so the caption always matches the column the
// texts actually come from.
std::string LanguageLinkCaption() {
    return LangIndex() == 0 ? "<a>Deutsch</a>" : "<a>English</a>";
}

// Flips 0 to 1, and turns any other value to 0. Texts fetched earlier keep their language, so a
// window must fetch them again to show the switch.
void SwitchLanguage() {
    CurrentLanguage = CurrentLanguage == 0 ? 1 : 0;
}

std::string MakerNotice(bool Link) {
    const std::string name = FW_MAKER_NAME;
    return "© 2026 " + (Link ? "<a>" + name + "</a>" : name);
}

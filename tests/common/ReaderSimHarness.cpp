/*
 * Opens the simulator library, looks up its reload and last-error functions, and sets the
 * environment that points the program at the simulator and at the temp folder. Load then writes
 * each scenario there and reloads it.
 */
#include "tests/common/ReaderSimHarness.h"

#include <fstream>

TReaderSimHarness::TReaderSimHarness(const std::string& Library, bool Trace) {
    // Held open, so the binding's later loads share the scenario loaded here.
    if (!sim_.Open(Library))
        return;
    reload_ = sim_.Function<long (*)()>("ReaderSimReload");
    lastError_ = sim_.Function<const char* (*)()>("ReaderSimLastError");
    SetEnv("FWUPDATE_PCSC_LIBRARY", Library);
    // Without Trace the variable is set to an empty value.
    SetEnv("READERSIM_TRACE", Trace ? TraceFile() : "");
    for (const char* setting : {"FWUPDATE_USB_SYSFS", "FWUPDATE_PCSC_DRIVERS"})
        SetEnv(setting, dir_.Path());
    SetEnv("FWUPDATE_PCSCD_RESTART", "/bin/true");
}

bool TReaderSimHarness::Load(const std::string& Json) {
    const std::string file = dir_.File("scenario.json");
    std::ofstream(file) << Json;
    SetEnv("READERSIM_SCENARIO", file);
    // False when the library did not open, has no reload function, or refused the scenario.
    return reload_ && reload_() == 0;
}

std::string TReaderSimHarness::LastError() const {
    return lastError_ ? lastError_() : "the simulator was not loaded";
}

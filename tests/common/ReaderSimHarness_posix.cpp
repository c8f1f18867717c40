/*
 * The same harness using the C library's setenv: it takes no trace option, removes
 * READERSIM_TRACE, and looks up no error function.
 */
#include "tests/common/ReaderSimHarness.h"

#include <cstdlib>
#include <fstream>

TReaderSimHarness::TReaderSimHarness(const std::string& Library) {
    // Held open, so the binding's later loads share the scenario loaded here.
    if (!sim_.Open(Library))
        return;
    reload_ = sim_.Function<long (*)()>("ReaderSimReload");
    ::setenv("FWUPDATE_PCSC_LIBRARY", Library.c_str(), 1);
    ::unsetenv("READERSIM_TRACE");
    for (const char* setting : {"FWUPDATE_USB_SYSFS", "FWUPDATE_PCSC_DRIVERS"})
        ::setenv(setting, dir_.Path().c_str(), 1);
    ::setenv("FWUPDATE_PCSCD_RESTART", "/bin/true", 1);
}

bool TReaderSimHarness::Load(const std::string& Json) {
    const std::string file = dir_.File("scenario.json");
    std::ofstream(file) << Json;
    ::setenv("READERSIM_SCENARIO", file.c_str(), 1);
    // False when the library did not open or the reload returned nonzero.
    return reload_ && reload_() == 0;
}

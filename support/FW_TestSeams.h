#pragma once
#include <string>

// The environment variables through which tests aim the program at fakes:
// FWUPDATE_PCSC_LIBRARY (the PC/SC library to load), FWUPDATE_USB_SYSFS,
// FWUPDATE_PCSC_DRIVERS and FWUPDATE_PCSCD_RESTART (the device layer's
// files and the command it runs as root), FWUPDATE_LOCK_FILE (the file of
// the machine-wide update lock). A program that runs with
// administrator rights must not take code or files from its caller's
// environment, so builds made with FWUPDATE_TEST_SEAMS off (packages and
// releases) never read them: every seam answers "" and the real library,
// paths and command are used.
std::string TestSeam(const char* Name);

// Whether this build reads the seams at all.
bool TestSeamsBuiltIn();

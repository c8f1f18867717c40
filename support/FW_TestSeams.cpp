#include "support/FW_TestSeams.h"

#include "platform/Environment.h"

// Kept alone in its file: a test links this file compiled the other way
// ahead of the library, and so proves what a build without seams does.
#ifndef FWUPDATE_TEST_SEAMS
#error "the build says whether the test seams are read"
#endif

std::string TestSeam(const char* Name) {
#if FWUPDATE_TEST_SEAMS
    return platform::GetEnv(Name);
#else
    (void)Name;
    return {};
#endif
}

bool TestSeamsBuiltIn() {
    return FWUPDATE_TEST_SEAMS != 0;
}

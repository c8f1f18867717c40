/*
 * Fills TLocalTime from GetLocalTime, whose SYSTEMTIME fields already count months from 1.
 */
#include "platform/LocalTime.h"

#include <windows.h>

namespace platform {

TLocalTime NowLocal() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

} // namespace platform

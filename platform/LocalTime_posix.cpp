/*
 * Reads gettimeofday and splits its seconds into local fields with localtime_r.
 */
#include "platform/LocalTime.h"

#include <sys/time.h>
#include <time.h>

namespace platform {

TLocalTime NowLocal() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm parts{};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &parts);
    // tm counts years from 1900 and months from 0; microseconds divide down, so 999999 becomes 999
    // ms.
    return {parts.tm_year + 1900,
            parts.tm_mon + 1,
            parts.tm_mday,
            parts.tm_hour,
            parts.tm_min,
            parts.tm_sec,
            static_cast<int>(now.tv_usec / 1000)};
}

} // namespace platform

/*
 * A local wall-clock reading, Month counting from 1, plus a millisecond part.
 */
#pragma once

namespace platform {

struct TLocalTime {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

TLocalTime NowLocal();

} // namespace platform

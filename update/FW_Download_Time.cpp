/*
 * Holds the arithmetic on a tick counter that wraps at TicksModulus, the real clock, and the
 * sliced wait that every pause of the engine and the update lock goes through. Delay pumps
 * messages and reports held stop requests between slices of at most 10 ms.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include "update/FW_Download.h"
#include "update/FW_UpdateGuards.h"

namespace {

// Long enough that a wait costs next to nothing, short enough that the window
// answers a click without a noticeable lag.
constexpr uint32_t DelaySlice = 10;

} // namespace

uint32_t TicksElapsed(uint32_t Start, uint32_t Now) {
    Start %= TicksModulus;
    Now %= TicksModulus;
    // Across a wrap, Start = TicksModulus − 15 and Now = 5 give 15 + 5 = 20.
    return Now >= Start ? Now - Start : TicksModulus - Start + Now;
}

uint32_t GetTicks() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) % TicksModulus);
}

uint32_t TSystemClock::GetTicks() {
    return ::GetTicks();
}

void TSystemClock::Sleep(uint32_t Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

// A wait of 0 pumps once and returns. A wait of 25 ms sleeps 10, 10, then 5.
void Delay(TDownloadClock& Clock, uint32_t Milliseconds) {
    const uint32_t start = Clock.GetTicks();
    for (;;) {
        Clock.ProcessMessages();
        TIrreversiblePhase::NoteHeldStop();
        const uint32_t elapsed = TicksElapsed(start, Clock.GetTicks());
        if (elapsed >= Milliseconds)
            return;
        Clock.Sleep(std::min(Milliseconds - elapsed, DelaySlice));
    }
}

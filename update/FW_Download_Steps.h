#pragma once
// Shared by the engine's source files only.
#include <cstdint>
#include <string>

#include "pcsc/FW_SimplePCSC.h"

namespace fwdownload {

// Every step leaves the reader disconnected, whichever way it ends.
class TDisconnectGuard {
public:
    explicit TDisconnectGuard(TPCSCReader& Reader) : reader_(Reader) {}
    ~TDisconnectGuard() { reader_.Disconnect(PCSC_UNPOWER_CARD); }
    TDisconnectGuard(const TDisconnectGuard&) = delete;
    TDisconnectGuard& operator=(const TDisconnectGuard&) = delete;

private:
    TPCSCReader& reader_;
};

// Halves to even, as progress values are rounded.
int RoundProgress(double Value);

} // namespace fwdownload

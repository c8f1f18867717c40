// The PC/SC API of the platform, answered by simulated readers: pcsc-lite's
// functions and ABI on Linux (libreadersim.so), winscard.dll's A entry points
// on Windows. Every function takes the one lock, brings the simulated world
// up to the present and answers from it.

#ifdef _WIN32
#define WINSCARDAPI __declspec(dllexport)
#define WINSCARDDATA __declspec(dllexport)
#include <windows.h>
#include <winscard.h>
// On Windows each PC/SC entry point is defined under its A-suffixed name, such as
// SCardListReadersA; on Linux the plain name is the exported symbol.
#define FW_A(name) name##A
// Marks the entry points of the simulator's own, such as ReaderSimReload, which no platform header
// declares, as unmangled exports.
#define FW_EXPORT extern "C" __declspec(dllexport)
using TReaderState = SCARD_READERSTATEA;
#else
// Defined before the header is included, so the functions that header declares with PCSC_API are
// exported from the shared library.
#define PCSC_API __attribute__((visibility("default")))
#include <PCSC/winscard.h>
#define FW_A(name) name
#define FW_EXPORT extern "C" __attribute__((visibility("default")))
using TReaderState = SCARD_READERSTATE;
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "SimCodes.h"
#include "SimWorld.h"

using namespace readersim;

// The protocol headers a caller may pass to SCardTransmit.
#ifdef _WIN32
extern "C" {
// Each header carries its protocol and its own size as cbPciLength; SCardTransmit only compares
// dwProtocol against the connection's negotiated protocol.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}
#else
// pcsclite.h declares them without a visibility of their own.
#pragma GCC visibility push(default)
extern "C" {
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}
#pragma GCC visibility pop
#endif

namespace {

// A caller passes this name as a reader in SCardGetStatusChange to watch the number of listed
// readers rather than one reader.
const char kPnpNotification[] = "\\\\?PnP?\\Notification";

// Epoch ties the context to one run of the simulated service. Waiting counts the
// SCardGetStatusChange calls in progress on it, so SCardCancel knows whether there is a wait to
// end. Cancelled is set by SCardCancel and consumed by the waiter that sees it.
struct TContext {
    uint32_t Epoch = 0;
    int Waiting = 0;
    bool Cancelled = false;
};

// Device is an index into the world's devices, not a pointer. Session is the device's session at
// connect time; once the reader detaches and attaches again, the session differs and the handle
// answers kReaderUnavailable. Protocol stays 0 for a direct connection.
struct TCard {
    uint32_t Context = 0;
    size_t Device = 0;
    uint64_t Session = 0;
    DWORD ShareMode = 0;
    DWORD Protocol = 0;
    bool Transaction = false; // holds its reader for itself
};

// Handles are handed out as 32-bit values; anything wider is no handle of
// ours and maps to 0, which is never one.
uint32_t Handle(uint64_t raw) {
    // For example, 0x100000000 maps to 0, and a lookup with 0 finds nothing because NewHandle
    // never returns 0.
    return raw > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(raw);
}

// Holds the simulated world, the tables of open contexts and connections, and the memory handed
// out through SCARD_AUTOALLOCATE. Every member is used only while Mutex is held. Changed is
// notified whenever connections, transactions, contexts or a cancel change, so that waiting calls
// look again at once instead of at their next poll.
class TService {
public:
    std::mutex Mutex;
    std::condition_variable Changed;

    // Loads the scenario on first use, so that time starts when the program
    // first speaks to the service.
    bool EnsureLoaded() {
        // attempted_ makes the load happen once per run, whether it succeeds or fails; a failed
        // load is only tried again through Reload.
        if (!attempted_) {
            attempted_ = true;
            if (!world_.LoadFromEnvironment(error_))
                std::fprintf(stderr, "readersim: %s\n", error_.c_str());
            else
                world_.PersistAll(); // this process serves every device
        }
        // Each call brings the world up to the present, so every entry point answers from the
        // current simulated time.
        if (world_.IsLoaded())
            world_.Advance();
        return world_.IsLoaded();
    }

    // Drops every context, connection and allocation, so each handle issued earlier answers
    // kInvalidHandle afterwards. Waiters are woken so they find their context gone.
    bool Reload() {
        contexts_.clear();
        cards_.clear();
        for (void* p : allocations_)
            std::free(p);
        allocations_.clear();
        attempted_ = false;
        error_.clear();
        const bool ok = EnsureLoaded();
        Changed.notify_all();
        return ok;
    }

    const std::string& Error() const { return error_; }
    TSimWorld& World() { return world_; }

    // Starting from 0x5EED0000, the first handle is 0x5EED0101 and the second 0x5EED0202. If the
    // sum wraps to exactly 0, counting restarts at 0x0101.
    uint32_t NewHandle() {
        // Never 0, never reused within a run, and never equal between a
        // context and a card, so that mixing them up is noticed.
        next_ = next_ + 0x0101;
        if (next_ == 0)
            next_ = 0x0101;
        return next_;
    }

    uint32_t AddContext() {
        const uint32_t h = NewHandle();
        // Stamps the context with the current epoch, so CheckContext can tell a context of an
        // earlier run of the service from a live one.
        contexts_[h].Epoch = world_.Epoch(world_.Now());
        return h;
    }

    // Validates a context handle: known, and of the service that runs now.
    uint32_t CheckContext(SCARDCONTEXT h, TContext** context = nullptr) {
        if (!EnsureLoaded())
            return kNoService;
        const auto it = contexts_.find(Handle(h));
        if (it == contexts_.end())
            return kInvalidHandle;
        if (it->second.Epoch != world_.Epoch(world_.Now()))
            return world_.StaleError();
        if (context)
            *context = &it->second;
        return kSuccess;
    }

    // Also erases every connection opened under the context, which ends their transactions, so
    // that other connections on those readers are no longer locked out.
    void ReleaseContext(SCARDCONTEXT h) {
        contexts_.erase(Handle(h));
        for (auto it = cards_.begin(); it != cards_.end();)
            it = it->second.Context == Handle(h) ? cards_.erase(it) : std::next(it);
        Changed.notify_all();
    }

    // Validates a card handle and finds its device, which must still show
    // the appearance the connection was made to.
    uint32_t CheckCard(SCARDHANDLE h, TCard** card, TSimDevice** device) {
        if (!EnsureLoaded())
            return kNoService;
        const auto it = cards_.find(Handle(h));
        if (it == cards_.end())
            return kInvalidHandle;
        const uint32_t status = CheckContext(it->second.Context);
        if (status != kSuccess)
            return status;
        TSimDevice& d = world_.Device(it->second.Device);
        *card = &it->second;
        *device = &d;
        // A different session means the reader detached and attached again since the connection
        // was made.
        if (!d.Attached() || d.Session() != it->second.Session)
            return kReaderUnavailable;
        return kSuccess;
    }

    std::map<uint32_t, TCard>& Cards() { return cards_; }
    std::map<uint32_t, TContext>& Contexts() { return contexts_; }

    // A zero size still gets one byte, so the caller receives a non-null pointer. Tracking the
    // pointer lets Free accept only memory handed out here.
    void* Allocate(size_t size) {
        void* p = std::malloc(size == 0 ? 1 : size);
        if (p)
            allocations_.insert(p);
        return p;
    }
    // Returns false for any pointer this service did not hand out or has already freed.
    bool Free(const void* p) {
        const auto it = allocations_.find(const_cast<void*>(p));
        if (it == allocations_.end())
            return false;
        std::free(*it);
        allocations_.erase(it);
        return true;
    }

    // Readers that have a connection, for the "in use" flags.
    void Usage(const TSimDevice* device, bool& inUse, bool& exclusive) {
        inUse = exclusive = false;
        for (const auto& [handle, card] : cards_) {
            if (&world_.Device(card.Device) != device || card.Session != device->Session())
                continue;
            inUse = true;
            exclusive = exclusive || card.ShareMode == SCARD_SHARE_EXCLUSIVE;
        }
    }

    // Another connection's transaction on the same reader keeps this one's
    // exchanges out, as pcsc-lite refuses them.
    uint32_t Locked(uint32_t handle, const TCard& card) {
        for (const auto& [other, held] : cards_)
            if (other != handle && held.Transaction && held.Device == card.Device &&
                held.Session == card.Session)
                return kSharingViolation;
        return kSuccess;
    }

    void TraceLine(const std::string& reader, const char* op, const std::string& arg,
                   const std::string& request, uint32_t status, const std::string& response) {
        world_.Trace().Line(world_.Now(), reader, op, arg, request, status, response);
    }
    void TraceComplaint(TSimDevice& device) {
        world_.Trace().Complaint(world_.Now(), device.Name(), device.TakeComplaint());
    }

private:
    TSimWorld world_;
    bool attempted_ = false;
    std::string error_;
    std::map<uint32_t, TContext> contexts_;
    std::map<uint32_t, TCard> cards_;
    std::set<void*> allocations_;
    uint32_t next_ = 0x5EED0000;
};

// Built on first use; the static pointer's initialization is thread-safe in C++11 and later.
TService& Service() {
    // Never destroyed: a program may still call in while it exits.
    static TService* service = new TService;
    return *service;
}

// Every status passes through here, so each code reaches the caller as the same LONG on both
// platforms.
LONG Result(uint32_t status) {
    // pcsc-lite's LONG is 64 bits wide there; its codes are the 32-bit values.
    return static_cast<LONG>(status);
}

// Copies a result into a caller's buffer the PC/SC way: a null buffer asks
// for the length, SCARD_AUTOALLOCATE asks the service to allocate.
uint32_t Deliver(TService& s, const void* data, size_t size, void* buffer, DWORD* length) {
    if (!length)
        return kInvalidParameter;
    if (!buffer) {
        *length = static_cast<DWORD>(size);
        return kSuccess;
    }
    if (*length == SCARD_AUTOALLOCATE) {
        void* p = s.Allocate(size);
        if (!p)
            return kNoMemory;
        if (size > 0)
            std::memcpy(p, data, size);
        *static_cast<void**>(buffer) = p;
        *length = static_cast<DWORD>(size);
        return kSuccess;
    }
    if (*length < size) {
        *length = static_cast<DWORD>(size);
        return kInsufficientBuffer;
    }
    if (size > 0)
        std::memcpy(buffer, data, size);
    *length = static_cast<DWORD>(size);
    return kSuccess;
}

// Builds the argument text for the trace lines of CONNECT and RECONNECT.
std::string ShareArg(DWORD share, DWORD protocols) {
    return "share=" + std::to_string(share) + " protocols=" + std::to_string(protocols);
}

// Share mode and protocol for a new or renewed connection.
uint32_t Negotiate(TService& s, const TSimDevice& device, uint32_t ignoreCard, DWORD share,
                   DWORD preferred, DWORD& protocol) {
    if (share != SCARD_SHARE_EXCLUSIVE && share != SCARD_SHARE_SHARED &&
        share != SCARD_SHARE_DIRECT)
        return kInvalidValue;
    for (const auto& [handle, card] : s.Cards()) {
        if (handle == ignoreCard || &s.World().Device(card.Device) != &device ||
            card.Session != device.Session())
            continue;
        if (share == SCARD_SHARE_EXCLUSIVE || card.ShareMode == SCARD_SHARE_EXCLUSIVE)
            return kSharingViolation;
    }
    // The share check runs first, so a direct connection is still refused by an exclusive one.
    if (share == SCARD_SHARE_DIRECT) {
        // A direct connection talks to the reader; it needs no card.
        protocol = 0;
        return kSuccess;
    }
    if (!device.CardPresent())
        return kNoSmartcard;
    // The reader offers one protocol. With preferred T0|T1 and a T1 reader the result is T1; with
    // preferred T0 alone it is kProtoMismatch.
    if ((preferred & device.Protocol()) == 0)
        return kProtoMismatch;
    protocol = device.Protocol();
    return kSuccess;
}

// A null reader name becomes empty, which matches no listed reader.
std::string Name(const char* text) {
    return text ? text : "";
}

} // namespace

extern "C" {

// Answers 0 or 1 rather than a PC/SC code; contexts and handles from before the reload stop being
// valid.
FW_EXPORT LONG ReaderSimReload(void) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    return s.Reload() ? 0 : 1;
}

// The text is copied into a static string so the pointer stays readable after the lock is
// released; the next call overwrites it.
FW_EXPORT const char* ReaderSimLastError(void) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    static std::string copy;
    copy = s.Error();
    return copy.c_str();
}

#ifdef _WIN32
#define FW_API WINSCARDAPI LONG WINAPI
#else
#define FW_API PCSC_API LONG
#endif

// The scope must be one of the three known values, and the simulated service must be up at the
// present time, or kNoService is returned.
FW_API SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (!phContext)
        return Result(kInvalidParameter);
    if (dwScope != SCARD_SCOPE_USER && dwScope != SCARD_SCOPE_TERMINAL &&
        dwScope != SCARD_SCOPE_SYSTEM)
        return Result(kInvalidValue);
    // A failed load or a service that is down both answer kNoService, and no context is created.
    if (!s.EnsureLoaded() || !s.World().ServiceUp(s.World().Now()))
        return Result(kNoService);
    *phContext = s.AddContext();
    return Result(kSuccess);
}

FW_API SCardReleaseContext(SCARDCONTEXT hContext) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // An unknown handle, or a scenario that never loaded, leaves nothing to remove. A stale
    // context, or one whose service is down, is still erased, but the call reports that status.
    const uint32_t status = s.CheckContext(hContext);
    if (status == kInvalidHandle || (status == kNoService && !s.World().IsLoaded()))
        return Result(status);
    // A context of a service that went away is gone all the same.
    s.ReleaseContext(hContext);
    return Result(status);
}

FW_API SCardIsValidContext(SCARDCONTEXT hContext) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // Only the check's status comes back; a stale context answers StaleError, not kInvalidHandle.
    return Result(s.CheckContext(hContext));
}

// The groups argument is ignored. Readers "A" and "B" give "A\0B\0\0", five characters: each name
// is terminated, and one more NUL ends the list.
FW_API FW_A(SCardListReaders)(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders,
                              LPDWORD pcchReaders) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    uint32_t status = s.CheckContext(hContext);
    if (status != kSuccess)
        return Result(status);
    if (!pcchReaders)
        return Result(kInvalidParameter);
    std::string names;
    for (const TSimDevice* device : s.World().Listed()) {
        names += device->Name();
        names += '\0';
    }
    // With no readers the caller is told one character and kNoReadersAvailable, and the buffer is
    // left alone.
    if (names.empty()) {
        *pcchReaders = 1;
        return Result(kNoReadersAvailable);
    }
    names += '\0';
    return Result(Deliver(s, names.data(), names.size(), mszReaders, pcchReaders));
}

FW_API FW_A(SCardListReaderGroups)(SCARDCONTEXT hContext, LPSTR mszGroups, LPDWORD pcchGroups) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    const uint32_t status = s.CheckContext(hContext);
    if (status != kSuccess)
        return Result(status);
    // The literal's own terminator follows its explicit NUL, so sizeof counts both and the group
    // forms a complete multi-string.
    static const char groups[] = "SCard$DefaultReaders\0";
    return Result(Deliver(s, groups, sizeof(groups), mszGroups, pcchGroups));
}

// A stale context is accepted, so memory delivered before the service went away can still be
// freed; a null pvMem succeeds without doing anything.
FW_API SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    const uint32_t status = s.CheckContext(hContext);
    if (status != kSuccess && status != s.World().StaleError())
        return Result(status);
    if (pvMem && !s.Free(pvMem))
        return Result(kInvalidParameter);
    return Result(kSuccess);
}

// Sets Cancelled only while a wait is in progress, and wakes every waiter on the service.
FW_API SCardCancel(SCARDCONTEXT hContext) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TContext* context = nullptr;
    const uint32_t status = s.CheckContext(hContext, &context);
    if (status != kSuccess)
        return Result(status);
    // Only a wait in progress is ended; a later one runs normally.
    if (context->Waiting > 0) {
        context->Cancelled = true;
        s.Changed.notify_all();
    }
    return Result(kSuccess);
}

// Each pass recomputes every entry's event state from the world. The call returns when any entry
// changed, when it is cancelled, or when the timeout runs out; otherwise it sleeps briefly and
// looks again.
FW_API FW_A(SCardGetStatusChange)(SCARDCONTEXT hContext, DWORD dwTimeout,
                                  TReaderState* rgReaderStates, DWORD cReaders) {
    TService& s = Service();
    std::unique_lock<std::mutex> lock(s.Mutex);
    TContext* context = nullptr;
    uint32_t status = s.CheckContext(hContext, &context);
    if (status != kSuccess)
        return Result(status);
    if (cReaders > 0 && !rgReaderStates)
        return Result(kInvalidParameter);

    const auto start = std::chrono::steady_clock::now();
    // Counted before the first pass, so a cancel arriving while this call sleeps is seen.
    ++context->Waiting;
    for (;;) {
        bool changed = false;
        const auto listed = s.World().Listed();
        for (DWORD i = 0; i < cReaders; ++i) {
            TReaderState& state = rgReaderStates[i];
            const DWORD current = state.dwCurrentState;
            DWORD event = 0;
            // An ignored entry is reported back as ignored and never causes a return.
            if (current & SCARD_STATE_IGNORE) {
                state.dwEventState = SCARD_STATE_IGNORE;
                continue;
            }
            const std::string name = Name(state.szReader);
            // With 2 in the caller's high word and 3 readers listed, the event state becomes
            // 0x00030000 with SCARD_STATE_CHANGED set.
            if (name == kPnpNotification) {
                // The number of readers in the high word tells a change.
                const DWORD count = static_cast<DWORD>(listed.size());
                event = count << 16;
                if ((current >> 16) != count)
                    event |= SCARD_STATE_CHANGED;
                changed = changed || (event & SCARD_STATE_CHANGED);
                state.dwEventState = event;
                continue;
            }
            // A name that is not listed, or no longer listed, is reported as unknown, with no ATR.
            const TSimDevice* device = s.World().FindListed(name);
            if (!device) {
                event = SCARD_STATE_UNKNOWN;
                state.cbAtr = 0;
            } else {
                bool inUse = false, exclusive = false;
                s.Usage(device, inUse, exclusive);
                if (device->CardPresent()) {
                    event = SCARD_STATE_PRESENT;
                    const TBytes& atr = device->Atr();
                    // The ATR is cut to the size of rgbAtr if it is longer.
                    const size_t n = std::min(atr.size(), sizeof(state.rgbAtr));
                    std::memcpy(state.rgbAtr, atr.data(), n);
                    state.cbAtr = static_cast<DWORD>(n);
                } else {
                    event = SCARD_STATE_EMPTY;
                    state.cbAtr = 0;
                }
                if (inUse)
                    event |= exclusive ? SCARD_STATE_EXCLUSIVE : SCARD_STATE_INUSE;
            }
            // Only the low 16 bits take part, and the changed bit is left out, so a caller that
            // passes back the last event state as its current state sees no change until something
            // really differs.
            const DWORD mask = 0xFFFF & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            if ((event & mask) != (current & mask)) {
                event |= SCARD_STATE_CHANGED;
                changed = true;
            }
            state.dwEventState = event;
        }
        if (changed) {
            status = kSuccess;
            break;
        }
        // Checked after the change test, so a real change wins over a cancel; clearing the flag
        // lets the next wait run normally.
        if (context->Cancelled) {
            context->Cancelled = false;
            status = kCancelled;
            break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        // A timeout of 0 makes one pass and returns kTimeout at once if nothing changed.
        if (dwTimeout != INFINITE && elapsed >= static_cast<long long>(dwTimeout)) {
            status = kTimeout;
            break;
        }
        // Readers come and go by the clock: look again shortly.
        long long wait = 10;
        // The sleep never runs past the caller's timeout, but it lasts at most 10 ms, so
        // time-driven changes are noticed.
        if (dwTimeout != INFINITE)
            wait = std::min<long long>(wait, static_cast<long long>(dwTimeout) - elapsed);
        s.Changed.wait_for(lock, std::chrono::milliseconds(wait));
        // The context may have been released, or the service restarted.
        status = s.CheckContext(hContext, &context);
        if (status != kSuccess) {
            // Waiting is decremented only if the context still exists, since it may have been
            // released during the sleep.
            const auto it = s.Contexts().find(Handle(hContext));
            if (it != s.Contexts().end())
                --it->second.Waiting;
            return Result(status);
        }
    }
    --context->Waiting;
    return Result(status);
}

// The device's own Connect hook answers first; only when it succeeds are share mode and protocol
// negotiated. Every attempt is traced, including failures.
FW_API FW_A(SCardConnect)(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                          DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                          LPDWORD pdwActiveProtocol) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    uint32_t status = s.CheckContext(hContext);
    if (status != kSuccess)
        return Result(status);
    if (!szReader || !phCard || !pdwActiveProtocol)
        return Result(kInvalidParameter);
    TSimDevice* device = s.World().FindListed(szReader);
    if (!device)
        return Result(kUnknownReader);
    DWORD protocol = 0;
    // The reader is looked up among listed readers only, so a detached reader gives
    // kUnknownReader.
    status = device->Connect(static_cast<uint32_t>(dwShareMode));
    if (status == kSuccess)
        status = Negotiate(s, *device, 0, dwShareMode, dwPreferredProtocols, protocol);
    if (status == kSuccess) {
        const uint32_t h = s.NewHandle();
        // The new connection records the device's current session and starts with no transaction.
        s.Cards()[h] = TCard{Handle(hContext), s.World().IndexOf(device), device->Session(),
                             dwShareMode, protocol};
        *phCard = h;
        *pdwActiveProtocol = protocol;
        s.Changed.notify_all();
    }
    s.TraceLine(device->Name(), "CONNECT", ShareArg(dwShareMode, dwPreferredProtocols), "", status,
                status == kSuccess ? "protocol=" + std::to_string(protocol) : "");
    return Result(status);
}

// The share mode and protocol are negotiated again, leaving this connection itself out of the
// conflict check. dwInitialization is only range-checked and traced; any transaction held is kept.
FW_API SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                      DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    if (status != kSuccess)
        return Result(status);
    if (!pdwActiveProtocol)
        return Result(kInvalidParameter);
    // Values above SCARD_EJECT_CARD are rejected, since that is the highest disposition.
    if (dwInitialization > SCARD_EJECT_CARD)
        return Result(kInvalidValue);
    DWORD protocol = 0;
    status = Negotiate(s, *device, Handle(hCard), dwShareMode, dwPreferredProtocols, protocol);
    if (status == kSuccess) {
        card->ShareMode = dwShareMode;
        card->Protocol = protocol;
        *pdwActiveProtocol = protocol;
    }
    s.TraceLine(device->Name(), "RECONNECT",
                ShareArg(dwShareMode, dwPreferredProtocols) +
                    " initialization=" + std::to_string(dwInitialization),
                "", status, status == kSuccess ? "protocol=" + std::to_string(protocol) : "");
    return Result(status);
}

// An unknown handle or a failed context keeps its answer. An out-of-range disposition is rejected
// before the connection is removed, so it stays open.
FW_API SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    if (status == kInvalidHandle || status == kNoService || !card)
        return Result(status);
    if (dwDisposition > SCARD_EJECT_CARD)
        return Result(kInvalidValue);
    // The connection ends even when its reader went away meanwhile.
    const std::string name = device->Name();
    s.Cards().erase(Handle(hCard));
    s.Changed.notify_all();
    // A reader that went away still lets its connection end successfully.
    if (status == kReaderUnavailable)
        status = kSuccess;
    s.TraceLine(name, "DISCONNECT", "disposition=" + std::to_string(dwDisposition), "", status, "");
    return Result(status);
}

// Polls every 10 ms, and sooner when woken, until no other connection holds a transaction on this
// reader.
FW_API SCardBeginTransaction(SCARDHANDLE hCard) {
    TService& s = Service();
    std::unique_lock<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    // Waits for another connection's transaction to end, as the service
    // does; its reader leaving ends the wait with the connection's answer.
    while (status == kSuccess && s.Locked(Handle(hCard), *card) != kSuccess) {
        s.Changed.wait_for(lock, std::chrono::milliseconds(10));
        // card and device are fetched again after each wait, since the table may have changed
        // while the lock was released.
        status = s.CheckCard(hCard, &card, &device);
    }
    if (status == kInvalidHandle || status == kNoService || !card)
        return Result(status);
    // Only a successful check takes the transaction; kReaderUnavailable is traced and returned
    // without it.
    if (status == kSuccess)
        card->Transaction = true;
    s.TraceLine(device->Name(), "BEGIN", "", "", status, "");
    return Result(status);
}

// A disposition above SCARD_EJECT_CARD is refused before the transaction flag is touched.
FW_API SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    if (status == kInvalidHandle || status == kNoService || !card)
        return Result(status);
    if (dwDisposition > SCARD_EJECT_CARD)
        return Result(kInvalidValue);
    // Ending without a transaction on a live reader answers kNotTransacted.
    if (status == kSuccess && !card->Transaction)
        status = kNotTransacted;
    // A reader that went away takes the transaction with it.
    card->Transaction = false;
    // Wakes any SCardBeginTransaction calls that are waiting for this reader.
    s.Changed.notify_all();
    s.TraceLine(device->Name(), "END", "disposition=" + std::to_string(dwDisposition), "", status,
                "");
    return Result(status);
}

// Every output is optional; a null length pointer skips that value.
FW_API FW_A(SCardStatus)(SCARDHANDLE hCard, LPSTR szReaderName, LPDWORD pcchReaderLen,
                         LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    if (status != kSuccess)
        return Result(status);
    const bool present = device->CardPresent();
    // Windows gets a single state value, and pcsc-lite a set of flag bits. A connection with a
    // negotiated protocol reports SCARD_SPECIFIC, and a direct one does not.
    if (pdwState) {
#ifdef _WIN32
        *pdwState = !present ? SCARD_ABSENT : card->Protocol ? SCARD_SPECIFIC : SCARD_POWERED;
#else
        *pdwState = !present
                        ? SCARD_ABSENT
                        : SCARD_PRESENT | SCARD_POWERED | (card->Protocol ? SCARD_SPECIFIC : 0);
#endif
    }
    if (pdwProtocol)
        *pdwProtocol = card->Protocol;
    if (pcchReaderLen) {
        std::string name = device->Name();
        name += '\0';
#ifdef _WIN32
        name += '\0'; // a multi-string there
#endif
        // The name is delivered before the ATR; if delivery fails, the call returns and the ATR is
        // not filled in.
        status = Deliver(s, name.data(), name.size(), szReaderName, pcchReaderLen);
        if (status != kSuccess)
            return Result(status);
    }
    if (pcbAtrLen) {
        // With no card present an empty ATR is delivered, so the length becomes 0.
        const TBytes atr = present ? device->Atr() : TBytes{};
        status = Deliver(s, atr.data(), atr.size(), pbAtr, pcbAtrLen);
    }
    return Result(status);
}

FW_API SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID pbSendBuffer,
                    DWORD cbSendLength, LPVOID pbRecvBuffer, DWORD cbRecvLength,
                    LPDWORD lpBytesReturned) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // Zeroed first, so every failing path leaves 0 bytes returned.
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    // Another connection's transaction on the same reader refuses the control call with
    // kSharingViolation.
    if (status == kSuccess)
        status = s.Locked(Handle(hCard), *card);
    if (status != kSuccess)
        return Result(status);
    if ((cbSendLength > 0 && !pbSendBuffer) || (cbRecvLength > 0 && !pbRecvBuffer))
        return Result(kInvalidParameter);
    const auto* in = static_cast<const uint8_t*>(pbSendBuffer);
    const TBytes request(in, in + cbSendLength);
    TBytes response;
    status =
        device->Control(static_cast<uint32_t>(dwControlCode), request, response, s.World().Now());
    if (status == kSuccess) {
        // An answer longer than cbRecvLength returns kInsufficientBuffer; nothing is copied and 0
        // bytes are reported.
        if (response.size() > cbRecvLength) {
            status = kInsufficientBuffer;
        } else {
            if (!response.empty())
                std::memcpy(pbRecvBuffer, response.data(), response.size());
            if (lpBytesReturned)
                *lpBytesReturned = static_cast<DWORD>(response.size());
        }
    }
    s.TraceLine(device->Name(), "CONTROL", Hex8(static_cast<uint32_t>(dwControlCode)),
                BytesHex(request), status, BytesHex(response));
    // Each call also traces whatever complaint the device recorded while handling it.
    s.TraceComplaint(*device);
    return Result(status);
}

// A direct connection, whose protocol is 0, can never transmit. The send header's protocol must
// equal the one negotiated for this connection.
FW_API SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer,
                     DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                     LPDWORD pcbRecvLength) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    if (status == kSuccess)
        status = s.Locked(Handle(hCard), *card);
    if (status != kSuccess)
        return Result(status);
    if (!pioSendPci || !pbSendBuffer || cbSendLength == 0 || !pbRecvBuffer || !pcbRecvLength)
        return Result(kInvalidParameter);
    const TBytes request(pbSendBuffer, pbSendBuffer + cbSendLength);
    TBytes response;
    if (!device->CardPresent())
        status = kNoSmartcard;
    else if (card->Protocol == 0 || pioSendPci->dwProtocol != card->Protocol)
        status = kProtoMismatch;
    else
        status = device->Transmit(request, response, s.World().Now(),
                                  {Handle(hCard), static_cast<uint32_t>(card->ShareMode)});
    if (status == kSuccess) {
        // On kInsufficientBuffer *pcbRecvLength keeps the caller's value.
        if (response.size() > *pcbRecvLength) {
            status = kInsufficientBuffer;
        } else {
            // An empty answer may have no storage at all: nothing to copy.
            if (!response.empty())
                std::memcpy(pbRecvBuffer, response.data(), response.size());
            *pcbRecvLength = static_cast<DWORD>(response.size());
            if (pioRecvPci) {
                pioRecvPci->dwProtocol = card->Protocol;
                pioRecvPci->cbPciLength = sizeof(SCARD_IO_REQUEST);
            }
        }
    }
    s.TraceLine(device->Name(), "TRANSMIT",
                "protocol=" + std::to_string(static_cast<unsigned long>(pioSendPci->dwProtocol)),
                BytesHex(request), status, BytesHex(response));
    s.TraceComplaint(*device);
    return Result(status);
}

// Uses Deliver, so a null pbAttr asks for the length and SCARD_AUTOALLOCATE is accepted.
FW_API SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    uint32_t status = s.CheckCard(hCard, &card, &device);
    if (status == kSuccess)
        status = s.Locked(Handle(hCard), *card);
    if (status != kSuccess)
        return Result(status);
    if (!pcbAttrLen)
        return Result(kInvalidParameter);
    TBytes value;
    status = device->Attribute(static_cast<uint32_t>(dwAttrId), value, s.World().Now());
    if (status == kSuccess)
        status = Deliver(s, value.data(), value.size(), pbAttr, pcbAttrLen);
    // The value is traced only when it was actually delivered into a buffer, not on a length
    // query.
    s.TraceLine(device->Name(), "ATTRIB", Hex8(static_cast<uint32_t>(dwAttrId)), "", status,
                status == kSuccess && pbAttr ? BytesHex(value) : "");
    return Result(status);
}

// The handle is still checked, so an invalid or stale handle reports that error first.
FW_API SCardSetAttrib(SCARDHANDLE hCard, DWORD, LPCBYTE, DWORD) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    TCard* card = nullptr;
    TSimDevice* device = nullptr;
    const uint32_t status = s.CheckCard(hCard, &card, &device);
    // No attribute of a simulated reader can be written.
    return Result(status != kSuccess ? status : kUnsupportedFeature);
}

#ifdef _WIN32
// Entry points that Windows programs may look up; they answer as a service
// with no card database would.
FW_API SCardListCardsA(SCARDCONTEXT hContext, LPCBYTE, LPCGUID, DWORD, LPSTR mszCards,
                       LPDWORD pcchCards) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    const uint32_t status = s.CheckContext(hContext);
    if (status != kSuccess)
        return Result(status);
    // The literal and its terminator make two NULs: an empty multi-string of length 2.
    static const char none[] = "\0";
    return Result(Deliver(s, none, sizeof(none), mszCards, pcchCards));
}

FW_API SCardListInterfacesA(SCARDCONTEXT hContext, LPCSTR, LPGUID, LPDWORD) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    const uint32_t status = s.CheckContext(hContext);
    // Every lookup of a card type answers kUnknownCard once the context is valid.
    return Result(status != kSuccess ? status : kUnknownCard);
}

FW_API SCardGetProviderIdA(SCARDCONTEXT hContext, LPCSTR, LPGUID) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    const uint32_t status = s.CheckContext(hContext);
    return Result(status != kSuccess ? status : kUnknownCard);
}

FW_API SCardLocateCardsA(SCARDCONTEXT hContext, LPCSTR, LPSCARD_READERSTATEA, DWORD) {
    TService& s = Service();
    std::lock_guard<std::mutex> lock(s.Mutex);
    const uint32_t status = s.CheckContext(hContext);
    return Result(status != kSuccess ? status : kUnknownCard);
}
#else
// Each thread gets its own buffer, so a returned text is overwritten only by the same thread's
// next call. Only the low 32 bits are shown, so -1 gives "0xFFFFFFFF".
PCSC_API const char* pcsc_stringify_error(const LONG pcscError) {
    thread_local char text[32];
    std::snprintf(text, sizeof(text), "0x%08lX",
                  static_cast<unsigned long>(pcscError) & 0xFFFFFFFFul);
    return text;
}
#endif

} // extern "C"

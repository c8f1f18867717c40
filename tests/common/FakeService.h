#pragma once
// The one stand-in for the smart card service below the binding. The entry
// point table routes every call to the service in place, which scripts the
// answers: the unit tests' readers and whole-update devices, and the
// identification fuzz target's bytes. Test failures go through Fail(), so
// that this part needs no test framework.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pcsc/FW_PCSCApi.h"
#include "pcsc/FW_SimplePCSC.h"
#include "support/FW_Bytes.h"

constexpr uint32_t FakeRefused = 0x80100016;     // what an unscripted request gets
constexpr uint32_t FakeReaderGone = 0x80100017;  // removed reader
constexpr uint32_t FakeShortBuffer = 0x80100008; // insufficient buffer
constexpr uint32_t FakeUnknownReader = 0x80100009;
constexpr uint32_t FakeNoReaders = 0x8010002E;

// What a scripted request gets: a failure status, or success with the bytes
// given back.
struct TFakeAnswer {
    uint32_t Status = 0;
    TBytes Data; // for a transmit, the status word is its last two bytes
};

TFakeAnswer Answer(const std::string& Hex);
TFakeAnswer Failure(uint32_t Status);
TFakeAnswer TextAnswer(const std::string& Text); // with its terminating 0
TFakeAnswer DWordAnswer(uint32_t Value);         // 4 bytes, low byte first

// "0000ABCD": the width of a handle or code in messages.
std::string HexWord(uint64_t Value);

// Open handles of one kind, numbered from a start above 32 bits where the
// platform's handles are that wide, so that a handle cut down anywhere is
// caught.
template <class THandle, class TValue> class TFakeHandles {
public:
    explicit TFakeHandles(uint64_t First) : next_(First) {}
    THandle Open(TValue Value) {
        const THandle handle = static_cast<THandle>(++next_);
        open_.emplace(handle, std::move(Value));
        return handle;
    }
    TValue* Find(THandle Handle) {
        auto it = open_.find(Handle);
        return it == open_.end() ? nullptr : &it->second;
    }
    bool Close(THandle Handle) { return open_.erase(Handle) != 0; }
    size_t count(THandle Handle) const { return open_.count(Handle); }
    size_t size() const { return open_.size(); }
    bool empty() const { return open_.empty(); }
    auto begin() { return open_.begin(); }
    auto end() { return open_.end(); }

private:
    std::map<THandle, TValue> open_;
    uint64_t next_;
};

class TFakeService {
public:
    // Becomes the service the entry points talk to; one at a time.
    TFakeService();
    virtual ~TFakeService();
    TFakeService(const TFakeService&) = delete;
    TFakeService& operator=(const TFakeService&) = delete;

    // Every entry point of the service, bound to the service in place.
    static TPCSCEntryPoints Table();
    static std::unique_ptr<TPCSCRaw> MakeRaw() { return std::make_unique<TPCSCRaw>(Table()); }
    // The service in place; a call with none fails loudly and stops.
    static TFakeService& Current();

    // A fault of the code under test; the default stops the process.
    virtual void Fail(const std::string& Message);
    // Runs before every call (scheduled changes).
    virtual void BeforeCall() {}

    // The entry points; a call the script did not expect fails.
    virtual LONG Establish(DWORD Scope, LPSCARDCONTEXT Context);
    virtual LONG Release(SCARDCONTEXT Context);
    virtual LONG Cancel(SCARDCONTEXT Context);
    virtual LONG List(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length);
    virtual LONG StatusChange(SCARDCONTEXT Context, DWORD Timeout, TPlatformReaderState* States,
                              DWORD Count);
    virtual LONG Connect(SCARDCONTEXT Context, LPCSTR Reader, DWORD Share, DWORD Protocols,
                         LPSCARDHANDLE Card, LPDWORD Active);
    virtual LONG Reconnect(SCARDHANDLE Card);
    virtual LONG Disconnect(SCARDHANDLE Card, DWORD Disposition);
    virtual LONG Transmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send,
                          DWORD SendLength, LPBYTE Receive, LPDWORD ReceiveLength);
    virtual LONG Control(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength,
                         LPVOID Output, DWORD OutputSize, LPDWORD Returned);
    virtual LONG GetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length);
    virtual LONG Status(SCARDHANDLE Card);
    // Granted, with no other client to keep out, unless a script says more.
    virtual LONG BeginTransaction(SCARDHANDLE Card);
    virtual LONG EndTransaction(SCARDHANDLE Card, DWORD Disposition);

protected:
    LONG Unexpected(const char* Call);
    // Copies an answer into the caller's buffer; one that does not fit fails.
    LONG Deliver(uint32_t Status, const TBytes& Data, void* Output, DWORD Capacity,
                 DWORD* Returned);
    LONG Give(const TFakeAnswer& A, void* Output, DWORD Capacity, DWORD* Returned) {
        return Deliver(A.Status, A.Data, Output, Capacity, Returned);
    }
    // The reader list as the service gives it: names, each ended by a 0, and
    // a final 0; a short buffer gets its size asked for again.
    static LONG DeliverNames(const std::vector<std::string>& Names, LPSTR Readers, LPDWORD Length);
    // Compares a request with the one scripted next; a mismatch fails with
    // both in hex.
    bool ExpectRequest(const std::string& Device, const std::string& Expected,
                       const std::string& Actual);
};

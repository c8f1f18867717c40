/*
 * Routes the service's entry points, through plain trampoline functions, to the one TFakeService
 * registered by its constructor, and gives the base behaviour that scripted services override.
 * Table() fills an entry point table with the trampolines. Each trampoline asks Current() for the
 * service in place, which first runs BeforeCall(), and then forwards the call to the matching
 * virtual method. The base methods fail every call as unexpected, except the transaction pair,
 * which succeed. Deliver, DeliverNames and ExpectRequest are the helpers that subclasses answer
 * with, and the answer builders and HexWord build the bytes and text that scripts and failure
 * messages use.
 */
#include "FakeService.h"

#include "support/FW_Bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The service whose constructor ran last and whose destructor has not yet run; only TFakeService's
// constructor and destructor write it, and Current() reads it.
TFakeService* InPlace = nullptr;

// The trampolines: plain functions with the service's signatures.
LONG FW_PCSC_CALL FakeEstablish(DWORD Scope, LPCVOID, LPCVOID, LPSCARDCONTEXT Context) {
    return TFakeService::Current().Establish(Scope, Context);
}
LONG FW_PCSC_CALL FakeRelease(SCARDCONTEXT Context) {
    return TFakeService::Current().Release(Context);
}
LONG FW_PCSC_CALL FakeCancel(SCARDCONTEXT Context) {
    return TFakeService::Current().Cancel(Context);
}
LONG FW_PCSC_CALL FakeList(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length) {
    return TFakeService::Current().List(Context, Groups, Readers, Length);
}
LONG FW_PCSC_CALL FakeStatusChange(SCARDCONTEXT Context, DWORD Timeout,
                                   TPlatformReaderState* States, DWORD Count) {
    return TFakeService::Current().StatusChange(Context, Timeout, States, Count);
}
LONG FW_PCSC_CALL FakeConnect(SCARDCONTEXT Context, LPCSTR Reader, DWORD Share, DWORD Protocols,
                              LPSCARDHANDLE Card, LPDWORD Active) {
    return TFakeService::Current().Connect(Context, Reader, Share, Protocols, Card, Active);
}
// Share, protocols and the active-protocol out-parameter are dropped, so the service sees only the
// card handle.
LONG FW_PCSC_CALL FakeReconnect(SCARDHANDLE Card, DWORD, DWORD, DWORD, LPDWORD) {
    return TFakeService::Current().Reconnect(Card);
}
LONG FW_PCSC_CALL FakeDisconnect(SCARDHANDLE Card, DWORD Disposition) {
    return TFakeService::Current().Disconnect(Card, Disposition);
}
// The receive protocol information parameter is dropped and never written.
LONG FW_PCSC_CALL FakeTransmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send,
                               DWORD SendLength, SCARD_IO_REQUEST*, LPBYTE Receive,
                               LPDWORD ReceiveLength) {
    return TFakeService::Current().Transmit(Card, SendPci, Send, SendLength, Receive,
                                            ReceiveLength);
}
LONG FW_PCSC_CALL FakeControl(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength,
                              LPVOID Output, DWORD OutputSize, LPDWORD Returned) {
    return TFakeService::Current().Control(Card, Code, Input, InputLength, Output, OutputSize,
                                           Returned);
}
LONG FW_PCSC_CALL FakeGetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length) {
    return TFakeService::Current().GetAttrib(Card, Id, Attr, Length);
}
LONG FW_PCSC_CALL FakeStatus(SCARDHANDLE Card, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
    return TFakeService::Current().Status(Card);
}
LONG FW_PCSC_CALL FakeBeginTransaction(SCARDHANDLE Card) {
    return TFakeService::Current().BeginTransaction(Card);
}
LONG FW_PCSC_CALL FakeEndTransaction(SCARDHANDLE Card, DWORD Disposition) {
    return TFakeService::Current().EndTransaction(Card, Disposition);
}
// Stands in for the entry points the program never uses; it still goes through Current(), so a
// call with no service in place aborts there instead.
void FakeUnused() {
    TFakeService::Current().Fail("an entry point the program never calls was called");
}

} // namespace

TFakeAnswer Answer(const std::string& Hex) {
    return {0, HexToBytes(Hex)};
}
TFakeAnswer Failure(uint32_t Status) {
    return {Status, {}};
}
// TextAnswer("AB") gives 41 42 00.
TFakeAnswer TextAnswer(const std::string& Text) {
    TBytes bytes(Text.begin(), Text.end());
    bytes.push_back(0);
    return {0, bytes};
}
// DWordAnswer(0x12345678) gives 78 56 34 12.
TFakeAnswer DWordAnswer(uint32_t Value) {
    return {0, TBytes{static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
                      static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)}};
}

// Pads to eight hex digits but never cuts: 6 gives "00000006", and a 64-bit context such as
// 0x7A00000000001001 keeps all sixteen digits. The 24-byte buffer fits sixteen digits plus the
// terminator.
std::string HexWord(uint64_t Value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%08llX", static_cast<unsigned long long>(Value));
    return text;
}

// Inside a constructor the virtual call reaches this class's own Fail, so a second service stops
// the process even when a subclass overrides Fail.
TFakeService::TFakeService() {
    if (InPlace)
        Fail("two fake services at once");
    InPlace = this;
}

// Clears the slot only if it still holds this service.
TFakeService::~TFakeService() {
    if (InPlace == this)
        InPlace = nullptr;
}

// Stops with a message on stderr rather than through Fail(), since there is no service to dispatch
// to; BeforeCall then runs ahead of every forwarded call.
TFakeService& TFakeService::Current() {
    if (!InPlace) {
        std::fprintf(stderr, "a service call with no fake service in place\n");
        std::abort();
    }
    InPlace->BeforeCall();
    return *InPlace;
}

void TFakeService::Fail(const std::string& Message) {
    std::fprintf(stderr, "fake smart card service: %s\n", Message.c_str());
    std::abort();
}

// All seven entry points the program never calls are pointed at FakeUnused through their void*
// slots, so a stray call reports itself.
TPCSCEntryPoints TFakeService::Table() {
    TPCSCEntryPoints t;
    t.EstablishContext = FakeEstablish;
    t.ReleaseContext = FakeRelease;
    t.Cancel = FakeCancel;
    t.ListReaders = FakeList;
    t.GetStatusChange = FakeStatusChange;
    t.Connect = FakeConnect;
    t.Reconnect = FakeReconnect;
    t.Disconnect = FakeDisconnect;
    t.Transmit = FakeTransmit;
    t.Control = FakeControl;
    t.GetAttrib = FakeGetAttrib;
    t.Status = FakeStatus;
    t.BeginTransaction = FakeBeginTransaction;
    t.EndTransaction = FakeEndTransaction;
    void* unused = reinterpret_cast<void*>(&FakeUnused);
    for (void** slot :
         {&t.FreeMemory, &t.GetProviderId, &t.ListCards, &t.ListInterfaces, &t.ListReaderGroups,
          &t.LocateCards, &t.SetAttrib})
        *slot = unused;
    return t;
}

// Fail may be overridden to record rather than stop, so the caller still gets the refused status.
LONG TFakeService::Unexpected(const char* Call) {
    Fail(std::string(Call) + " is bound but never called");
    return static_cast<LONG>(FakeRefused);
}

LONG TFakeService::Establish(DWORD, LPSCARDCONTEXT) {
    return Unexpected("SCardEstablishContext");
}
LONG TFakeService::Release(SCARDCONTEXT) {
    return Unexpected("SCardReleaseContext");
}
LONG TFakeService::Cancel(SCARDCONTEXT) {
    return Unexpected("SCardCancel");
}
LONG TFakeService::List(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD) {
    return Unexpected("SCardListReaders");
}
LONG TFakeService::StatusChange(SCARDCONTEXT, DWORD, TPlatformReaderState*, DWORD) {
    return Unexpected("SCardGetStatusChange");
}
LONG TFakeService::Connect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD) {
    return Unexpected("SCardConnect");
}
LONG TFakeService::Reconnect(SCARDHANDLE) {
    return Unexpected("SCardReconnect");
}
LONG TFakeService::Disconnect(SCARDHANDLE, DWORD) {
    return Unexpected("SCardDisconnect");
}
LONG TFakeService::Transmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, LPBYTE, LPDWORD) {
    return Unexpected("SCardTransmit");
}
LONG TFakeService::Control(SCARDHANDLE, DWORD, LPCVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    return Unexpected("SCardControl");
}
LONG TFakeService::GetAttrib(SCARDHANDLE, DWORD, LPBYTE, LPDWORD) {
    return Unexpected("SCardGetAttrib");
}
LONG TFakeService::Status(SCARDHANDLE) {
    return Unexpected("SCardStatus");
}
// By default a transaction is always granted; a script that needs more overrides these two.
LONG TFakeService::BeginTransaction(SCARDHANDLE) {
    return 0;
}
LONG TFakeService::EndTransaction(SCARDHANDLE, DWORD) {
    return 0;
}

// A nonzero Status is returned as is, with nothing written and Returned left alone. Otherwise the
// bytes must fit Capacity: 5 bytes into a 4-byte buffer fails, and 0 bytes copies nothing and sets
// Returned to 0.
LONG TFakeService::Deliver(uint32_t Status, const TBytes& Data, void* Output, DWORD Capacity,
                           DWORD* Returned) {
    if (Status != 0)
        return static_cast<LONG>(Status);
    if (Data.size() > Capacity) {
        Fail("answer of " + std::to_string(Data.size()) + " bytes for a buffer of " +
             std::to_string(Capacity));
        return static_cast<LONG>(FakeShortBuffer);
    }
    if (!Data.empty())
        std::memcpy(Output, Data.data(), Data.size());
    *Returned = static_cast<DWORD>(Data.size());
    return 0;
}

// Names {"A", "B"} give A 0 B 0 0, five bytes. With a null Readers only the length is reported. A
// buffer shorter than the list gets the short-buffer status, with Length keeping the caller's
// value. An empty Names gives the no-readers status, not an empty list.
LONG TFakeService::DeliverNames(const std::vector<std::string>& Names, LPSTR Readers,
                                LPDWORD Length) {
    if (Names.empty())
        return static_cast<LONG>(FakeNoReaders);
    std::string list;
    for (const std::string& name : Names)
        list += name + '\0';
    list += '\0';
    if (Readers) {
        if (*Length < list.size())
            return static_cast<LONG>(FakeShortBuffer);
        std::memcpy(Readers, list.data(), list.size());
    }
    *Length = static_cast<DWORD>(list.size());
    return 0;
}

// Returns false only when an overridden Fail returns; the base one stops the process.
bool TFakeService::ExpectRequest(const std::string& Device, const std::string& Expected,
                                 const std::string& Actual) {
    if (Expected == Actual)
        return true;
    Fail("unexpected request to \"" + Device + "\"\n  expected: " + Expected +
         "\n  actual:   " + Actual);
    return false;
}

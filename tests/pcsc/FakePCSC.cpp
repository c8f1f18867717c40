/*
 * Implements the scripted smart card service behind the test binding. Table() fills an entry-point
 * table with plain trampoline functions, and each trampoline forwards to the single live TFakePCSC
 * that the constructor registers in a file-level pointer. Tests build readers with AddReader and
 * the On... builders, which store answers under keys made by the same Hex and Hex8 formatting that
 * Transmit, Control and GetAttrib apply to incoming requests, so a request matches only when its
 * bytes print identically. Every call that reaches a known reader is recorded through Note, and
 * Exchanges filters that record by reader name. Contexts and card handles come from counters and
 * are tracked in OpenContexts and OpenCards, which later calls check.
 */
#include "FakePCSC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The one fake the trampolines reach. The constructor sets it and the destructor clears it, so a
// call after the fake is gone ends in Fake()'s failure.
TFakePCSC* Current = nullptr;

// With no registered fake there is no object to forward to, so this reports a test failure and
// aborts.
TFakePCSC& Fake() {
    if (!Current) {
        ADD_FAILURE() << "a service call with no fake service in place";
        std::abort();
    }
    return *Current;
}

// Prints at least eight uppercase hex digits, zero padded: 0x312004 becomes 00312004. A handle
// such as 0x7A00000000001001 prints all sixteen digits, which is what the tests' %08llX strings
// compare against.
std::string Hex8(uint64_t Value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%08llX", static_cast<unsigned long long>(Value));
    return text;
}

// Builds the list for a failure message, one indented key per line. A reader with nothing scripted
// shows (none).
std::string ScriptedKeys(const std::map<std::string, TFakeAnswer>& Map) {
    std::string keys;
    for (const auto& [key, answer] : Map)
        keys += "\n    " + key;
    return keys.empty() ? "\n    (none)" : keys;
}

// The trampolines: plain functions with the service's signatures.
LONG FW_PCSC_CALL FakeEstablish(DWORD Scope, LPCVOID, LPCVOID, LPSCARDCONTEXT Context) {
    // The two reserved pointer arguments are dropped; only the scope and the out-parameter reach
    // the fake.
    return Fake().Establish(Scope, Context);
}
LONG FW_PCSC_CALL FakeRelease(SCARDCONTEXT Context) {
    return Fake().Release(Context);
}
LONG FW_PCSC_CALL FakeCancel(SCARDCONTEXT Context) {
    return Fake().Cancel(Context);
}
LONG FW_PCSC_CALL FakeList(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length) {
    return Fake().List(Context, Groups, Readers, Length);
}
LONG FW_PCSC_CALL FakeStatusChange(SCARDCONTEXT Context, DWORD Timeout,
                                   TPlatformReaderState* States, DWORD Count) {
    return Fake().StatusChange(Context, Timeout, States, Count);
}
LONG FW_PCSC_CALL FakeConnect(SCARDCONTEXT Context, LPCSTR Reader, DWORD Share, DWORD Protocols,
                              LPSCARDHANDLE Card, LPDWORD Active) {
    return Fake().Connect(Context, Reader, Share, Protocols, Card, Active);
}
// Reconnect has a table slot but no fake behaviour, so a call fails the test and gets the same
// refusal code as an unscripted request.
LONG FW_PCSC_CALL FakeReconnect(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD) {
    ADD_FAILURE() << "SCardReconnect is bound but never called";
    return static_cast<LONG>(FakeRefused);
}
LONG FW_PCSC_CALL FakeDisconnect(SCARDHANDLE Card, DWORD Disposition) {
    return Fake().Disconnect(Card, Disposition);
}
LONG FW_PCSC_CALL FakeTransmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send,
                               DWORD SendLength, SCARD_IO_REQUEST*, LPBYTE Receive,
                               LPDWORD ReceiveLength) {
    // The receive-side protocol structure is dropped; Transmit records only the send PCI.
    return Fake().Transmit(Card, SendPci, Send, SendLength, Receive, ReceiveLength);
}
LONG FW_PCSC_CALL FakeControl(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength,
                              LPVOID Output, DWORD OutputSize, LPDWORD Returned) {
    return Fake().Control(Card, Code, Input, InputLength, Output, OutputSize, Returned);
}
LONG FW_PCSC_CALL FakeGetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length) {
    return Fake().GetAttrib(Card, Id, Attr, Length);
}
LONG FW_PCSC_CALL FakeStatus(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
    ADD_FAILURE() << "SCardStatus is bound but never called";
    return static_cast<LONG>(FakeRefused);
}
// This is stored, cast to void*, in each table slot the fake does not implement, and all it does
// is record a test failure.
void FakeUnused() {
    ADD_FAILURE() << "an entry point the program never calls was called";
}

} // namespace

// Kept as spaced hex text so that tests can pass it straight to OnControl as a scripted input.
const char* const DescriptorRequest = "00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// The input is re-printed through HexToBytes and Hex, the same formatting Control applies to the
// bytes it receives, so the two strings compare equal. An empty input gives the eight-digit code
// with no trailing space.
std::string EscapeExchange(const std::string& HexInput) {
    const std::string input = Hex(HexToBytes(HexInput));
    return "control " + Hex8(FakeEscapeCode) + (input.empty() ? "" : " " + input);
}

// Status 0 marks success, and Deliver copies Data only in that case.
TFakeAnswer Answer(const std::string& HexText) {
    return {0, HexToBytes(HexText)};
}
// Deliver returns a non-zero status as it is, writing no bytes and leaving the returned length
// alone.
TFakeAnswer Failure(uint32_t Status) {
    return {Status, {}};
}
TFakeAnswer TextAnswer(const std::string& Text) {
    // TextAnswer("") is a single 0 byte, so it is one byte long rather than an empty answer.
    TBytes bytes(Text.begin(), Text.end());
    bytes.push_back(0);
    return {0, bytes};
}
TFakeAnswer DWordAnswer(uint32_t Value) {
    // For example, 0x01020000 gives the bytes 00 00 02 01.
    return {0, TBytes{static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
                      static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)}};
}

// Zero bytes give an empty string. The digits buffer holds a space, two digits and the terminator.
std::string Hex(const uint8_t* Bytes, size_t Count) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < Count; ++i) {
        std::snprintf(digits, sizeof(digits), i ? " %02X" : "%02X", Bytes[i]);
        text += digits;
    }
    return text;
}

std::string Hex(const TBytes& Bytes) {
    return Hex(Bytes.data(), Bytes.size());
}

// An escape is a control request under the platform's escape code, so it shares the Controls map
// and its key format.
TFakeReader& TFakeReader::OnEscape(const std::string& HexInput, TFakeAnswer A) {
    return OnControl(FakeEscapeCode, HexInput, std::move(A));
}

TFakeReader& TFakeReader::OnControl(uint32_t Code, const std::string& HexInput, TFakeAnswer A) {
    const std::string input = Hex(HexToBytes(HexInput));
    // The key is the eight-digit code, followed by a space and the input only when there is input,
    // which matches the key Control builds. Scripting the same key again replaces the earlier
    // answer.
    Controls[Hex8(Code) + (input.empty() ? "" : " " + input)] = std::move(A);
    return *this;
}

TFakeReader& TFakeReader::OnAttribute(uint32_t Id, TFakeAnswer A) {
    Attributes[Id] = std::move(A);
    return *this;
}

TFakeReader& TFakeReader::OnAPDU(const std::string& HexAPDU, TFakeAnswer A) {
    // The key is the re-printed bytes alone, so an APDU scripted twice keeps only its last answer.
    APDUs[Hex(HexToBytes(HexAPDU))] = std::move(A);
    return *this;
}

// A second live fake is reported as a failure but still takes over the pointer. The first fake's
// destructor will later clear that pointer.
TFakePCSC::TFakePCSC() {
    if (Current)
        ADD_FAILURE() << "two fake services at once";
    Current = this;
    // Above 32 bits, so that a handle cut down anywhere is caught.
    nextContext_ = static_cast<SCARDCONTEXT>(0x7A00000000001000LL);
    nextCard_ = static_cast<SCARDHANDLE>(0x7B00000000002000LL);
}

// Clears the pointer unconditionally, even if another fake registered after this one.
TFakePCSC::~TFakePCSC() {
    Current = nullptr;
}

// Each call builds a fresh table. Every implemented slot gets its trampoline, and the nine untyped
// slots get FakeUnused.
TPCSCEntryPoints TFakePCSC::Table() {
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
    void* unused = reinterpret_cast<void*>(&FakeUnused);
    // The slots' addresses are taken as void**, which requires these members to be plain void
    // pointers.
    for (void** slot :
         {&t.BeginTransaction, &t.EndTransaction, &t.FreeMemory, &t.GetProviderId, &t.ListCards,
          &t.ListInterfaces, &t.ListReaderGroups, &t.LocateCards, &t.SetAttrib})
        *slot = unused;
    return t;
}

TFakeReader& TFakePCSC::AddReader(const std::string& Name) {
    // Readers live in a std::list, so the returned reference stays valid while other readers are
    // added or removed. Duplicate names are accepted, but FindReader only ever finds the first.
    readers_.push_back(TFakeReader{});
    readers_.back().Name = Name;
    return readers_.back();
}

void TFakePCSC::RemoveReader(const std::string& Name) {
    // Removes every reader with that name. Their handles stay in OpenCards, and later calls on
    // those handles find no reader and get the invalid-handle code.
    readers_.remove_if([&](const TFakeReader& r) { return r.Name == Name; });
}

TFakeReader& TFakePCSC::Reader(const std::string& Name) {
    TFakeReader* reader = FindReader(Name);
    // An unknown name fails the test, and the reader is then added so that the caller still gets a
    // usable reference.
    if (!reader) {
        ADD_FAILURE() << "no fake reader " << Name;
        return AddReader(Name);
    }
    return *reader;
}

std::vector<std::string> TFakePCSC::Exchanges(const std::string& ReaderName) const {
    std::vector<std::string> list;
    // The log holds every reader's exchanges in call order, and this keeps that order for one
    // name.
    for (const auto& [reader, text] : exchanges_)
        if (reader == ReaderName)
            list.push_back(text);
    return list;
}

TFakeReader* TFakePCSC::FindReader(const std::string& Name) {
    for (TFakeReader& r : readers_)
        if (r.Name == Name)
            return &r;
    return nullptr;
}

TFakeReader* TFakePCSC::CardReader(SCARDHANDLE Card) {
    auto it = OpenCards.find(Card);
    // Yields null for a handle that was never issued, was already disconnected, or whose reader
    // was removed.
    return it == OpenCards.end() ? nullptr : FindReader(it->second);
}

void TFakePCSC::Note(const std::string& Reader, const std::string& Text) {
    exchanges_.emplace_back(Reader, Text);
}

// Shared by Transmit, Control and GetAttrib. An answer larger than Capacity fails the test and
// returns the insufficient-buffer code without copying. On success the length becomes the answer's
// size, which is 0 for an empty answer.
LONG TFakePCSC::Deliver(const TFakeAnswer& A, void* Output, DWORD Capacity, DWORD* Returned) {
    if (A.Status != 0)
        return static_cast<LONG>(A.Status);
    if (A.Data.size() > Capacity) {
        ADD_FAILURE() << "answer of " << A.Data.size() << " bytes for a buffer of " << Capacity;
        return static_cast<LONG>(0x80100008); // insufficient buffer
    }
    if (!A.Data.empty())
        std::memcpy(Output, A.Data.data(), A.Data.size());
    *Returned = static_cast<DWORD>(A.Data.size());
    return 0;
}

LONG TFakePCSC::Establish(DWORD Scope, LPSCARDCONTEXT Context) {
    // The scope is recorded for every call, including calls that then fail.
    EstablishScopes.push_back(static_cast<uint32_t>(Scope));
    // Queued failures are used one per call: two queued codes fail the next two establishes, and
    // the third succeeds. A failing call leaves *Context untouched.
    if (!EstablishFailures.empty()) {
        const uint32_t rc = EstablishFailures.front();
        EstablishFailures.pop_front();
        return static_cast<LONG>(rc);
    }
    *Context = ++nextContext_;
    OpenContexts.insert(*Context);
    return 0;
}

LONG TFakePCSC::Release(SCARDCONTEXT Context) {
    ContextCalls.push_back("release " + Hex8(static_cast<uint64_t>(Context)));
    // The call is logged even when it fails. Releasing an unknown or already released context gets
    // the invalid-handle code.
    return OpenContexts.erase(Context) ? 0 : static_cast<LONG>(FakeInvalidHandle);
}

LONG TFakePCSC::Cancel(SCARDCONTEXT Context) {
    ContextCalls.push_back("cancel " + Hex8(static_cast<uint64_t>(Context)));
    // Only checks the context; it does not close it.
    return OpenContexts.count(Context) ? 0 : static_cast<LONG>(FakeInvalidHandle);
}

LONG TFakePCSC::List(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length) {
    ++ListCalls;
    EXPECT_EQ(Groups, nullptr);
    // Queued failures fire only on calls without a buffer, which is the sizing half of a two-call
    // listing, and they fire before the context is checked.
    if (!Readers && !ListFailures.empty()) {
        const uint32_t rc = ListFailures.front();
        ListFailures.pop_front();
        return static_cast<LONG>(rc);
    }
    if (!OpenContexts.count(Context))
        return static_cast<LONG>(FakeInvalidHandle);
    // Having no readers is reported as a failure code, not as an empty list.
    if (readers_.empty())
        return static_cast<LONG>(FakeNoReaders);
    std::string names;
    // Builds a multi-string of each name plus a 0, then a final 0. Readers "A" and "BC" give
    // A\0BC\0\0, which is six bytes.
    for (const TFakeReader& r : readers_)
        names += r.Name + '\0';
    names += '\0';
    if (!Readers) {
        *Length = static_cast<DWORD>(names.size());
        return 0;
    }
    // A buffer too small for the names gets the insufficient-buffer code, and *Length is left as
    // passed.
    if (*Length < names.size())
        return static_cast<LONG>(0x80100008);
    std::memcpy(Readers, names.data(), names.size());
    *Length = static_cast<DWORD>(names.size());
    return 0;
}

LONG TFakePCSC::StatusChange(SCARDCONTEXT Context, DWORD, TPlatformReaderState* States,
                             DWORD Count) {
    if (!OpenContexts.count(Context))
        return static_cast<LONG>(FakeInvalidHandle);
    for (DWORD i = 0; i < Count; ++i) {
        // An unknown name stops the whole call. Entries already handled keep their new event state
        // and note, and later entries are left unset.
        TFakeReader* reader = FindReader(States[i].szReader);
        if (!reader)
            return static_cast<LONG>(0x80100009); // unknown reader
        Note(reader->Name, "status " + Hex8(States[i].dwCurrentState));
        // The timeout is ignored. Every known reader is reported as changed, and as present or
        // empty according to CardPresent, whatever current state the caller passed in.
        States[i].dwEventState =
            SCARD_STATE_CHANGED | (reader->CardPresent ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
    }
    return 0;
}

LONG TFakePCSC::Connect(SCARDCONTEXT Context, LPCSTR ReaderName, DWORD Share, DWORD Protocols,
                        LPSCARDHANDLE Card, LPDWORD Active) {
    // The reader is looked up and the attempt noted before the context is checked, so a connect on
    // a dead context still shows up in Exchanges.
    TFakeReader* reader = FindReader(ReaderName);
    if (!reader)
        return static_cast<LONG>(0x80100009);
    Note(reader->Name, "connect " + std::to_string(Share) + " " + std::to_string(Protocols));
    if (!OpenContexts.count(Context))
        return static_cast<LONG>(FakeInvalidHandle);
    // A non-zero ConnectStatus fails every connect to this reader.
    if (reader->ConnectStatus != 0)
        return static_cast<LONG>(reader->ConnectStatus);
    // Only a direct connection succeeds without a card, and it reports protocol 0 whatever
    // ActiveProtocol holds.
    if (Share != SCARD_SHARE_DIRECT && !reader->CardPresent)
        return static_cast<LONG>(0x8010000C); // no smart card
    *Card = ++nextCard_;
    *Active = Share == SCARD_SHARE_DIRECT ? 0 : reader->ActiveProtocol;
    // This record is what lets Disconnect, Transmit, Control and GetAttrib find the reader again.
    OpenCards[*Card] = reader->Name;
    return 0;
}

LONG TFakePCSC::Disconnect(SCARDHANDLE Card, DWORD Disposition) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    Note(reader->Name, "disconnect " + std::to_string(Disposition));
    // The disposition is noted but has no effect on CardPresent.
    OpenCards.erase(Card);
    return 0;
}

LONG TFakePCSC::Transmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send,
                         DWORD SendLength, LPBYTE Receive, LPDWORD ReceiveLength) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    const std::string apdu = Hex(Send, SendLength);
    Note(reader->Name, "transmit " + apdu);
    // A null send PCI leaves the previously recorded one in place.
    if (SendPci)
        LastSendPci = *SendPci;
    auto it = reader->APDUs.find(apdu);
    if (it == reader->APDUs.end()) {
        ADD_FAILURE() << "unscripted APDU to \"" << reader->Name << "\"\n  actual:   " << apdu
                      << "\n  scripted:" << ScriptedKeys(reader->APDUs);
        return static_cast<LONG>(FakeRefused);
    }
    // *ReceiveLength serves as the capacity on the way in, and on success it is overwritten with
    // the answer's length.
    return Deliver(it->second, Receive, *ReceiveLength, ReceiveLength);
}

LONG TFakePCSC::Control(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength,
                        LPVOID Output, DWORD OutputSize, LPDWORD Returned) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    // A zero InputLength gives an empty input, so the key is the code alone, which is the form
    // OnControl stores for empty input.
    const std::string input = Hex(static_cast<const uint8_t*>(Input), InputLength);
    const std::string key = Hex8(Code) + (input.empty() ? "" : " " + input);
    Note(reader->Name, "control " + key);
    auto it = reader->Controls.find(key);
    if (it == reader->Controls.end()) {
        ADD_FAILURE() << "unscripted control request to \"" << reader->Name
                      << "\"\n  actual:   " << key
                      << "\n  scripted:" << ScriptedKeys(reader->Controls);
        return static_cast<LONG>(FakeRefused);
    }
    *Returned = 0;
    return Deliver(it->second, Output, OutputSize, Returned);
}

LONG TFakePCSC::GetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    Note(reader->Name, "attrib " + Hex8(Id));
    auto it = reader->Attributes.find(static_cast<uint32_t>(Id));
    if (it == reader->Attributes.end()) {
        ADD_FAILURE() << "unscripted attribute " << Hex8(Id) << " of \"" << reader->Name << "\"";
        return static_cast<LONG>(FakeRefused);
    }
    // As in Transmit, *Length is the buffer's capacity on the way in and the answer's size on
    // success.
    return Deliver(it->second, Attr, *Length, Length);
}

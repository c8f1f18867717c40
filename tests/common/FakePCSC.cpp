/*
 * Stands in for the PC/SC smart-card layer in tests: readers are scripted with answers keyed by
 * normalized hex text, with APDUs by their bytes, control requests by code plus input, and
 * attributes by id. Transmit, Control and GetAttrib look requests up by the same key form and fail
 * the test on any unscripted request, listing what was scripted. Context and card handles are
 * tracked in OpenContexts and OpenCards, with each card handle mapping to a reader name. Calls
 * that reach a known reader are logged per reader in exchanges_. Queued failure codes make
 * Establish and List fail in order.
 */
#include "FakePCSC.h"

#include <gtest/gtest.h>

namespace {

// Joins keys one per indented line for failure messages, or gives "(none)" when nothing is
// scripted.
std::string ScriptedKeys(const std::map<std::string, TFakeAnswer>& Map) {
    std::string keys;
    for (const auto& [key, answer] : Map)
        keys += "\n    " + key;
    return keys.empty() ? "\n    (none)" : keys;
}

} // namespace

const char* const DescriptorRequest = "00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Builds the text Control logs for an escape request; the hex goes through HexToBytes and BytesHex
// so it takes the same form as the logged bytes.
std::string EscapeExchange(const std::string& HexInput) {
    const std::string input = BytesHex(HexToBytes(HexInput));
    return "control " + HexWord(FakeEscapeCode) + (input.empty() ? "" : " " + input);
}

TFakeReader& TFakeReader::OnEscape(const std::string& HexInput, TFakeAnswer A) {
    return OnControl(FakeEscapeCode, HexInput, std::move(A));
}

TFakeReader& TFakeReader::OnControl(uint32_t Code, const std::string& HexInput, TFakeAnswer A) {
    const std::string input = BytesHex(HexToBytes(HexInput));
    // The key is the code word plus the input hex, the same form Control builds, or the code alone
    // for empty input; scripting the same key again replaces its answer.
    Controls[HexWord(Code) + (input.empty() ? "" : " " + input)] = std::move(A);
    return *this;
}

TFakeReader& TFakeReader::OnAttribute(uint32_t Id, TFakeAnswer A) {
    Attributes[Id] = std::move(A);
    return *this;
}

TFakeReader& TFakeReader::OnAPDU(const std::string& HexAPDU, TFakeAnswer A) {
    // The same normalization as for controls; a later answer for the same APDU replaces the
    // earlier one.
    APDUs[BytesHex(HexToBytes(HexAPDU))] = std::move(A);
    return *this;
}

TFakePCSC::TFakePCSC() = default;

void TFakePCSC::Fail(const std::string& Message) {
    ADD_FAILURE() << Message;
}

TFakeReader& TFakePCSC::AddReader(const std::string& Name) {
    // readers_ is a std::list, so the returned reference stays valid when readers are added or
    // others are removed.
    readers_.push_back(TFakeReader{});
    readers_.back().Name = Name;
    return readers_.back();
}

void TFakePCSC::RemoveReader(const std::string& Name) {
    // Removes every reader with the name; card handles still open on it then resolve to no reader
    // and get FakeInvalidHandle.
    readers_.remove_if([&](const TFakeReader& r) { return r.Name == Name; });
}

TFakeReader& TFakePCSC::Reader(const std::string& Name) {
    TFakeReader* reader = FindReader(Name);
    // An unknown name fails the test but still adds the reader, so chained scripting has a target.
    if (!reader) {
        ADD_FAILURE() << "no fake reader " << Name;
        return AddReader(Name);
    }
    return *reader;
}

std::vector<std::string> TFakePCSC::Exchanges(const std::string& ReaderName) const {
    std::vector<std::string> list;
    // Keeps this reader's exchanges in the order they were logged.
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
    // A stale handle or a removed reader yields null.
    const std::string* name = OpenCards.Find(Card);
    return name ? FindReader(*name) : nullptr;
}

void TFakePCSC::Note(const std::string& Reader, const std::string& Text) {
    exchanges_.emplace_back(Reader, Text);
}

LONG TFakePCSC::Establish(DWORD Scope, LPSCARDCONTEXT Context) {
    // Every call records its scope; queued failure codes are used one per call before any call
    // succeeds and opens a context.
    EstablishScopes.push_back(static_cast<uint32_t>(Scope));
    if (!EstablishFailures.empty()) {
        const uint32_t rc = EstablishFailures.front();
        EstablishFailures.pop_front();
        return static_cast<LONG>(rc);
    }
    *Context = OpenContexts.Open(true);
    return 0;
}

LONG TFakePCSC::Release(SCARDCONTEXT Context) {
    ContextCalls.push_back("release " + HexWord(static_cast<uint64_t>(Context)));
    // Releasing an unknown or already released context gives FakeInvalidHandle.
    return OpenContexts.Close(Context) ? 0 : static_cast<LONG>(FakeInvalidHandle);
}

LONG TFakePCSC::Cancel(SCARDCONTEXT Context) {
    ContextCalls.push_back("cancel " + HexWord(static_cast<uint64_t>(Context)));
    // Cancel only checks the context and leaves it open.
    return OpenContexts.count(Context) ? 0 : static_cast<LONG>(FakeInvalidHandle);
}

LONG TFakePCSC::List(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length) {
    ++ListCalls;
    EXPECT_EQ(Groups, nullptr);
    // Queued failures apply only to calls without a buffer, the size query of a size-then-fill
    // pair, so they never hit the filling call.
    if (!Readers && !ListFailures.empty()) {
        const uint32_t rc = ListFailures.front();
        ListFailures.pop_front();
        return static_cast<LONG>(rc);
    }
    if (!OpenContexts.count(Context))
        return static_cast<LONG>(FakeInvalidHandle);
    std::vector<std::string> names;
    for (const TFakeReader& r : readers_)
        names.push_back(r.Name);
    return DeliverNames(names, Readers, Length);
}

LONG TFakePCSC::StatusChange(SCARDCONTEXT Context, DWORD, TPlatformReaderState* States,
                             DWORD Count) {
    if (!OpenContexts.count(Context))
        return static_cast<LONG>(FakeInvalidHandle);
    for (DWORD i = 0; i < Count; ++i) {
        TFakeReader* reader = FindReader(States[i].szReader);
        // An unknown reader aborts the whole call, though entries before it were already updated.
        if (!reader)
            return static_cast<LONG>(FakeUnknownReader); // unknown reader
        Note(reader->Name, "status " + HexWord(States[i].dwCurrentState));
        // Always reports a change, present or empty by CardPresent, so a wait returns at once.
        States[i].dwEventState =
            SCARD_STATE_CHANGED | (reader->CardPresent ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
    }
    return 0;
}

LONG TFakePCSC::Connect(SCARDCONTEXT Context, LPCSTR ReaderName, DWORD Share, DWORD Protocols,
                        LPSCARDHANDLE Card, LPDWORD Active) {
    TFakeReader* reader = FindReader(ReaderName);
    if (!reader)
        return static_cast<LONG>(FakeUnknownReader);
    // Logged before the context check, so even a call with a bad context appears in the exchanges.
    Note(reader->Name, "connect " + std::to_string(Share) + " " + std::to_string(Protocols));
    if (!OpenContexts.count(Context))
        return static_cast<LONG>(FakeInvalidHandle);
    // A scripted connect failure takes priority over card presence.
    if (reader->ConnectStatus != 0)
        return static_cast<LONG>(reader->ConnectStatus);
    // A direct connection needs no card; any other sharing mode without a card is refused.
    if (Share != SCARD_SHARE_DIRECT && !reader->CardPresent)
        return static_cast<LONG>(0x8010000C); // no smart card
    *Card = OpenCards.Open(reader->Name);
    *Active = Share == SCARD_SHARE_DIRECT ? 0 : reader->ActiveProtocol;
    return 0;
}

LONG TFakePCSC::Disconnect(SCARDHANDLE Card, DWORD Disposition) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    Note(reader->Name, "disconnect " + std::to_string(Disposition));
    OpenCards.Close(Card);
    return 0;
}

LONG TFakePCSC::Transmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send,
                         DWORD SendLength, LPBYTE Receive, LPDWORD ReceiveLength) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    const std::string apdu = BytesHex(Send, SendLength);
    Note(reader->Name, "transmit " + apdu);
    // A null SendPci leaves LastSendPci as it was from the previous call.
    if (SendPci)
        LastSendPci = *SendPci;
    auto it = reader->APDUs.find(apdu);
    if (it == reader->APDUs.end()) {
        ADD_FAILURE() << "unscripted APDU to \"" << reader->Name << "\"\n  actual:   " << apdu
                      << "\n  scripted:" << ScriptedKeys(reader->APDUs);
        return static_cast<LONG>(FakeRefused);
    }
    return Give(it->second, Receive, *ReceiveLength, ReceiveLength);
}

LONG TFakePCSC::Control(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength,
                        LPVOID Output, DWORD OutputSize, LPDWORD Returned) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    const std::string input = BytesHex(static_cast<const uint8_t*>(Input), InputLength);
    const std::string key = HexWord(Code) + (input.empty() ? "" : " " + input);
    Note(reader->Name, "control " + key);
    auto it = reader->Controls.find(key);
    if (it == reader->Controls.end()) {
        ADD_FAILURE() << "unscripted control request to \"" << reader->Name
                      << "\"\n  actual:   " << key
                      << "\n  scripted:" << ScriptedKeys(reader->Controls);
        return static_cast<LONG>(FakeRefused);
    }
    *Returned = 0;
    return Give(it->second, Output, OutputSize, Returned);
}

LONG TFakePCSC::GetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length) {
    TFakeReader* reader = CardReader(Card);
    if (!reader)
        return static_cast<LONG>(FakeInvalidHandle);
    Note(reader->Name, "attrib " + HexWord(Id));
    // Attributes are keyed by the 32-bit id.
    auto it = reader->Attributes.find(static_cast<uint32_t>(Id));
    if (it == reader->Attributes.end()) {
        ADD_FAILURE() << "unscripted attribute " << HexWord(Id) << " of \"" << reader->Name << "\"";
        return static_cast<LONG>(FakeRefused);
    }
    return Give(it->second, Attr, *Length, Length);
}

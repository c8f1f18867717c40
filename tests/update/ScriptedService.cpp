#include "ScriptedService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The service the plain entry points reach; set by the constructor and cleared by the destructor.
TScriptedService* Current = nullptr;

// Every entry point passes through here, so a device can appear or vanish at its scheduled time
// before the call that would see it. With no service in place there is nothing to answer, so the
// test aborts.
TScriptedService& Service() {
    if (!Current) {
        ADD_FAILURE() << "a service call with no scripted service in place";
        std::abort();
    }
    Current->RunDueActions();
    return *Current;
}

// At least eight zero-padded uppercase digits; wider values are written in full, and the buffer
// holds all sixteen digits a 64-bit value can need.
std::string Hex8(uint64_t Value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%08llX", static_cast<unsigned long long>(Value));
    return text;
}

// A name counts as update mode only when it carries both "QDA7 " and "DFU "; the normal-mode
// reader names carry neither.
bool IsUpdateModeName(const std::string& Name) {
    return Name.find("QDA7 ") != std::string::npos && Name.find("DFU ") != std::string::npos;
}

// Control compares against this before anything else, so escapes never reach the driver-info or
// failure branches.
uint32_t EscapeCode() {
    return PlatformControlCode(SCardCtlCode(PCSC_ESCAPE_FUNCTION));
}

// Attribute strings carry their terminating zero; an empty string gives one zero byte.
TScriptAnswer Text(const std::string& Value) {
    TBytes bytes(Value.begin(), Value.end());
    bytes.push_back(0);
    return {0, bytes};
}

// A status answer is returned with nothing written and Returned untouched. Data larger than the
// caller's buffer fails the test and returns the same status List uses for a short buffer. Empty
// data copies nothing but still sets Returned to 0.
LONG Deliver(const TScriptAnswer& A, void* Output, DWORD Capacity, DWORD* Returned) {
    if (A.Status != 0)
        return static_cast<LONG>(A.Status);
    if (A.Data.size() > Capacity) {
        ADD_FAILURE() << "answer of " << A.Data.size() << " bytes for a buffer of " << Capacity;
        return static_cast<LONG>(0x80100008);
    }
    if (!A.Data.empty())
        std::memcpy(Output, A.Data.data(), A.Data.size());
    *Returned = static_cast<DWORD>(A.Data.size());
    return 0;
}

LONG FW_PCSC_CALL ScriptedEstablish(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT Context) {
    return Service().Establish(Context);
}
LONG FW_PCSC_CALL ScriptedRelease(SCARDCONTEXT Context) {
    return Service().Release(Context);
}
// Cancel has no script of its own, but still goes through Service so due actions run.
LONG FW_PCSC_CALL ScriptedCancel(SCARDCONTEXT) {
    Service();
    return 0;
}
LONG FW_PCSC_CALL ScriptedList(SCARDCONTEXT, LPCSTR, LPSTR Readers, LPDWORD Length) {
    return Service().List(Readers, Length);
}
// The update never waits on card state, so any call here fails the test and is refused.
LONG FW_PCSC_CALL ScriptedStatusChange(SCARDCONTEXT, DWORD, TPlatformReaderState*, DWORD) {
    ADD_FAILURE() << "the update never asks for the card state";
    return static_cast<LONG>(ScriptRefused);
}
LONG FW_PCSC_CALL ScriptedConnect(SCARDCONTEXT, LPCSTR Reader, DWORD Share, DWORD,
                                  LPSCARDHANDLE Card, LPDWORD Active) {
    return Service().Connect(Reader, Share, Card, Active);
}
LONG FW_PCSC_CALL ScriptedDisconnect(SCARDHANDLE Card, DWORD Disposition) {
    return Service().Disconnect(Card, Disposition);
}
LONG FW_PCSC_CALL ScriptedTransmit(SCARDHANDLE Card, const SCARD_IO_REQUEST*, LPCBYTE Send,
                                   DWORD SendLength, SCARD_IO_REQUEST*, LPBYTE Receive,
                                   LPDWORD ReceiveLength) {
    return Service().Transmit(Card, Send, SendLength, Receive, ReceiveLength);
}
LONG FW_PCSC_CALL ScriptedControl(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength,
                                  LPVOID Output, DWORD OutputSize, LPDWORD Returned) {
    return Service().Control(Card, Code, Input, InputLength, Output, OutputSize, Returned);
}
LONG FW_PCSC_CALL ScriptedGetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length) {
    return Service().GetAttrib(Card, Id, Attr, Length);
}
LONG FW_PCSC_CALL ScriptedReconnect(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD) {
    ADD_FAILURE() << "SCardReconnect is never called";
    return static_cast<LONG>(ScriptRefused);
}
LONG FW_PCSC_CALL ScriptedStatus(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
    ADD_FAILURE() << "SCardStatus is never called";
    return static_cast<LONG>(ScriptRefused);
}
// Put in every slot the program leaves unused, so that any call to one is reported as a test
// failure.
void ScriptedUnused() {
    ADD_FAILURE() << "an entry point the program never calls was called";
}

} // namespace

// Bytes are separated by single spaces with none in front: {0xE0, 0x0A} gives "E0 0A", and no
// bytes give "".
std::string HexText(const uint8_t* Bytes, size_t Count) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < Count; ++i) {
        std::snprintf(digits, sizeof(digits), i ? " %02X" : "%02X", Bytes[i]);
        text += digits;
    }
    return text;
}

std::string HexText(const TBytes& Bytes) {
    return HexText(Bytes.data(), Bytes.size());
}

TScriptAnswer Reply(const std::string& Hex) {
    return {0, HexToBytes(Hex)};
}

TScriptAnswer Refusal(uint32_t Status) {
    return {Status, {}};
}

// The step is returned so the test can attach a Then action to run after its answer.
TScriptStep& TScriptedDevice::ExpectTransmit(const TBytes& APDU, TScriptAnswer Answer) {
    Script.push_back({true, APDU, std::move(Answer), {}});
    return Script.back();
}

TScriptStep& TScriptedDevice::ExpectEscape(const TBytes& Input, TScriptAnswer Answer) {
    Script.push_back({false, Input, std::move(Answer), {}});
    return Script.back();
}

// A second service fails the test but still becomes the current one; the destructor clears Current
// whichever one was current.
TScriptedService::TScriptedService(std::function<uint64_t()> Now) : now_(std::move(Now)) {
    if (Current)
        ADD_FAILURE() << "two scripted services at once";
    Current = this;
}

TScriptedService::~TScriptedService() {
    Current = nullptr;
}

// Each entry point forwards to whichever service is current at the time of the call, so the raw
// table only works while a service exists.
std::unique_ptr<TPCSCRaw> TScriptedService::MakeRaw() {
    TPCSCEntryPoints t;
    t.EstablishContext = ScriptedEstablish;
    t.ReleaseContext = ScriptedRelease;
    t.Cancel = ScriptedCancel;
    t.ListReaders = ScriptedList;
    t.GetStatusChange = ScriptedStatusChange;
    t.Connect = ScriptedConnect;
    t.Reconnect = ScriptedReconnect;
    t.Disconnect = ScriptedDisconnect;
    t.Transmit = ScriptedTransmit;
    t.Control = ScriptedControl;
    t.GetAttrib = ScriptedGetAttrib;
    t.Status = ScriptedStatus;
    void* unused = reinterpret_cast<void*>(&ScriptedUnused);
    for (void** slot :
         {&t.BeginTransaction, &t.EndTransaction, &t.FreeMemory, &t.GetProviderId, &t.ListCards,
          &t.ListInterfaces, &t.ListReaderGroups, &t.LocateCards, &t.SetAttrib})
        *slot = unused;
    return std::make_unique<TPCSCRaw>(t);
}

// Each call adds a new device, even one with a name already used; it is not seen by List or
// Connect until it is attached.
TScriptedDevice& TScriptedService::Device(const std::string& Name) {
    devices_.emplace_back();
    devices_.back().Name = Name;
    return devices_.back();
}

// The listing keeps the order of first attachment; attaching a device that is already listed
// changes nothing.
void TScriptedService::Attach(TScriptedDevice& Device) {
    if (std::find(listed_.begin(), listed_.end(), &Device) == listed_.end())
        listed_.push_back(&Device);
}

// Open cards on the device are marked gone rather than closed, so later transmit, control and
// attribute calls on them return ScriptReaderGone until they are disconnected.
void TScriptedService::Detach(TScriptedDevice& Device) {
    std::erase(listed_, &Device);
    for (auto& [handle, card] : cards_)
        if (card.Device == &Device)
            card.Gone = true;
}

void TScriptedService::Schedule(uint64_t At, std::function<void()> Action) {
    schedule_.emplace(At, std::move(Action));
}

// Actions run earliest first, and each is removed before it runs. An action may therefore schedule
// more actions or attach and detach devices; any newly due action runs in the same pass.
void TScriptedService::RunDueActions() {
    while (!schedule_.empty() && schedule_.begin()->first <= now_()) {
        auto action = std::move(schedule_.begin()->second);
        schedule_.erase(schedule_.begin());
        action();
    }
}

TScriptedDevice* TScriptedService::Listed(const std::string& Name) {
    for (TScriptedDevice* d : listed_)
        if (d->Name == Name)
            return d;
    return nullptr;
}

// An unknown handle fails the test and gives null; the callers then answer SCARD_E_INVALID_HANDLE.
TScriptedService::TCard* TScriptedService::Card(SCARDHANDLE Handle) {
    auto it = cards_.find(Handle);
    if (it == cards_.end()) {
        ADD_FAILURE() << "a call with an unknown card handle " << Hex8(Handle);
        return nullptr;
    }
    return &it->second;
}

// Contexts are numbered from 1 and never checked afterwards.
LONG TScriptedService::Establish(LPSCARDCONTEXT Context) {
    *Context = ++nextContext_;
    return 0;
}

LONG TScriptedService::Release(SCARDCONTEXT) {
    return 0;
}

// Names form a multi-string: each is followed by a zero, with a final zero at the end, so devices
// "A" and "B" give "A\0B\0\0" and a length of 5. A null Readers only asks for that length.
LONG TScriptedService::List(LPSTR Readers, LPDWORD Length) {
    if (listed_.empty())
        return static_cast<LONG>(0x8010002E); // no readers available
    std::string names;
    for (const TScriptedDevice* d : listed_)
        names += d->Name + '\0';
    names += '\0';
    if (Readers) {
        if (*Length < names.size())
            return static_cast<LONG>(0x80100008);
        std::memcpy(Readers, names.data(), names.size());
    }
    *Length = static_cast<DWORD>(names.size());
    return 0;
}

// Only listed devices can be connected, so a detached one is unknown. The attempt is recorded
// before anything else. ConnectResults holds a queue per share mode: each connect takes its front,
// a nonzero value fails the connect with no handle made, and zero or an empty queue lets it
// succeed.
LONG TScriptedService::Connect(LPCSTR Reader, DWORD Share, LPSCARDHANDLE Handle, LPDWORD Active) {
    TScriptedDevice* device = Listed(Reader);
    if (!device)
        return static_cast<LONG>(0x80100009); // unknown reader
    device->Exchanges.push_back("connect " + std::to_string(Share));
    std::deque<uint32_t>& results = device->ConnectResults[static_cast<int>(Share)];
    if (!results.empty()) {
        const uint32_t rc = results.front();
        results.pop_front();
        if (rc != 0)
            return static_cast<LONG>(rc);
    }
    *Handle = ++nextCard_;
    *Active = Share == SCARD_SHARE_DIRECT ? 0 : SCARD_PROTOCOL_T1;
    cards_.emplace(*Handle, TCard{device});
    return 0;
}

// The card is removed even when its device is gone; the gone status is still reported after the
// disconnect is recorded.
LONG TScriptedService::Disconnect(SCARDHANDLE Handle, DWORD Disposition) {
    TCard* card = Card(Handle);
    if (!card)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    card->Device->Exchanges.push_back("disconnect " + std::to_string(Disposition));
    const bool gone = card->Gone;
    cards_.erase(Handle);
    return gone ? static_cast<LONG>(ScriptReaderGone) : 0;
}

// The request is recorded first, then must match the front step in kind and in every byte. A
// mismatch fails the test, leaves the script as it was, and returns ScriptRefused. On a match the
// step is popped before delivery, and its Then runs after the answer has been written, whatever
// status the answer carried.
LONG TScriptedService::Scripted(TScriptedDevice& Device, bool IsTransmit, const TBytes& Request,
                                void* Output, DWORD Capacity, DWORD* Returned) {
    const char* kind = IsTransmit ? "transmit " : "escape ";
    Device.Exchanges.push_back(kind + HexText(Request));
    if (Device.Script.empty() || Device.Script.front().IsTransmit != IsTransmit ||
        Device.Script.front().Request != Request) {
        const std::string expected =
            Device.Script.empty() ? "nothing more"
                                  : (Device.Script.front().IsTransmit ? "transmit " : "escape ") +
                                        HexText(Device.Script.front().Request);
        ADD_FAILURE() << "unexpected request to \"" << Device.Name << "\"\n  expected: " << expected
                      << "\n  actual:   " << kind << HexText(Request);
        return static_cast<LONG>(ScriptRefused);
    }
    TScriptStep step = std::move(Device.Script.front());
    Device.Script.pop_front();
    const LONG rc = Deliver(step.Answer, Output, Capacity, Returned);
    if (step.Then)
        step.Then();
    return rc;
}

LONG TScriptedService::Transmit(SCARDHANDLE Handle, LPCBYTE Send, DWORD SendLength, LPBYTE Receive,
                                LPDWORD ReceiveLength) {
    TCard* card = Card(Handle);
    if (!card)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    if (card->Gone)
        return static_cast<LONG>(ScriptReaderGone);
    TScriptedDevice& device = *card->Device;
    const TBytes apdu(Send, Send + SendLength);
    // The boot query to an update-mode device is answered from BootAnswers rather than the script.
    // The last answer is kept and repeats: with two answers the first is given once and the second
    // on every later query. No answers refuses the query.
    if (IsUpdateModeName(device.Name) && apdu == TBytes{0xE0, 0xFE, 0x00, 0x00, 0x00}) {
        device.Exchanges.push_back("transmit " + HexText(apdu));
        if (device.BootAnswers.empty())
            return static_cast<LONG>(ScriptRefused);
        const TScriptAnswer answer = device.BootAnswers.front();
        if (device.BootAnswers.size() > 1)
            device.BootAnswers.pop_front();
        return Deliver(answer, Receive, *ReceiveLength, ReceiveLength);
    }
    return Scripted(device, true, apdu, Receive, *ReceiveLength, ReceiveLength);
}

// Three identity requests are answered from the device's fields. 12 01 gives the product and
// vendor IDs low byte first, so product 0x1234 and vendor 0xABCD give 34 12 CD AB. The second
// request, carrying the vendor ID high byte first, always gets 07 00. 1E gives a ten-byte header,
// with byte 9 holding the serial's length at two bytes per character, followed by the serial with
// a zero after each character: "AB" gives a 9th byte of 4, then 41 00 42 00. Any other input must
// be a scripted escape.
LONG TScriptedService::IdentityEscape(TScriptedDevice& Device, const TBytes& Input, void* Output,
                                      DWORD Capacity, DWORD* Returned) {
    const uint8_t vidHigh = static_cast<uint8_t>(Device.VendorID >> 8);
    const uint8_t vidLow = static_cast<uint8_t>(Device.VendorID);
    if (Input == TBytes{0x12, 0x01})
        return Deliver({0,
                        {static_cast<uint8_t>(Device.ProductID),
                         static_cast<uint8_t>(Device.ProductID >> 8), vidLow, vidHigh}},
                       Output, Capacity, Returned);
    if (Input == TBytes{0xFF, 0x70, vidHigh, vidLow, 0x01, 0x03})
        return Deliver(Reply("07 00"), Output, Capacity, Returned);
    if (Input == TBytes{0x1E}) {
        TBytes answer(10, 0);
        answer[0] = Device.FirmwareMajor;
        answer[1] = Device.FirmwareMinor;
        answer[9] = static_cast<uint8_t>(2 * Device.Serial.size());
        for (char c : Device.Serial) {
            answer.push_back(static_cast<uint8_t>(c));
            answer.push_back(0);
        }
        return Deliver({0, answer}, Output, Capacity, Returned);
    }
    return Scripted(Device, false, Input, Output, Capacity, Returned);
}

// Returned is zeroed before any answer. Identity escapes are not recorded in Exchanges; only
// scripted escapes and other control codes are recorded.
LONG TScriptedService::Control(SCARDHANDLE Handle, DWORD Code, LPCVOID Input, DWORD InputLength,
                               LPVOID Output, DWORD OutputSize, LPDWORD Returned) {
    TCard* card = Card(Handle);
    if (!card)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    if (card->Gone)
        return static_cast<LONG>(ScriptReaderGone);
    TScriptedDevice& device = *card->Device;
    const auto* in = static_cast<const uint8_t*>(Input);
    const TBytes input(in, in + InputLength);
    *Returned = 0;
    if (Code == EscapeCode())
        return IdentityEscape(device, input, Output, OutputSize, Returned);
    device.Exchanges.push_back("control " + Hex8(Code));
    // Driver info is twelve bytes, with the device's firmware major and minor at offsets 6 and 7.
    if (Code == SCardCtlCode(PCSC_DRIVER_INFO_FUNCTION)) {
        const TBytes info = {0, 0, 0, 0, 3, 1, device.FirmwareMajor, device.FirmwareMinor,
                             0, 0, 0, 0};
        return Deliver({0, info}, Output, OutputSize, Returned);
    }
    ADD_FAILURE() << "unexpected control " << Hex8(Code) << " " << HexText(input) << " to \""
                  << device.Name << "\"";
    return static_cast<LONG>(ScriptRefused);
}

// Every attribute query is recorded. The friendly name is a single zero byte, and the serial is
// refused when the device has none.
LONG TScriptedService::GetAttrib(SCARDHANDLE Handle, DWORD Id, LPBYTE Attr, LPDWORD Length) {
    TCard* card = Card(Handle);
    if (!card)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    if (card->Gone)
        return static_cast<LONG>(ScriptReaderGone);
    TScriptedDevice& device = *card->Device;
    device.Exchanges.push_back("attrib " + Hex8(Id));
    switch (Id) {
    case PCSC_ATTR_VENDOR_NAME:
        return Deliver(Text("Talvenix"), Attr, *Length, Length);
    case PCSC_ATTR_DEVICE_FRIENDLY_NAME:
        return Deliver(Text(""), Attr, *Length, Length);
    case PCSC_ATTR_VENDOR_IFD_VERSION:
        // The maker's driver version comes from its own request; this keeps
        // the reader off the generic driver's path.
        return static_cast<LONG>(ScriptRefused);
    case PCSC_ATTR_VENDOR_IFD_SERIAL_NO:
        return device.Serial.empty() ? static_cast<LONG>(ScriptRefused)
                                     : Deliver(Text(device.Serial), Attr, *Length, Length);
    default:
        ADD_FAILURE() << "unexpected attribute " << Hex8(Id) << " of \"" << device.Name << "\"";
        return static_cast<LONG>(ScriptRefused);
    }
}

/*
 * Plays a smart-card service for tests from per-device scripts. Tests create devices with Device,
 * show them with Attach and hide them with Detach, and Schedule queues actions that RunDueActions
 * runs before each call once now_ reaches their time. Connect opens a card handle on a listed
 * device, and the card calls go through Reach, which turns away unknown handles and cards whose
 * device was detached. Identity requests and the update-mode boot APDU are answered from the
 * device's model fields. Every other transmit or escape must match the front of the device's
 * Script, and each call is appended to its Exchanges.
 */
#include "ScriptedService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool IsUpdateModeName(const std::string& Name) {
    // Both substrings must appear, in either order; a name with only one of them takes the normal
    // path in Transmit.
    return Name.find("QDA7 ") != std::string::npos && Name.find("DFU ") != std::string::npos;
}

uint32_t EscapeCode() {
    return PlatformControlCode(SCardCtlCode(PCSC_ESCAPE_FUNCTION));
}

} // namespace

TScriptStep& TScriptedDevice::ExpectTransmit(const TBytes& APDU, TFakeAnswer Answer) {
    // Other steps keep their references, because a deque's push_back does not move existing
    // elements. The returned step can therefore be given a Then after more steps are added.
    Script.push_back({true, APDU, std::move(Answer), {}});
    return Script.back();
}

TScriptStep& TScriptedDevice::ExpectEscape(const TBytes& Input, TFakeAnswer Answer) {
    Script.push_back({false, Input, std::move(Answer), {}});
    return Script.back();
}

TScriptedService::TScriptedService(std::function<uint64_t()> Now) : now_(std::move(Now)) {}

void TScriptedService::Fail(const std::string& Message) {
    ADD_FAILURE() << Message;
}

TScriptedDevice& TScriptedService::Device(const std::string& Name) {
    // Each call adds a new device even for a repeated name; Listed then finds the first attached
    // device with that name.
    devices_.emplace_back();
    devices_.back().Name = Name;
    return devices_.back();
}

void TScriptedService::Attach(TScriptedDevice& Device) {
    // Attaching a device that is already listed keeps its place in the listing order.
    if (std::find(listed_.begin(), listed_.end(), &Device) == listed_.end())
        listed_.push_back(&Device);
}

void TScriptedService::Detach(TScriptedDevice& Device) {
    // Open handles on the device stay open but are marked Gone, so later calls on them give
    // FakeReaderGone. Attaching the device again does not clear the mark on those handles.
    std::erase(listed_, &Device);
    for (auto& [handle, card] : cards_)
        if (card.Device == &Device)
            card.Gone = true;
}

void TScriptedService::Schedule(uint64_t At, std::function<void()> Action) {
    schedule_.emplace(At, std::move(Action));
}

void TScriptedService::RunDueActions() {
    // The action is moved out and erased before it runs, so an action that schedules more leaves
    // the loop consistent. A newly scheduled action that is already due runs in the same pass.
    // Equal times run in insertion order.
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

TScriptedService::TCard* TScriptedService::Card(SCARDHANDLE Handle) {
    TCard* card = cards_.Find(Handle);
    // An unknown handle both fails the test and gives null, which callers turn into
    // SCARD_E_INVALID_HANDLE.
    if (!card)
        Fail("a call with an unknown card handle " + HexWord(Handle));
    return card;
}

LONG TScriptedService::Reach(SCARDHANDLE Handle, TScriptedDevice*& Device) {
    TCard* card = Card(Handle);
    if (!card)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    if (card->Gone)
        return static_cast<LONG>(FakeReaderGone);
    Device = card->Device;
    return 0;
}

LONG TScriptedService::Establish(DWORD, LPSCARDCONTEXT Context) {
    *Context = ++nextContext_;
    return 0;
}

LONG TScriptedService::Release(SCARDCONTEXT) {
    return 0;
}

LONG TScriptedService::Cancel(SCARDCONTEXT) {
    return 0;
}

LONG TScriptedService::List(SCARDCONTEXT, LPCSTR, LPSTR Readers, LPDWORD Length) {
    std::vector<std::string> names;
    for (const TScriptedDevice* d : listed_)
        names.push_back(d->Name);
    return DeliverNames(names, Readers, Length);
}

LONG TScriptedService::Connect(SCARDCONTEXT, LPCSTR Reader, DWORD Share, DWORD,
                               LPSCARDHANDLE Handle, LPDWORD Active) {
    TScriptedDevice* device = Listed(Reader);
    if (!device)
        return static_cast<LONG>(FakeUnknownReader);
    device->Exchanges.push_back("connect " + std::to_string(Share));
    // operator[] creates an empty queue for a share mode seen for the first time, so such
    // connections succeed.
    std::deque<uint32_t>& results = device->ConnectResults[static_cast<int>(Share)];
    if (!results.empty()) {
        const uint32_t rc = results.front();
        results.pop_front();
        // A nonzero result is consumed and returned without opening a handle.
        if (rc != 0)
            return static_cast<LONG>(rc);
    }
    *Handle = cards_.Open(TCard{device});
    *Active = Share == SCARD_SHARE_DIRECT ? 0 : SCARD_PROTOCOL_T1;
    return 0;
}

LONG TScriptedService::Disconnect(SCARDHANDLE Handle, DWORD Disposition) {
    TCard* card = Card(Handle);
    if (!card)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    // Disconnect skips Reach, so a detached device's handle is still recorded and closed, and the
    // call then returns FakeReaderGone.
    card->Device->Exchanges.push_back("disconnect " + std::to_string(Disposition));
    const bool gone = card->Gone;
    cards_.Close(Handle);
    return gone ? static_cast<LONG>(FakeReaderGone) : 0;
}

LONG TScriptedService::Scripted(TScriptedDevice& Device, bool IsTransmit, const TBytes& Request,
                                void* Output, DWORD Capacity, DWORD* Returned) {
    const char* kind = IsTransmit ? "transmit " : "escape ";
    Device.Exchanges.push_back(kind + BytesHex(Request));
    const std::string expected =
        Device.Script.empty() ? "nothing more"
                              : (Device.Script.front().IsTransmit ? "transmit " : "escape ") +
                                    BytesHex(Device.Script.front().Request);
    // On a mismatch the request is refused and the script is left as it was, so later requests are
    // still compared with the same expected step.
    if (!ExpectRequest(Device.Name, expected, kind + BytesHex(Request)))
        return static_cast<LONG>(FakeRefused);
    TScriptStep step = std::move(Device.Script.front());
    Device.Script.pop_front();
    const LONG rc = Give(step.Answer, Output, Capacity, Returned);
    // Then runs only after the answer has been given, so it can change the device or the schedule
    // before the next request.
    if (step.Then)
        step.Then();
    return rc;
}

LONG TScriptedService::Transmit(SCARDHANDLE Handle, const SCARD_IO_REQUEST*, LPCBYTE Send,
                                DWORD SendLength, LPBYTE Receive, LPDWORD ReceiveLength) {
    TScriptedDevice* reached = nullptr;
    if (const LONG rc = Reach(Handle, reached))
        return rc;
    TScriptedDevice& device = *reached;
    const TBytes apdu(Send, Send + SendLength);
    // In update mode the boot APDU bypasses the script. The last BootAnswers entry is never
    // popped, so it answers every later identification, and an empty queue refuses the request.
    if (IsUpdateModeName(device.Name) && apdu == TBytes{0xE0, 0xFE, 0x00, 0x00, 0x00}) {
        device.Exchanges.push_back("transmit " + BytesHex(apdu));
        if (device.BootAnswers.empty())
            return static_cast<LONG>(FakeRefused);
        const TFakeAnswer answer = device.BootAnswers.front();
        if (device.BootAnswers.size() > 1)
            device.BootAnswers.pop_front();
        // *ReceiveLength is read as Receive's capacity before the same pointer is passed in as the
        // place for the returned length.
        return Give(answer, Receive, *ReceiveLength, ReceiveLength);
    }
    return Scripted(device, true, apdu, Receive, *ReceiveLength, ReceiveLength);
}

LONG TScriptedService::IdentityEscape(TScriptedDevice& Device, const TBytes& Input, void* Output,
                                      DWORD Capacity, DWORD* Returned) {
    const uint8_t vidHigh = static_cast<uint8_t>(Device.VendorID >> 8);
    const uint8_t vidLow = static_cast<uint8_t>(Device.VendorID);
    // Product then vendor ID, each low byte first; the defaults 0x5710 and 0x3A5C give 10 57 5C
    // 3A.
    if (Input == TBytes{0x12, 0x01})
        return Give({0,
                     {static_cast<uint8_t>(Device.ProductID),
                      static_cast<uint8_t>(Device.ProductID >> 8), vidLow, vidHigh}},
                    Output, Capacity, Returned);
    // Here the vendor ID goes high byte first, so the default 0x3A5C matches FF 70 3A 5C 01 03.
    if (Input == TBytes{0xFF, 0x70, vidHigh, vidLow, 0x01, 0x03})
        return Give({0, Device.ReaderQuery}, Output, Capacity, Returned);
    if (Input == TBytes{0x1E}) {
        // A 10-byte header carries the firmware version in bytes 0 and 1 and the serial's UTF-16LE
        // byte count in byte 9, followed by the serial itself. For example, the serial "AB" gives
        // a count of 4 and then 41 00 42 00.
        TBytes answer(10, 0);
        answer[0] = Device.FirmwareMajor;
        answer[1] = Device.FirmwareMinor;
        answer[9] = static_cast<uint8_t>(2 * Device.Serial.size());
        for (char c : Device.Serial) {
            answer.push_back(static_cast<uint8_t>(c));
            answer.push_back(0);
        }
        return Give({0, answer}, Output, Capacity, Returned);
    }
    return Scripted(Device, false, Input, Output, Capacity, Returned);
}

LONG TScriptedService::Control(SCARDHANDLE Handle, DWORD Code, LPCVOID Input, DWORD InputLength,
                               LPVOID Output, DWORD OutputSize, LPDWORD Returned) {
    TScriptedDevice* reached = nullptr;
    if (const LONG rc = Reach(Handle, reached))
        return rc;
    TScriptedDevice& device = *reached;
    const auto* in = static_cast<const uint8_t*>(Input);
    const TBytes input(in, in + InputLength);
    *Returned = 0;
    // Identity escapes are answered without being added to Exchanges; escapes handed on to
    // Scripted are recorded there as "escape".
    if (Code == EscapeCode())
        return IdentityEscape(device, input, Output, OutputSize, Returned);
    device.Exchanges.push_back("control " + HexWord(Code));
    if (Code == SCardCtlCode(PCSC_DRIVER_INFO_FUNCTION)) {
        // Firmware major and minor sit at bytes 6 and 7 of the driver info.
        const TBytes info = {0, 0, 0, 0, 3, 1, device.FirmwareMajor, device.FirmwareMinor,
                             0, 0, 0, 0};
        return Give({0, info}, Output, OutputSize, Returned);
    }
    Fail("unexpected control " + HexWord(Code) + " " + BytesHex(input) + " to \"" + device.Name +
         "\"");
    return static_cast<LONG>(FakeRefused);
}

LONG TScriptedService::GetAttrib(SCARDHANDLE Handle, DWORD Id, LPBYTE Attr, LPDWORD Length) {
    TScriptedDevice* reached = nullptr;
    if (const LONG rc = Reach(Handle, reached))
        return rc;
    TScriptedDevice& device = *reached;
    device.Exchanges.push_back("attrib " + HexWord(Id));
    switch (Id) {
    case PCSC_ATTR_VENDOR_NAME:
        return Give(TextAnswer("Talvenix"), Attr, *Length, Length);
    case PCSC_ATTR_DEVICE_FRIENDLY_NAME:
        return Give(TextAnswer(""), Attr, *Length, Length);
    case PCSC_ATTR_VENDOR_IFD_VERSION:
        // The maker's driver version comes from its own request; a refusal
        // keeps the reader off the generic driver's path.
        return device.GenericDriver ? Give(DWordAnswer(0), Attr, *Length, Length)
                                    : static_cast<LONG>(FakeRefused);
    case PCSC_ATTR_VENDOR_IFD_SERIAL_NO:
        // An empty serial makes the attribute unreadable.
        return device.Serial.empty() ? static_cast<LONG>(FakeRefused)
                                     : Give(TextAnswer(device.Serial), Attr, *Length, Length);
    default:
        // Any other attribute fails the test and is refused.
        Fail("unexpected attribute " + HexWord(Id) + " of \"" + device.Name + "\"");
        return static_cast<LONG>(FakeRefused);
    }
}

LONG TScriptedService::BeginTransaction(SCARDHANDLE Handle) {
    TScriptedDevice* reached = nullptr;
    if (const LONG rc = Reach(Handle, reached))
        return rc;
    reached->Exchanges.push_back("begin");
    // With an empty queue the transaction is granted; otherwise the front status is consumed and
    // returned, and a zero there also grants it.
    if (reached->TransactionResults.empty())
        return 0;
    const uint32_t rc = reached->TransactionResults.front();
    reached->TransactionResults.pop_front();
    return static_cast<LONG>(rc);
}

LONG TScriptedService::EndTransaction(SCARDHANDLE Handle, DWORD) {
    // Noted also when the device left meanwhile: the caller still ends it.
    TCard* card = Card(Handle);
    if (!card)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    card->Device->Exchanges.push_back("end");
    return card->Gone ? static_cast<LONG>(FakeReaderGone) : 0;
}

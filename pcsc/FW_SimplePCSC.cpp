/*
 * Drives the smart card service through TPCSCRaw. TPCSC owns the raw interface and one context. On
 * each Refresh it lists reader names and drops readers that vanished. For each new name it creates
 * a TPCSCReader with its own context, identifies it and, when asked, runs callbacks that fill in
 * its version, driver and USB location. A TPCSCReader must Connect before it can transmit APDUs,
 * read attributes or begin a transaction, and its TPCSCTransaction is ended before each
 * disconnect. Readers are held by shared pointers, so one taken with HoldReader outlives its
 * removal from the list.
 */
#include "pcsc/FW_SimplePCSC.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Process.h"

namespace {

// The service's standard receive buffer for an APDU answer or a control
// response.
constexpr uint32_t ResponseCapacity = 264;

// System scope first, then user scope, as the service allows.
uint32_t EstablishWithFallback(TPCSCRaw& Raw, TSCardContext& Context) {
    // Context is zeroed first and again after both tries fail, since the destructors and
    // ListReaderNames treat 0 as no context to release.
    Context = 0;
    uint32_t rc = Raw.SCardEstablishContext(PCSC_SCOPE_SYSTEM, nullptr, nullptr, &Context);
    if (rc != PCSC_S_SUCCESS)
        rc = Raw.SCardEstablishContext(PCSC_SCOPE_USER, nullptr, nullptr, &Context);
    if (rc != PCSC_S_SUCCESS)
        Context = 0;
    return rc;
}

} // namespace

bool IsContextLost(uint32_t Status) {
    // These codes mean the context itself is gone, so the caller must release it and make a new
    // one rather than retry.
    switch (Status) {
    case 109: // ERROR_BROKEN_PIPE
    case 6:   // ERROR_INVALID_HANDLE
    case PCSC_E_SERVICE_STOPPED:
        return true;
#ifndef _WIN32
    case PCSC_E_NO_SERVICE:
    case PCSC_E_COMM_ERROR:
    case PCSC_E_INVALID_HANDLE:
        return true;
#endif
    default:
        return false;
    }
}

// ---------------------------------------------------------------- reader

uint32_t TPCSCTransaction::Begin(TPCSCRaw& Raw, TSCardHandle Card) {
    // Any earlier transaction is ended first, so one object never holds two; raw_ is set only on
    // success, which makes End do nothing after a failed Begin.
    End();
    const uint32_t rc = Raw.SCardBeginTransaction(Card);
    if (rc == PCSC_S_SUCCESS) {
        raw_ = &Raw;
        card_ = Card;
    }
    return rc;
}

void TPCSCTransaction::End() {
    if (!raw_)
        return;
    // A reader that left meanwhile refuses; the transaction is gone with it.
    raw_->SCardEndTransaction(card_, PCSC_LEAVE_CARD);
    // These are cleared whatever the service answered, so a second End, as from Disconnect or the
    // destructor, does nothing.
    raw_ = nullptr;
    card_ = -1;
}

TPCSCReader::TPCSCReader(const std::string& AName, TPCSCRaw* ARaw)
    : Raw(ARaw), Name(AName), ProductName(AName) {
    // A reader counts as DFU only when its name contains both substrings, each with its trailing
    // space.
    IsDFU = Name.find("QDA7 ") != std::string::npos && Name.find("DFU ") != std::string::npos;
    // A failure here leaves Context at 0 and is not reported, so later service calls through it
    // fail.
    EstablishWithFallback(*Raw, Context);
}

TPCSCReader::~TPCSCReader() {
    // The transaction ends while the card handle is still open, then the handle is dropped, then
    // the context that issued it.
    transaction_.End();
    if (Connected())
        Raw->SCardDisconnect(CardHandle, PCSC_LEAVE_CARD);
    if (Context != 0)
        Raw->SCardReleaseContext(Context);
}

uint32_t TPCSCReader::Connect(int ShareMode) {
    // An existing connection is kept as it is, even when ShareMode differs from the one it was
    // made with.
    if (Connected())
        return PCSC_S_SUCCESS;
    const bool direct = ShareMode == PCSC_SHARE_DIRECT;
    TSCardHandle card = -1;
    uint32_t active = 0;
    const uint32_t rc =
        Raw->SCardConnect(Context, Name.c_str(), static_cast<uint32_t>(ShareMode),
                          direct ? 0 : PCSC_PROTOCOL_T0 | PCSC_PROTOCOL_T1, &card, &active);
    if (rc != PCSC_S_SUCCESS) {
        CardHandle = -1;
        return rc;
    }
    CardHandle = card;
    DirectMode = direct;
    // Protocol holds the program's own code: 4 for direct or raw, 1 for T=0, 2 for T=1 and 0
    // otherwise. TransmitRaw accepts only 1 and 2, so a direct connection can use Control but
    // cannot send APDUs.
    if (direct || active == PCSC_PROTOCOL_RAW)
        Protocol = 4;
    else if (active == PCSC_PROTOCOL_T0)
        Protocol = 1;
    else if (active == PCSC_PROTOCOL_T1)
        Protocol = 2;
    else
        Protocol = 0;
    return rc;
}

uint32_t TPCSCReader::Disconnect(int Disposition) {
    if (!Connected())
        return PCSC_S_SUCCESS;
    // The handle and protocol are reset even when the service reports an error.
    transaction_.End();
    const uint32_t rc = Raw->SCardDisconnect(CardHandle, static_cast<uint32_t>(Disposition));
    Protocol = 0;
    CardHandle = -1;
    return rc;
}

uint32_t TPCSCReader::BeginTransaction() {
    if (!Connected())
        return PCSC_E_INVALID_HANDLE;
    return transaction_.Begin(*Raw, CardHandle);
}

uint32_t TPCSCReader::TransmitRaw(const uint8_t* Send, uint32_t SendLength, uint16_t& SW,
                                  uint8_t* Receive, uint32_t& ReceiveLength) {
    SW = 0;
    // ReceiveLength is both in and out: the buffer's capacity on entry and the received length on
    // return.
    if (Protocol != 1 && Protocol != 2)
        return PCSC_E_INVALID_PARAMETER;
    TSCardIORequest pci;
    pci.Protocol = static_cast<uint32_t>(Protocol);
    const uint32_t capacity = ReceiveLength;
    const uint32_t rc =
        Raw->SCardTransmit(CardHandle, &pci, Send, SendLength, nullptr, Receive, &ReceiveLength);
    // A service that claims more than fits must not make us read past the
    // buffer.
    if (ReceiveLength > capacity)
        ReceiveLength = capacity;
    // The status word is the last two bytes, high byte first, so an answer ending 90 00 gives
    // 0x9000; with fewer than two bytes it stays 0.
    if (rc == PCSC_S_SUCCESS && ReceiveLength >= 2)
        SW = static_cast<uint16_t>(Receive[ReceiveLength - 2] << 8 | Receive[ReceiveLength - 1]);
    return rc;
}

uint32_t TPCSCReader::TransmitBytes(const TBytes& APDU, TBytes& Response, uint16_t& SW) {
    Response.clear();
    uint8_t buffer[ResponseCapacity] = {};
    uint32_t length = sizeof(buffer);
    const uint32_t rc =
        TransmitRaw(APDU.data(), static_cast<uint32_t>(APDU.size()), SW, buffer, length);
    // Response drops the two status bytes, so an answer of only 90 00 leaves it empty while SW is
    // set.
    if (rc == PCSC_S_SUCCESS && length > 2)
        Response.assign(buffer, buffer + length - 2);
    return rc;
}

uint32_t TPCSCReader::Transmit(const std::string& HexAPDU, TBytes& Response, uint16_t& SW) {
    return TransmitBytes(HexToBytes(HexAPDU), Response, SW);
}

uint32_t TPCSCReader::ControlRaw(int FunctionNo, const uint8_t* Input, uint32_t InputLength,
                                 uint8_t* Output, uint32_t& OutputLength) {
    // Unlike the other calls, this does not check Connected; OutputLength is in and out, as in
    // TransmitRaw.
    const uint32_t capacity = OutputLength;
    const uint32_t rc =
        Raw->SCardControl(CardHandle, SCardCtlCode(static_cast<uint32_t>(FunctionNo)), Input,
                          InputLength, Output, capacity, &OutputLength);
    if (OutputLength > capacity)
        OutputLength = capacity;
    return rc;
}

uint32_t TPCSCReader::ControlBytes(int FunctionNo, const TBytes& Input, TBytes& Response) {
    Response.clear();
    uint8_t buffer[ResponseCapacity] = {};
    uint32_t length = sizeof(buffer);
    const uint32_t rc =
        ControlRaw(FunctionNo, Input.data(), static_cast<uint32_t>(Input.size()), buffer, length);
    // The whole control response is kept, since a control call has no status bytes to strip.
    if (rc == PCSC_S_SUCCESS)
        Response.assign(buffer, buffer + length);
    return rc;
}

uint32_t TPCSCReader::Control(int FunctionNo, const std::string& HexInput, TBytes& Response) {
    return ControlBytes(FunctionNo, HexToBytes(HexInput), Response);
}

bool TPCSCReader::GetAttribDWord(uint32_t AttrId, uint32_t& Value) {
    Value = 0;
    if (!Connected())
        return false;
    uint8_t bytes[4] = {};
    uint32_t length = sizeof(bytes);
    if (Raw->SCardGetAttrib(CardHandle, AttrId, bytes, &length) != PCSC_S_SUCCESS)
        return false;
    // The value is little-endian, and the buffer starts zeroed, so a shorter answer of 01 02 gives
    // 0x0201.
    Value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool TPCSCReader::GetAttribString(uint32_t AttrId, std::string& Value) {
    Value.clear();
    if (!Connected())
        return false;
    char buffer[256] = {};
    uint32_t length = sizeof(buffer);
    if (Raw->SCardGetAttrib(CardHandle, AttrId, reinterpret_cast<uint8_t*>(buffer), &length) !=
        PCSC_S_SUCCESS)
        return false;
    // The text ends at the first NUL or at the returned length, whichever comes first, and never
    // beyond the 256-byte buffer.
    const size_t end = std::min<size_t>(length, sizeof(buffer));
    size_t i = 0;
    while (i < end && buffer[i] != 0)
        ++i;
    Value.assign(buffer, i);
    return true;
}

bool TPCSCReader::IsCardPresent() {
    TSCardReaderState state;
    state.Reader = Name.c_str();
    // A current state of 0 makes the service answer at once with the present state instead of
    // waiting for a change; the timeout is 1 ms.
    state.CurrentState = 0;
    if (Raw->SCardGetStatusChange(Context, 1, &state, 1) != PCSC_S_SUCCESS)
        return false;
    // A failed query counts as no card, and any state without the empty flag counts as a card.
    return (state.EventState & PCSC_STATE_EMPTY) == 0;
}

// ---------------------------------------------------------------- list

int TPCSCReaderList::IndexOf(const std::string& Name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->Name == Name)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- monitor

TPCSC::TPCSC() : TPCSC(std::make_unique<TPCSCRaw>()) {}

// A null raw interface is replaced with a default one, so Raw is never null.
TPCSC::TPCSC(std::unique_ptr<TPCSCRaw> ARaw)
    : Raw(ARaw ? std::move(ARaw) : std::make_unique<TPCSCRaw>()) {
    ServiceStatus = EstablishContext();
    // Valid reflects only the context made here, while ServiceStatus changes later with each
    // ListReaderNames.
    Valid = ServiceStatus == PCSC_S_SUCCESS;
}

TPCSC::~TPCSC() {
    // Readers go first, so their contexts are released before the monitor's, unless HoldReader
    // still shares one. SCardCancel ends any call blocked on the context before it is released.
    Readers.items_.clear();
    if (Context != 0) {
        Raw->SCardCancel(Context);
        Raw->SCardReleaseContext(Context);
    }
    Raw->Unload();
}

uint32_t TPCSC::EstablishServiceContext(TSCardContext& NewContext) {
    return EstablishWithFallback(*Raw, NewContext);
}

uint32_t TPCSC::EstablishContext() {
    // Without the library no context is made, and Context is left untouched.
    if (!Raw->Load())
        return PCSC_F_INTERNAL_ERROR;
    return EstablishServiceContext(Context);
}

void TPCSC::ListReaderNames(std::vector<std::string>& List) {
    List.clear();
    uint32_t length = 0;
    // This first call passes no buffer and asks only for the length needed.
    const uint32_t rc = Raw->SCardListReaders(Context, nullptr, nullptr, &length);
    // No readers still means the service answered, so it counts as reachable while the list stays
    // empty.
    if (rc == PCSC_S_SUCCESS || rc == PCSC_E_NO_READERS_AVAILABLE)
        ServiceStatus = PCSC_S_SUCCESS;
    if (rc != PCSC_S_SUCCESS) {
        if (IsContextLost(rc)) {
            // The service no longer knows the old handle, but the client
            // library still holds memory for it until it is released; a
            // restart of the service would otherwise leak each time.
            if (Context != 0)
                Raw->SCardReleaseContext(Context);
            Context = 0;
            // The list stays empty this round, and the next call uses the new context.
            ServiceStatus = EstablishServiceContext(Context);
        }
        return;
    }
    // Twice the reported length plus two leaves room for readers that arrive between the two
    // calls; the length returned is then capped to the buffer before parsing.
    std::vector<char> buffer(static_cast<size_t>(length) * 2 + 2, 0);
    uint32_t capacity = static_cast<uint32_t>(buffer.size());
    if (Raw->SCardListReaders(Context, nullptr, buffer.data(), &capacity) != PCSC_S_SUCCESS)
        return;
    const uint32_t used = std::min<uint32_t>(capacity, static_cast<uint32_t>(buffer.size()));
    MultiStringToList(buffer.data(), static_cast<int>(used), &List);
}

bool TPCSC::Refresh(bool UseCallbacks) {
    bool changed = false;
    std::vector<std::string> current;
    ListReaderNames(current);

    auto& items = Readers.items_;
    // Walks backwards so that an erase never shifts an entry not yet visited. An erase drops only
    // the list's share of the reader.
    for (size_t i = items.size(); i-- > 0;) {
        if (std::find(current.begin(), current.end(), items[i]->Name) == current.end()) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
    }

    for (const std::string& name : current) {
        if (Readers.IndexOf(name) >= 0)
            continue;
        items.push_back(std::make_shared<TPCSCReader>(name, Raw.get()));
        TPCSCReader* reader = items.back().get();
        // Instance numbers rise with each new reader and are never reused within one monitor's
        // life.
        reader->Instance = nextInstance_++;
        changed = true;
        reader->Identify();
        if (UseCallbacks) {
            // Identification is repeated only for a reader whose escape command failed, and only
            // when the callback reports success; a false from IdentifyOnceBack skips this reader's
            // remaining callbacks.
            if (!reader->IsDFU && reader->EscapeFailed && OnEnableEscape && OnEnableEscape()) {
                // The callback lets the window process messages; a handler
                // that removed the reader meanwhile leaves nothing to finish.
                if (FindReader(name) != reader || !IdentifyOnceBack(*reader))
                    continue;
            }
            if (reader->IsDFU) {
                // A DFU reader whose product the callback recognises is marked as using the
                // generic driver.
                if (reader->ProductID != 0 && OnCheckGenericDriver &&
                    OnCheckGenericDriver(reader->ProductID))
                    reader->GenericDriver = true;
            } else if (reader->FirmwareMajor == 0 && reader->FirmwareMinor == 0 &&
                       reader->HasReaderKind()) {
                // A reader that reported version 0.0 asks the callback for the revision by product
                // ID and serial; on failure it stays at 0.0.
                int major = 0;
                int minor = 0;
                if (reader->ProductID != 0 && OnGetDeviceRevision &&
                    OnGetDeviceRevision(reader->ProductID, reader->SerialNumber, major, minor)) {
                    reader->FirmwareMajor = major;
                    reader->FirmwareMinor = minor;
                }
            }
            // Without a serial number only the place on the USB tells two
            // readers of one model apart.
            if (!reader->IsDFU && reader->SerialNumber.empty() && reader->ProductID != 0 &&
                OnGetDeviceLocation)
                OnGetDeviceLocation(reader->VendorID, reader->ProductID, reader->SerialNumber,
                                    reader->UsbLocation);
        }
    }
    // True whenever a reader left or arrived, whatever the callbacks did.
    return changed;
}

bool TPCSC::IdentifyOnceBack(TPCSCReader& Reader) {
    // Retries Identify every 100 ms with a fresh context each time, pumping messages between
    // tries.
    constexpr uint32_t SliceMs = 100;
    const std::string name = Reader.Name;
    const auto start = std::chrono::steady_clock::now();
    while (!Reader.Identify()) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        // Running out of time still returns true, and only a reader gone from the list gives
        // false. Time counts from the first try, so slow Identify calls use it up too.
        if (waited >= ReaderReturnMs)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(SliceMs));
        platform::PumpNativeMessages();
        // What the window did meanwhile may have removed the reader.
        if (FindReader(name) != &Reader)
            return false;
        // A service that was restarted forgot the reader's own context, and
        // one that stopped while no reader was left takes none until it is
        // back: a fresh one for each try.
        if (Reader.Context != 0)
            Reader.Raw->SCardReleaseContext(Reader.Context);
        EstablishWithFallback(*Reader.Raw, Reader.Context);
    }
    return true;
}

TPCSCReader* TPCSC::FindReader(const std::string& Name) const {
    const int index = Readers.IndexOf(Name);
    // This plain pointer is usable only while the list or a HoldReader share keeps the reader
    // alive.
    return index >= 0 ? Readers.Objects(index) : nullptr;
}

std::shared_ptr<TPCSCReader> TPCSC::HoldReader(const std::string& Name) const {
    const int index = Readers.IndexOf(Name);
    return index >= 0 ? Readers.items_[static_cast<size_t>(index)] : nullptr;
}

void TPCSC::RemoveReader(TPCSCReader* Reader) {
    if (!Reader)
        return;
    auto& items = Readers.items_;
    // Removes only the first entry with this address; an unknown pointer leaves the list
    // unchanged.
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->get() == Reader) {
            items.erase(it);
            return;
        }
    }
}

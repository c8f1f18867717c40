/*
 * Binds the smart card service at run time and converts between the platform's types and the
 * program's fixed 32-bit codes and pointer-width handles. Load fills a local table from the
 * library, or from a preset table, and copies it into fn_ only when the ten required entry points
 * are present. Every wrapper checks loaded_ and its own entry point before calling, so an unloaded
 * or partial binding answers 0x80100022. Load must come before any wrapper does work, and Unload
 * empties the table again.
 */
#include "pcsc/FW_PCSCApi.h"
#include "pcsc/FW_SimplePCSCRaw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/FW_TestSeams.h"

namespace {

#ifdef _WIN32
const char* const DefaultLibrary = "winscard.dll";
// Windows exports the 8-bit text variants under an "A" suffix, so only the functions that take
// text get it.
#define FW_PCSC_A(name) name "A"
#else
const char* const DefaultLibrary = "libpcsclite.so.1";
// pcsc-lite speaks 8-bit text only and exports the names without the suffix.
#define FW_PCSC_A(name) name
#endif

// Slot takes whatever the library lookup returns for Name; HasRequired later decides whether the
// result is usable.
template <typename F> void Bind(const platform::TDynamicLibrary& Lib, const char* Name, F& Slot) {
    Slot = Lib.Function<F>(Name);
}

// Binds twenty-one names, including ones the program can do without, so optional wrappers such as
// transactions work wherever the library has them.
void BindAll(const platform::TDynamicLibrary& Lib, TPCSCEntryPoints& Fn) {
    Bind(Lib, "SCardBeginTransaction", Fn.BeginTransaction);
    Bind(Lib, "SCardCancel", Fn.Cancel);
    Bind(Lib, FW_PCSC_A("SCardConnect"), Fn.Connect);
    Bind(Lib, "SCardControl", Fn.Control);
    Bind(Lib, "SCardDisconnect", Fn.Disconnect);
    Bind(Lib, "SCardEndTransaction", Fn.EndTransaction);
    Bind(Lib, "SCardEstablishContext", Fn.EstablishContext);
    Bind(Lib, "SCardFreeMemory", Fn.FreeMemory);
    Bind(Lib, "SCardGetAttrib", Fn.GetAttrib);
    Bind(Lib, FW_PCSC_A("SCardGetProviderId"), Fn.GetProviderId);
    Bind(Lib, FW_PCSC_A("SCardGetStatusChange"), Fn.GetStatusChange);
    Bind(Lib, FW_PCSC_A("SCardListReaders"), Fn.ListReaders);
    Bind(Lib, FW_PCSC_A("SCardListCards"), Fn.ListCards);
    Bind(Lib, FW_PCSC_A("SCardListInterfaces"), Fn.ListInterfaces);
    Bind(Lib, FW_PCSC_A("SCardListReaderGroups"), Fn.ListReaderGroups);
    Bind(Lib, FW_PCSC_A("SCardLocateCards"), Fn.LocateCards);
    Bind(Lib, "SCardReconnect", Fn.Reconnect);
    Bind(Lib, "SCardReleaseContext", Fn.ReleaseContext);
    Bind(Lib, "SCardTransmit", Fn.Transmit);
    Bind(Lib, "SCardSetAttrib", Fn.SetAttrib);
    Bind(Lib, FW_PCSC_A("SCardStatus"), Fn.Status);
}

// Exactly these ten must be present. Cancel, FreeMemory, GetStatusChange, the transaction pair and
// the other listing calls may be missing, and their wrappers then answer 0x80100022.
bool HasRequired(const TPCSCEntryPoints& Fn) {
    return Fn.Connect && Fn.Control && Fn.Disconnect && Fn.EstablishContext && Fn.GetAttrib &&
           Fn.ListReaders && Fn.Reconnect && Fn.ReleaseContext && Fn.Transmit && Fn.Status;
}

// pcsc-lite's LONG is 64 bits wide but its codes are the same 32-bit values.
uint32_t Code(LONG Status) {
    // The cast keeps the low 32 bits, which hold the whole code on both platforms.
    return static_cast<uint32_t>(Status);
}

// Callers compare the protocol against the single PCSC_PROTOCOL_RAW constant.
uint32_t ActiveProtocol(DWORD Protocol) {
#ifndef _WIN32
    // pcsc-lite numbers the raw protocol differently from Windows, so it is mapped to the Windows
    // number; every other value passes through.
    if (Protocol == SCARD_PROTOCOL_RAW)
        return PCSC_PROTOCOL_RAW;
#endif
    return static_cast<uint32_t>(Protocol);
}

} // namespace

std::string PCSCLibraryName() {
    // An empty seam value falls back to the platform's default library.
    std::string name = TestSeam("FWUPDATE_PCSC_LIBRARY");
    return name.empty() ? std::string(DefaultLibrary) : name;
}

uint32_t PlatformControlCode(uint32_t ControlCode) {
#ifdef _WIN32
    return ControlCode;
#else
    // Only the vendor escape is renumbered. Callers therefore build every code with SCardCtlCode
    // on every platform.
    return ControlCode == SCardCtlCode(3500) ? static_cast<uint32_t>(SCARD_CTL_CODE(1))
                                             : ControlCode;
#endif
}

// Every constructor allocates fn_, so EntryPoints() can always dereference it; the table stays all
// nullptr until Load.
TPCSCRaw::TPCSCRaw() : fn_(std::make_unique<TPCSCEntryPoints>()) {}

TPCSCRaw::TPCSCRaw(std::string LibraryFile)
    : libraryFile_(std::move(LibraryFile)), fn_(std::make_unique<TPCSCEntryPoints>()) {}

// The preset is kept apart from fn_. Unload clears fn_, and a later Load copies the preset back
// in.
TPCSCRaw::TPCSCRaw(const TPCSCEntryPoints& Table)
    : preset_(std::make_unique<TPCSCEntryPoints>(Table)),
      fn_(std::make_unique<TPCSCEntryPoints>()) {}

TPCSCRaw::~TPCSCRaw() {
    if (loaded_)
        Unload();
}

bool TPCSCRaw::Load() {
    // A second Load first unloads, so it rebinds from scratch.
    if (loaded_)
        Unload();
    TPCSCEntryPoints found;
    if (preset_) {
        found = *preset_;
    } else {
        // An explicit library file given to the constructor takes precedence over
        // PCSCLibraryName().
        if (!lib_.Open(libraryFile_.empty() ? PCSCLibraryName() : libraryFile_))
            return false;
        BindAll(lib_, found);
    }
    // On an incomplete table, fn_ keeps its empty entries and loaded_ stays false. No partial
    // binding is ever visible to the wrappers.
    if (!HasRequired(found)) {
        lib_.Close();
        return false;
    }
    *fn_ = found;
    loaded_ = true;
    return true;
}

bool TPCSCRaw::Unload() {
    if (!loaded_)
        return false;
    // loaded_ is cleared before the table is reset, so the wrappers refuse before any entry point
    // becomes nullptr.
    loaded_ = false;
    *fn_ = TPCSCEntryPoints();
    lib_.Close();
    return true;
}

uint32_t TPCSCRaw::SCardEstablishContext(uint32_t Scope, const void* Reserved1,
                                         const void* Reserved2, TSCardContext* Context) {
    if (!loaded_ || !fn_->EstablishContext)
        return PCSC_E_UNSUPPORTED;
    // The context starts at 0, and it is handed out even when the call fails.
    SCARDCONTEXT context = 0;
    const uint32_t rc = Code(fn_->EstablishContext(Scope, Reserved1, Reserved2, &context));
    if (Context)
        *Context = static_cast<TSCardContext>(context);
    return rc;
}

uint32_t TPCSCRaw::SCardReleaseContext(TSCardContext Context) {
    if (!loaded_ || !fn_->ReleaseContext)
        return PCSC_E_UNSUPPORTED;
    return Code(fn_->ReleaseContext(static_cast<SCARDCONTEXT>(Context)));
}

uint32_t TPCSCRaw::SCardCancel(TSCardContext Context) {
    if (!loaded_ || !fn_->Cancel)
        return PCSC_E_UNSUPPORTED;
    return Code(fn_->Cancel(static_cast<SCARDCONTEXT>(Context)));
}

uint32_t TPCSCRaw::SCardListReaders(TSCardContext Context, const char* Groups, char* Readers,
                                    uint32_t* Length) {
    if (!loaded_ || !fn_->ListReaders)
        return PCSC_E_UNSUPPORTED;
    // The length goes through the platform's DWORD, which is 64 bits wide on 64-bit Linux. A null
    // Length is passed on as null.
    DWORD length = Length ? *Length : 0;
    const uint32_t rc = Code(fn_->ListReaders(static_cast<SCARDCONTEXT>(Context), Groups, Readers,
                                              Length ? &length : nullptr));
    if (Length)
        *Length = static_cast<uint32_t>(length);
    return rc;
}

uint32_t TPCSCRaw::SCardGetStatusChange(TSCardContext Context, uint32_t Timeout,
                                        TSCardReaderState* States, uint32_t Count) {
    if (!loaded_ || !fn_->GetStatusChange)
        return PCSC_E_UNSUPPORTED;
    // A parallel array in the platform's layout. Only the reader name, the user data and the
    // current state go in, and only the event state and the ATR are copied back.
    std::vector<TPlatformReaderState> states(Count);
    for (uint32_t i = 0; i < Count; ++i) {
        std::memset(&states[i], 0, sizeof(states[i]));
        states[i].szReader = States[i].Reader;
        states[i].pvUserData = States[i].UserData;
        states[i].dwCurrentState = States[i].CurrentState;
    }
    const uint32_t rc = Code(fn_->GetStatusChange(static_cast<SCARDCONTEXT>(Context), Timeout,
                                                  Count ? states.data() : nullptr, Count));
    for (uint32_t i = 0; i < Count; ++i) {
        States[i].EventState = static_cast<uint32_t>(states[i].dwEventState);
        // The ATR length is clamped to the program's 36-byte array. The copy is also limited by
        // the platform's array, so neither side is overrun.
        const size_t atr = std::min<size_t>(states[i].cbAtr, sizeof(States[i].Atr));
        States[i].AtrLength = static_cast<uint32_t>(atr);
        std::memcpy(States[i].Atr, states[i].rgbAtr, std::min(atr, sizeof(states[i].rgbAtr)));
    }
    return rc;
}

uint32_t TPCSCRaw::SCardConnect(TSCardContext Context, const char* Reader, uint32_t ShareMode,
                                uint32_t PreferredProtocols, TSCardHandle* Card,
                                uint32_t* ActiveProtocol) {
    if (!loaded_ || !fn_->Connect)
        return PCSC_E_UNSUPPORTED;
    // The handle and protocol start at 0 and are written out even after a failure. The protocol is
    // mapped by ActiveProtocol.
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const uint32_t rc = Code(fn_->Connect(static_cast<SCARDCONTEXT>(Context), Reader, ShareMode,
                                          PreferredProtocols, &card, &protocol));
    if (Card)
        *Card = static_cast<TSCardHandle>(card);
    if (ActiveProtocol)
        *ActiveProtocol = ::ActiveProtocol(protocol);
    return rc;
}

uint32_t TPCSCRaw::SCardDisconnect(TSCardHandle Card, uint32_t Disposition) {
    if (!loaded_ || !fn_->Disconnect)
        return PCSC_E_UNSUPPORTED;
    return Code(fn_->Disconnect(static_cast<SCARDHANDLE>(Card), Disposition));
}

uint32_t TPCSCRaw::SCardTransmit(TSCardHandle Card, const TSCardIORequest* SendPci,
                                 const uint8_t* Send, uint32_t SendLength, TSCardIORequest* RecvPci,
                                 uint8_t* Receive, uint32_t* ReceiveLength) {
    if (!loaded_ || !fn_->Transmit)
        return PCSC_E_UNSUPPORTED;
    // The service checks the header's length against its own structure, which
    // is 16 bytes on 64-bit Linux.
    SCARD_IO_REQUEST send{};
    // The caller's PciLength is ignored; the header is rebuilt at the platform's own size.
    send.dwProtocol = SendPci ? SendPci->Protocol : 0;
    send.cbPciLength = sizeof(SCARD_IO_REQUEST);
    SCARD_IO_REQUEST recv{};
    recv.cbPciLength = sizeof(SCARD_IO_REQUEST);
    // A length is always passed, 0 when the caller gives none.
    DWORD length = ReceiveLength ? *ReceiveLength : 0;
    const uint32_t rc =
        Code(fn_->Transmit(static_cast<SCARDHANDLE>(Card), SendPci ? &send : nullptr, Send,
                           SendLength, RecvPci ? &recv : nullptr, Receive, &length));
    // The returned header length is the platform's, for example 16 on 64-bit Linux rather than the
    // default 8.
    if (RecvPci) {
        RecvPci->Protocol = static_cast<uint32_t>(recv.dwProtocol);
        RecvPci->PciLength = static_cast<uint32_t>(recv.cbPciLength);
    }
    if (ReceiveLength)
        *ReceiveLength = static_cast<uint32_t>(length);
    return rc;
}

uint32_t TPCSCRaw::SCardControl(TSCardHandle Card, uint32_t ControlCode, const void* Input,
                                uint32_t InputLength, void* Output, uint32_t OutputSize,
                                uint32_t* BytesReturned) {
    if (!loaded_ || !fn_->Control)
        return PCSC_E_UNSUPPORTED;
    // Starts at 0, so a library that writes nothing reports zero bytes.
    DWORD returned = 0;
    const uint32_t rc =
        Code(fn_->Control(static_cast<SCARDHANDLE>(Card), PlatformControlCode(ControlCode), Input,
                          InputLength, Output, OutputSize, &returned));
    if (BytesReturned)
        *BytesReturned = static_cast<uint32_t>(returned);
    return rc;
}

uint32_t TPCSCRaw::SCardGetAttrib(TSCardHandle Card, uint32_t AttrId, uint8_t* Attr,
                                  uint32_t* Length) {
    if (!loaded_ || !fn_->GetAttrib)
        return PCSC_E_UNSUPPORTED;
    DWORD length = Length ? *Length : 0;
    const uint32_t rc = Code(
        fn_->GetAttrib(static_cast<SCARDHANDLE>(Card), AttrId, Attr, Length ? &length : nullptr));
    if (Length)
        *Length = static_cast<uint32_t>(length);
    return rc;
}

// Transactions are optional entry points, so a library without them gets 0x80100022 here.
uint32_t TPCSCRaw::SCardBeginTransaction(TSCardHandle Card) {
    if (!loaded_ || !fn_->BeginTransaction)
        return PCSC_E_UNSUPPORTED;
    return Code(fn_->BeginTransaction(static_cast<SCARDHANDLE>(Card)));
}

uint32_t TPCSCRaw::SCardEndTransaction(TSCardHandle Card, uint32_t Disposition) {
    if (!loaded_ || !fn_->EndTransaction)
        return PCSC_E_UNSUPPORTED;
    return Code(fn_->EndTransaction(static_cast<SCARDHANDLE>(Card), Disposition));
}

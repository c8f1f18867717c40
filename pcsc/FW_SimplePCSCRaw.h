#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "support/FW_Bytes.h"

// Handles as the service hands them out. They are kept at the platform's
// pointer width: Windows x64 hands out 64-bit values, and a cut-down handle
// would name another context or none.
using TSCardContext = std::intptr_t;
using TSCardHandle = std::intptr_t;

// The program's view of the service's status codes and constants; the binding
// converts the platform's wider types to these at its edge.
constexpr uint32_t PCSC_S_SUCCESS = 0;
constexpr uint32_t PCSC_F_INTERNAL_ERROR = 0x80100001; // the monitor without a binding
constexpr uint32_t PCSC_E_INVALID_HANDLE = 0x80100003;
constexpr uint32_t PCSC_E_INVALID_PARAMETER = 0x80100004;
constexpr uint32_t PCSC_E_COMM_ERROR = 0x80100013;
constexpr uint32_t PCSC_E_NOT_TRANSACTED = 0x80100016;
constexpr uint32_t PCSC_E_NO_SERVICE = 0x8010001D;
constexpr uint32_t PCSC_E_SERVICE_STOPPED = 0x8010001E;
constexpr uint32_t PCSC_E_NO_READERS_AVAILABLE = 0x8010002E;
constexpr uint32_t PCSC_E_UNSUPPORTED = 0x80100022; // answered by a wrapper with nothing bound

constexpr uint32_t PCSC_SCOPE_USER = 0;
constexpr uint32_t PCSC_SCOPE_SYSTEM = 2;
constexpr uint32_t PCSC_PROTOCOL_T0 = 1;
constexpr uint32_t PCSC_PROTOCOL_T1 = 2;
constexpr uint32_t PCSC_PROTOCOL_RAW = 0x00010000; // as Windows numbers it
constexpr uint32_t PCSC_STATE_EMPTY = 0x10;

// The I/O request header of a transmit: the protocol and the header length.
struct TSCardIORequest {
    uint32_t Protocol = 0;
    uint32_t PciLength = 8;
};

struct TSCardReaderState {
    const char* Reader = nullptr;
    void* UserData = nullptr;
    uint32_t CurrentState = 0;
    uint32_t EventState = 0;
    uint32_t AtrLength = 0;
    uint8_t Atr[36] = {};
};

struct TPCSCEntryPoints; // FW_PCSCApi.h

// The library the binding loads: FWUPDATE_PCSC_LIBRARY when set in a build
// with test seams (support/FW_TestSeams.h), else the platform's own
// ("winscard.dll", "libpcsclite.so.1").
std::string PCSCLibraryName();

// The code a control request reaches the driver with. Windows takes every
// code as it is; pcsc-lite's CCID driver knows the vendor escape only as its
// own SCARD_CTL_CODE(1).
uint32_t PlatformControlCode(uint32_t ControlCode);

// The service bound at run time, so that the program starts without it. Every
// wrapper answers 0x80100022 and calls nothing while the binding is not
// complete.
class TPCSCRaw {
public:
    // Binds PCSCLibraryName() at Load.
    TPCSCRaw();
    // Binds the named library file at Load.
    explicit TPCSCRaw(std::string LibraryFile);
    // Binds the given entry points at Load instead of a library; for emulation
    // and tests.
    explicit TPCSCRaw(const TPCSCEntryPoints& Table);
    ~TPCSCRaw();
    TPCSCRaw(const TPCSCRaw&) = delete;
    TPCSCRaw& operator=(const TPCSCRaw&) = delete;

    // False, with nothing bound, when the library cannot be loaded or lacks
    // one of the ten entry points the program cannot do without.
    bool Load();
    // False when not loaded.
    bool Unload();
    bool Loaded() const { return loaded_; }
    // The bound entry points; all nullptr while not loaded.
    const TPCSCEntryPoints& EntryPoints() const { return *fn_; }

    uint32_t SCardEstablishContext(uint32_t Scope, const void* Reserved1, const void* Reserved2,
                                   TSCardContext* Context);
    uint32_t SCardReleaseContext(TSCardContext Context);
    uint32_t SCardCancel(TSCardContext Context);
    // Length in characters, in and out.
    uint32_t SCardListReaders(TSCardContext Context, const char* Groups, char* Readers,
                              uint32_t* Length);
    uint32_t SCardGetStatusChange(TSCardContext Context, uint32_t Timeout,
                                  TSCardReaderState* States, uint32_t Count);
    uint32_t SCardConnect(TSCardContext Context, const char* Reader, uint32_t ShareMode,
                          uint32_t PreferredProtocols, TSCardHandle* Card,
                          uint32_t* ActiveProtocol);
    uint32_t SCardDisconnect(TSCardHandle Card, uint32_t Disposition);
    uint32_t SCardTransmit(TSCardHandle Card, const TSCardIORequest* SendPci, const uint8_t* Send,
                           uint32_t SendLength, TSCardIORequest* RecvPci, uint8_t* Receive,
                           uint32_t* ReceiveLength);
    uint32_t SCardControl(TSCardHandle Card, uint32_t ControlCode, const void* Input,
                          uint32_t InputLength, void* Output, uint32_t OutputSize,
                          uint32_t* BytesReturned);
    uint32_t SCardGetAttrib(TSCardHandle Card, uint32_t AttrId, uint8_t* Attr, uint32_t* Length);
    // 0x80100022 also when the library has no transactions.
    uint32_t SCardBeginTransaction(TSCardHandle Card);
    uint32_t SCardEndTransaction(TSCardHandle Card, uint32_t Disposition);

private:
    std::string libraryFile_;
    std::unique_ptr<TPCSCEntryPoints> preset_;
    std::unique_ptr<TPCSCEntryPoints> fn_;
    platform::TDynamicLibrary lib_;
    bool loaded_ = false;
};

// Windows' device I/O control code layout.
uint32_t CtlCode(uint32_t DeviceType, uint32_t Function, uint32_t Access, uint32_t Method);
// A smart card driver's control code; 3500 is the CCID vendor escape.
uint32_t SCardCtlCode(uint32_t Function);

// The bytes as they are, as a text.
std::string BytesToString(const TBytes& Bytes);
TBytes ConcatBytes(const TBytes& A, const TBytes& B);
TBytes CopyBytes(const TBytes& Source, int Start, int Count);
TBytes FillBytes(int Count, uint8_t Value);
// A PC/SC multi-string (names each ended by a 0, the whole by two 0s) into a
// list; false, with the list empty, when the buffer is not properly ended.
bool MultiStringToList(const char* Buffer, int Length, std::vector<std::string>* List);

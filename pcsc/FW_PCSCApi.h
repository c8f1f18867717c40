#pragma once
// The smart card service's own C interface, with the platform's real types:
// on 64-bit Linux pcsc-lite's DWORD, LONG and handles are 8 bytes wide, on
// Windows DWORD and LONG are 4. Only the binding and the fakes that stand in
// for the service include this; the rest of the program sees the portable
// types of FW_SimplePCSCRaw.h.

#ifdef _WIN32
#include <windows.h>
#include <winscard.h>
// The A/W macros would rename our own members and methods in some files and
// not in others.
#undef SCardConnect
#undef SCardListReaders
#undef SCardGetStatusChange
#undef SCardStatus
#undef SCardListCards
#undef SCardListInterfaces
#undef SCardListReaderGroups
#undef SCardLocateCards
#undef SCardGetProviderId
#define FW_PCSC_CALL WINAPI
using TPlatformReaderState = SCARD_READERSTATEA;
#else
#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#define FW_PCSC_CALL
using TPlatformReaderState = SCARD_READERSTATE;
#endif

// The service's entry points, one pointer each; nullptr when the library
// lacks it. Those the program never calls are kept untyped.
struct TPCSCEntryPoints {
    using TEstablishContext = LONG(FW_PCSC_CALL*)(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT);
    using TContextOnly = LONG(FW_PCSC_CALL*)(SCARDCONTEXT);
    using TListReaders = LONG(FW_PCSC_CALL*)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
    using TGetStatusChange = LONG(FW_PCSC_CALL*)(SCARDCONTEXT, DWORD, TPlatformReaderState*, DWORD);
    using TConnect = LONG(FW_PCSC_CALL*)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE,
                                         LPDWORD);
    using TReconnect = LONG(FW_PCSC_CALL*)(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD);
    using TDisconnect = LONG(FW_PCSC_CALL*)(SCARDHANDLE, DWORD);
    using TTransmit = LONG(FW_PCSC_CALL*)(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD,
                                          SCARD_IO_REQUEST*, LPBYTE, LPDWORD);
    using TControl = LONG(FW_PCSC_CALL*)(SCARDHANDLE, DWORD, LPCVOID, DWORD, LPVOID, DWORD,
                                         LPDWORD);
    using TGetAttrib = LONG(FW_PCSC_CALL*)(SCARDHANDLE, DWORD, LPBYTE, LPDWORD);
    using TStatus = LONG(FW_PCSC_CALL*)(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE,
                                        LPDWORD);
    using TBeginTransaction = LONG(FW_PCSC_CALL*)(SCARDHANDLE);
    using TEndTransaction = LONG(FW_PCSC_CALL*)(SCARDHANDLE, DWORD);

    TEstablishContext EstablishContext = nullptr;
    TContextOnly ReleaseContext = nullptr;
    TContextOnly Cancel = nullptr;
    TListReaders ListReaders = nullptr;
    TGetStatusChange GetStatusChange = nullptr;
    TConnect Connect = nullptr;
    TReconnect Reconnect = nullptr;
    TDisconnect Disconnect = nullptr;
    TTransmit Transmit = nullptr;
    TControl Control = nullptr;
    TGetAttrib GetAttrib = nullptr;
    TStatus Status = nullptr;
    // Optional: a service without them is used without transactions.
    TBeginTransaction BeginTransaction = nullptr;
    TEndTransaction EndTransaction = nullptr;

    void* FreeMemory = nullptr;
    void* GetProviderId = nullptr;
    void* ListCards = nullptr;
    void* ListInterfaces = nullptr;
    void* ListReaderGroups = nullptr;
    void* LocateCards = nullptr;
    void* SetAttrib = nullptr;
};

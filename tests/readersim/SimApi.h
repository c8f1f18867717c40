#pragma once
// The simulator as a program sees it: the library loaded at run time by its
// file name and its PC/SC functions bound by name, with a few helpers that
// keep the tests short.

#ifdef _WIN32
#include <windows.h>
#include <winscard.h>
#define SIM_A(name) name##A
using TReaderState = SCARD_READERSTATEA;
#else
#include <PCSC/winscard.h>
#define SIM_A(name) name
using TReaderState = SCARD_READERSTATE;
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "SimScenario.h"
#include "platform/DynamicLibrary.h"
#include "tests/common/TempDir.h"

class TSimApi {
public:
    using TBytes = readersim::TBytes;

    // Loads the library; Ok() tells whether every function was found.
    explicit TSimApi(const std::string& path);
    bool Ok() const { return ok_; }

    // Writes the scenario, points the simulator at it and at a fresh trace
    // file, and reloads: time starts now. The result is ReaderSimReload's.
    long Load(const std::string& scenarioJson);
    // Reloads with the environment as it is.
    long Reload() { return reload_(); }
    std::string LastError();
    // The trace's lines, each split at its tabs.
    std::vector<std::vector<std::string>> Trace() const;
    const TTempDir& Dir() const { return dir_; }

    uint32_t Establish(SCARDCONTEXT& context);
    uint32_t Release(SCARDCONTEXT context);
    // The listed names; the status of the listing.
    uint32_t List(SCARDCONTEXT context, std::vector<std::string>& names);
    uint32_t Connect(SCARDCONTEXT context, const std::string& reader, DWORD share,
                     SCARDHANDLE& card, DWORD& protocol);
    uint32_t Disconnect(SCARDHANDLE card, DWORD disposition = SCARD_LEAVE_CARD);
    uint32_t Control(SCARDHANDLE card, uint32_t code, const std::string& hex, TBytes& out);
    uint32_t Transmit(SCARDHANDLE card, DWORD protocol, const std::string& hex, TBytes& out);
    uint32_t Attrib(SCARDHANDLE card, uint32_t id, TBytes& out);
    uint32_t StatusChange(SCARDCONTEXT context, DWORD timeout, TReaderState* states, DWORD n);
    uint32_t Cancel(SCARDCONTEXT context);

    decltype(&SCardEstablishContext) EstablishContext = nullptr;
    decltype(&SCardReleaseContext) ReleaseContext = nullptr;
    decltype(&SIM_A(SCardListReaders)) ListReaders = nullptr;
    decltype(&SIM_A(SCardGetStatusChange)) GetStatusChange = nullptr;
    decltype(&SIM_A(SCardConnect)) ConnectFn = nullptr;
    decltype(&SCardDisconnect) DisconnectFn = nullptr;
    decltype(&SCardTransmit) TransmitFn = nullptr;
    decltype(&SCardControl) ControlFn = nullptr;
    decltype(&SCardGetAttrib) GetAttrib = nullptr;
    decltype(&SCardCancel) CancelFn = nullptr;
    decltype(&SCardFreeMemory) FreeMemory = nullptr;
    decltype(&SIM_A(SCardStatus)) Status = nullptr;
    decltype(&SCardReconnect) Reconnect = nullptr;

private:
    platform::TDynamicLibrary library_;
    long (*reload_)() = nullptr;
    const char* (*lastError_)() = nullptr;
    bool ok_ = false;
    TTempDir dir_;
};

std::string Hex(const readersim::TBytes& bytes);

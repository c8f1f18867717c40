#pragma once
// The fake service as the monitor's tests script it: each reader answers
// only what its test scripted, whatever the order, and any other request
// fails the test with the request's bytes and the scripted ones.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "FakeService.h"

// The vendor escape as it reaches the driver here, and the code with which the
// service refuses a dead context.
#ifdef _WIN32
constexpr uint32_t FakeEscapeCode = 0x003136B0;
constexpr uint32_t FakeInvalidHandle = 6;
#else
constexpr uint32_t FakeEscapeCode = 0x42000001;
constexpr uint32_t FakeInvalidHandle = 0x80100003;
#endif

// The driver's device descriptor request: 00 00 01 00 and fourteen 00.
extern const char* const DescriptorRequest;

// "control CODE8 HEX" as Exchanges() lists a vendor escape.
std::string EscapeExchange(const std::string& HexInput);

struct TFakeReader {
    std::string Name;
    uint32_t ConnectStatus = 0;
    DWORD ActiveProtocol = SCARD_PROTOCOL_T1; // for shared and exclusive connections
    bool CardPresent = true;
    std::map<uint32_t, TFakeAnswer> Attributes;
    std::map<std::string, TFakeAnswer> Controls; // by "CODE8 HEX-INPUT"
    std::map<std::string, TFakeAnswer> APDUs;    // by "HEX"

    TFakeReader& OnEscape(const std::string& HexInput, TFakeAnswer A);
    TFakeReader& OnControl(uint32_t Code, const std::string& HexInput, TFakeAnswer A);
    TFakeReader& OnAttribute(uint32_t Id, TFakeAnswer A);
    TFakeReader& OnAPDU(const std::string& HexAPDU, TFakeAnswer A);
};

class TFakePCSC : public TFakeService {
public:
    TFakePCSC();

    TFakeReader& AddReader(const std::string& Name);
    void RemoveReader(const std::string& Name);
    TFakeReader& Reader(const std::string& Name);

    // The exchanges with one reader, in order: "control CODE8 HEX",
    // "transmit HEX", "attrib ID8", "connect SHARE PROTOCOLS",
    // "disconnect DISPOSITION".
    std::vector<std::string> Exchanges(const std::string& ReaderName) const;
    void ClearExchanges() { exchanges_.clear(); }

    std::deque<uint32_t> EstablishFailures; // the next establishes fail with these
    std::deque<uint32_t> ListFailures;      // the next first-listing calls fail with these
    std::vector<uint32_t> EstablishScopes;  // scope of every establish call
    std::vector<std::string> ContextCalls;  // "cancel CTX", "release CTX"
    int ListCalls = 0;
    // Above 32 bits, so that a handle cut down anywhere is caught.
    TFakeHandles<SCARDCONTEXT, bool> OpenContexts{0x7A00000000001000ULL};
    TFakeHandles<SCARDHANDLE, std::string> OpenCards{0x7B00000000002000ULL}; // reader names
    SCARD_IO_REQUEST LastSendPci{};

    void Fail(const std::string& Message) override;
    LONG Establish(DWORD Scope, LPSCARDCONTEXT Context) override;
    LONG Release(SCARDCONTEXT Context) override;
    LONG Cancel(SCARDCONTEXT Context) override;
    LONG List(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length) override;
    LONG StatusChange(SCARDCONTEXT Context, DWORD Timeout, TPlatformReaderState* States,
                      DWORD Count) override;
    LONG Connect(SCARDCONTEXT Context, LPCSTR Reader, DWORD Share, DWORD Protocols,
                 LPSCARDHANDLE Card, LPDWORD Active) override;
    LONG Disconnect(SCARDHANDLE Card, DWORD Disposition) override;
    LONG Transmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send, DWORD SendLength,
                  LPBYTE Receive, LPDWORD ReceiveLength) override;
    LONG Control(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength, LPVOID Output,
                 DWORD OutputSize, LPDWORD Returned) override;
    LONG GetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length) override;

private:
    TFakeReader* FindReader(const std::string& Name);
    TFakeReader* CardReader(SCARDHANDLE Card);
    void Note(const std::string& Reader, const std::string& Text);

    std::list<TFakeReader> readers_; // references stay valid as readers come and go
    std::vector<std::pair<std::string, std::string>> exchanges_;
};

#pragma once
// A scripted stand-in for the smart card service: the binding's entry points
// point at it, each reader answers only what its test scripted, and any other
// request fails the test with the request's bytes and the scripted ones.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pcsc/FW_PCSCApi.h"
#include "pcsc/FW_SimplePCSC.h"

// The vendor escape as it reaches the driver here, and the code with which the
// service refuses a dead context.
#ifdef _WIN32
constexpr uint32_t FakeEscapeCode = 0x003136B0;
constexpr uint32_t FakeInvalidHandle = 6;
#else
constexpr uint32_t FakeEscapeCode = 0x42000001;
constexpr uint32_t FakeInvalidHandle = 0x80100003;
#endif
constexpr uint32_t FakeNoReaders = 0x8010002E;
constexpr uint32_t FakeRefused = 0x80100016; // what an unscripted request gets

struct TFakeAnswer {
    uint32_t Status = 0;
    TBytes Data;
};

TFakeAnswer Answer(const std::string& Hex);
TFakeAnswer Failure(uint32_t Status);
TFakeAnswer TextAnswer(const std::string& Text); // with its terminating 0
TFakeAnswer DWordAnswer(uint32_t Value);         // 4 bytes, low byte first

// The driver's device descriptor request: 00 00 01 00 and fourteen 00.
extern const char* const DescriptorRequest;

// "control CODE8 HEX" as Exchanges() lists a vendor escape.
std::string EscapeExchange(const std::string& HexInput);

// "AB CD" for the bytes AB CD.
std::string Hex(const TBytes& Bytes);
std::string Hex(const uint8_t* Bytes, size_t Count);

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

class TFakePCSC {
public:
    // Becomes the service the fake entry points talk to; one at a time.
    TFakePCSC();
    ~TFakePCSC();
    TFakePCSC(const TFakePCSC&) = delete;
    TFakePCSC& operator=(const TFakePCSC&) = delete;

    // Every entry point of the service, bound to the fake.
    static TPCSCEntryPoints Table();
    static std::unique_ptr<TPCSCRaw> MakeRaw() { return std::make_unique<TPCSCRaw>(Table()); }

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
    std::set<SCARDCONTEXT> OpenContexts;
    std::map<SCARDHANDLE, std::string> OpenCards;
    SCARD_IO_REQUEST LastSendPci{};

    // The entry points' behaviour; public so that the trampolines reach it.
    LONG Establish(DWORD Scope, LPSCARDCONTEXT Context);
    LONG Release(SCARDCONTEXT Context);
    LONG Cancel(SCARDCONTEXT Context);
    LONG List(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length);
    LONG StatusChange(SCARDCONTEXT Context, DWORD Timeout, TPlatformReaderState* States,
                      DWORD Count);
    LONG Connect(SCARDCONTEXT Context, LPCSTR Reader, DWORD Share, DWORD Protocols,
                 LPSCARDHANDLE Card, LPDWORD Active);
    LONG Disconnect(SCARDHANDLE Card, DWORD Disposition);
    LONG Transmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send, DWORD SendLength,
                  LPBYTE Receive, LPDWORD ReceiveLength);
    LONG Control(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength, LPVOID Output,
                 DWORD OutputSize, LPDWORD Returned);
    LONG GetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length);

private:
    TFakeReader* FindReader(const std::string& Name);
    TFakeReader* CardReader(SCARDHANDLE Card);
    LONG Deliver(const TFakeAnswer& A, void* Output, DWORD Capacity, DWORD* Returned);
    void Note(const std::string& Reader, const std::string& Text);

    std::list<TFakeReader> readers_; // references stay valid as readers come and go
    std::vector<std::pair<std::string, std::string>> exchanges_;
    SCARDCONTEXT nextContext_ = 0;
    SCARDHANDLE nextCard_ = 0;
};

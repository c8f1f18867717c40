#pragma once
// The fake service as whole updates script it: devices come and go at set times, identify
// themselves from a small model, and answer the update's APDUs and escapes from an ordered script.
// A request that is not the next one scripted fails the test with both byte strings in hex.

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeService.h"

struct TScriptStep {
    bool IsTransmit = false; // else a vendor escape
    TBytes Request;
    TFakeAnswer Answer;
    std::function<void()> Then; // runs once the answer has been given
};

struct TScriptedDevice {
    std::string Name;

    // Normal mode: how identification sees the reader.
    uint16_t VendorID = 0x3A5C;
    uint16_t ProductID = 0x5710;
    std::string Serial;
    uint8_t FirmwareMajor = 1;
    uint8_t FirmwareMinor = 4;
    // The answer to the maker's reader query: 07 00 a reader of the maker,
    // 07 xx one of another kind, anything else not the maker's.
    TBytes ReaderQuery = {0x07, 0x00};
    // Runs on the generic CCID driver, whose IFD version is 0.
    bool GenericDriver = false;

    // Update mode: the answers to "E0 FE 00 00 00", one per identification;
    // the last one repeats.
    std::deque<TFakeAnswer> BootAnswers;

    // Status of the next connections with a share mode; 0 lets one through.
    // Connections beyond the list succeed.
    std::map<int, std::deque<uint32_t>> ConnectResults;

    // Answers to the next transactions begun on it; granted beyond the list.
    std::deque<uint32_t> TransactionResults;

    // The update's requests in the order they must arrive.
    std::deque<TScriptStep> Script;

    // Everything the device was asked: "connect SHARE", "disconnect DISP",
    // "transmit HEX", "escape HEX", "control CODE8", "attrib ID8", "begin",
    // "end".
    std::vector<std::string> Exchanges;

    TScriptStep& ExpectTransmit(const TBytes& APDU, TFakeAnswer Answer);
    TScriptStep& ExpectEscape(const TBytes& Input, TFakeAnswer Answer);
};

class TScriptedService : public TFakeService {
public:
    // Now gives the time in milliseconds at which scheduled changes are due.
    explicit TScriptedService(std::function<uint64_t()> Now);

    // A device, not yet attached.
    TScriptedDevice& Device(const std::string& Name);
    // Listed from now on, after the devices already listed.
    void Attach(TScriptedDevice& Device);
    void Detach(TScriptedDevice& Device);
    // Runs Action at the first service call at or after At.
    void Schedule(uint64_t At, std::function<void()> Action);
    uint64_t Now() const { return now_(); }

    int OpenCards() const { return static_cast<int>(cards_.size()); }
    const std::list<TScriptedDevice>& Devices() const { return devices_; }

    void Fail(const std::string& Message) override;
    void BeforeCall() override { RunDueActions(); }
    LONG Establish(DWORD Scope, LPSCARDCONTEXT Context) override;
    LONG Release(SCARDCONTEXT Context) override;
    LONG Cancel(SCARDCONTEXT Context) override;
    LONG List(SCARDCONTEXT Context, LPCSTR Groups, LPSTR Readers, LPDWORD Length) override;
    LONG Connect(SCARDCONTEXT Context, LPCSTR Reader, DWORD Share, DWORD Protocols,
                 LPSCARDHANDLE Card, LPDWORD Active) override;
    LONG Disconnect(SCARDHANDLE Card, DWORD Disposition) override;
    LONG Transmit(SCARDHANDLE Card, const SCARD_IO_REQUEST* SendPci, LPCBYTE Send, DWORD SendLength,
                  LPBYTE Receive, LPDWORD ReceiveLength) override;
    LONG Control(SCARDHANDLE Card, DWORD Code, LPCVOID Input, DWORD InputLength, LPVOID Output,
                 DWORD OutputSize, LPDWORD Returned) override;
    LONG GetAttrib(SCARDHANDLE Card, DWORD Id, LPBYTE Attr, LPDWORD Length) override;
    LONG BeginTransaction(SCARDHANDLE Card) override;
    LONG EndTransaction(SCARDHANDLE Card, DWORD Disposition) override;
    void RunDueActions();

private:
    struct TCard {
        TScriptedDevice* Device;
        bool Gone = false;
    };
    TScriptedDevice* Listed(const std::string& Name);
    TCard* Card(SCARDHANDLE Handle);
    // The device behind a card that is still there, or the code the service
    // gives instead.
    LONG Reach(SCARDHANDLE Handle, TScriptedDevice*& Device);
    LONG Scripted(TScriptedDevice& Device, bool IsTransmit, const TBytes& Request, void* Output,
                  DWORD Capacity, DWORD* Returned);
    LONG IdentityEscape(TScriptedDevice& Device, const TBytes& Input, void* Output, DWORD Capacity,
                        DWORD* Returned);

    std::function<uint64_t()> now_;
    std::list<TScriptedDevice> devices_; // references stay valid
    std::vector<TScriptedDevice*> listed_;
    std::multimap<uint64_t, std::function<void()>> schedule_;
    TFakeHandles<SCARDHANDLE, TCard> cards_{0x10000};
    SCARDCONTEXT nextContext_ = 0x20000;
};

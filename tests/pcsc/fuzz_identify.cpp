// What the smart card service and the readers answer is outside input: reader
// lists, attributes, control and APDU answers of any length and content, and
// lengths that claim more than the buffer held. The monitor's polls and
// identification must never read or write outside their buffers, whatever
// comes back.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/common/FakeService.h"

namespace {

// The service's answers, taken from the input in call order; when the input
// runs out every call fails.
struct TScript {
    const uint8_t* Data = nullptr;
    size_t Size = 0;

    bool Empty() const { return Size == 0; }
    uint8_t Byte() {
        if (!Size)
            return 0xFF;
        --Size;
        return *Data++;
    }
    // Success (0) or a failure code the program treats specially.
    LONG Status() {
        static const uint32_t codes[] = {0,          0,          0,          0,
                                         6,          109,        0x8010001E, 0x8010001D,
                                         0x80100003, 0x80100013, 0x8010002E, 0x80100016};
        if (Empty())
            return static_cast<LONG>(0x8010001D);
        return static_cast<LONG>(codes[Byte() % (sizeof(codes) / sizeof(codes[0]))]);
    }
    // Copies up to Capacity answer bytes and reports a length that may be
    // larger, as a faulty service might.
    void Answer(void* Out, DWORD Capacity, DWORD* Length) {
        const size_t claimed = Byte() | static_cast<size_t>(Byte() & 0x01) << 8;
        if (!Out) {
            if (Length)
                *Length = static_cast<DWORD>(claimed);
            return;
        }
        const size_t available = claimed < Size ? claimed : Size;
        const size_t copied = available < Capacity ? available : Capacity;
        if (copied)
            std::memcpy(Out, Data, copied);
        Data += available;
        Size -= available;
        if (Length)
            *Length = static_cast<DWORD>(claimed);
    }
};

TScript Script;

// Names that lead identification down its special paths, which random bytes
// would seldom spell.
const char KnownNames[] = "KVX QDA7 DFU 00 00\0KVX iPassmere 00 00\0TLM560 00 00\0"
                          "KORAL 5100 F 00 00\0Reader 00 00\0";

// The fake service answering from the script.
class TFuzzService : public TFakeService {
public:
    LONG Establish(DWORD, LPSCARDCONTEXT Context) override {
        *Context = 1;
        return Script.Status();
    }
    LONG Release(SCARDCONTEXT) override { return 0; }
    LONG Cancel(SCARDCONTEXT) override { return 0; }
    LONG List(SCARDCONTEXT, LPCSTR, LPSTR Readers, LPDWORD Length) override {
        const LONG rc = Script.Status();
        if (rc != 0)
            return rc;
        if (Script.Byte() & 1) {
            // A subset of the known names, kept as a proper multi-string.
            const uint8_t pick = Script.Byte();
            std::string names;
            const char* name = KnownNames;
            for (int i = 0; *name; ++i, name += std::strlen(name) + 1)
                if (pick >> i & 1)
                    names.append(name, std::strlen(name) + 1);
            names += '\0';
            if (Readers && names.size() <= *Length)
                std::memcpy(Readers, names.data(), names.size());
            *Length = static_cast<DWORD>(names.size());
            return 0;
        }
        Script.Answer(Readers, Readers ? *Length : 0, Length);
        return rc;
    }
    LONG StatusChange(SCARDCONTEXT, DWORD, TPlatformReaderState* States, DWORD Count) override {
        const LONG rc = Script.Status();
        for (DWORD i = 0; i < Count; ++i) {
            States[i].dwEventState = Script.Byte();
            States[i].cbAtr = Script.Byte(); // may exceed the ATR's room
        }
        return rc;
    }
    LONG Connect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE Card, LPDWORD Active) override {
        *Card = 2;
        *Active = Script.Byte() % 5;
        return Script.Status();
    }
    LONG Reconnect(SCARDHANDLE) override { return 0; }
    LONG Disconnect(SCARDHANDLE, DWORD) override { return Script.Status(); }
    LONG Transmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, LPBYTE Receive,
                  LPDWORD Length) override {
        const LONG rc = Script.Status();
        Script.Answer(Receive, *Length, Length);
        return rc;
    }
    LONG Control(SCARDHANDLE, DWORD, LPCVOID, DWORD, LPVOID Out, DWORD Size,
                 LPDWORD Returned) override {
        const LONG rc = Script.Status();
        Script.Answer(Out, Size, Returned);
        return rc;
    }
    LONG GetAttrib(SCARDHANDLE, DWORD, LPBYTE Attr, LPDWORD Length) override {
        const LONG rc = Script.Status();
        Script.Answer(Attr, *Length, Length);
        return rc;
    }
    LONG Status(SCARDHANDLE) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script = {data, size};
    TFuzzService service;
    TPCSC monitor(TFakeService::MakeRaw());
    monitor.OnEnableEscape = [] { return Script.Byte() & 1; };
    // A reader that does not answer after the enabling is not waited for.
    monitor.ReaderReturnMs = 0;
    monitor.OnCheckGenericDriver = [](uint16_t) { return Script.Byte() & 1; };
    monitor.OnGetDeviceRevision = [](uint16_t, const std::string&, int& Major, int& Minor) {
        Major = Script.Byte();
        Minor = Script.Byte();
        return (Script.Byte() & 1) != 0;
    };
    for (int poll = 0; poll < 4 && !Script.Empty(); ++poll) {
        monitor.Refresh(true);
        for (int i = 0; i < monitor.Readers.Count(); ++i) {
            TPCSCReader* reader = monitor.Readers.Objects(i);
            reader->IsCardPresent();
            reader->HasOwnConfiguration();
            reader->Disconnect(PCSC_LEAVE_CARD);
            reader->Identify();
        }
    }
    return 0;
}

// A pcsc-lite reader driver (the IFD handler API) answered by the same
// simulated devices as the PC/SC library, so that a real pcscd can serve
// them. reader.conf names a device by its place in the scenario:
// DEVICENAME readersim:<index> (or CHANNELID <index>). Each reader loads a
// copy of this driver of its own (see SimReaderConf.h), but one copy can
// serve several readers as well. The scenario and the
// trace come from pcscd's environment, READERSIM_SCENARIO and READERSIM_TRACE.
//
// pcscd lists its readers itself and owns the connections, so only the
// device's answers come from here: controls, transmits, attributes, the card
// and its ATR. pcscd cannot be told that a reader left or came, so
// readersim-pcscd restarts it with a new reader.conf whenever the listed
// readers change; the devices' states outlive it in READERSIM_STATE.

#define PCSC_API __attribute__((visibility("default")))
extern "C" {
#include <PCSC/ifdhandler.h>
}
#include <PCSC/reader.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "SimCodes.h"
#include "SimWorld.h"

using namespace readersim;

namespace {

class TDriver {
public:
    std::mutex Mutex;

    bool EnsureLoaded() {
        if (!attempted_) {
            attempted_ = true;
            std::string error;
            if (!world_.LoadFromEnvironment(error))
                std::fprintf(stderr, "readersim driver: %s\n", error.c_str());
        }
        if (world_.IsLoaded())
            world_.Advance();
        return world_.IsLoaded();
    }

    // A reader serves the device as it shows itself when pcscd opens it;
    // once the device leaves or shows another name, that reader is gone
    // (pcscd is restarted with the new name, see readersim-pcscd).
    RESPONSECODE Open(DWORD lun, unsigned long index) {
        if (!EnsureLoaded() || index >= world_.DeviceCount() || !world_.Device(index).Attached())
            return IFD_NO_SUCH_DEVICE;
        luns_[lun] = {index, world_.Device(index).Session()};
        // Only the devices this copy of the driver serves are saved by it:
        // its view of the others is as old as its start.
        world_.Persist(index);
        return IFD_SUCCESS;
    }

    void Close(DWORD lun) { luns_.erase(lun); }

    TSimDevice* Device(DWORD lun) {
        const auto it = luns_.find(lun);
        if (it == luns_.end() || !EnsureLoaded())
            return nullptr;
        TSimDevice& device = world_.Device(it->second.Index);
        return device.Attached() && device.Session() == it->second.Session ? &device : nullptr;
    }

    void TraceLine(TSimDevice& device, const char* op, const std::string& arg,
                   const TBytes& request, uint32_t status, const TBytes& response) {
        world_.Trace().Line(world_.Now(), device.Name(), op, arg, BytesHex(request), status,
                            BytesHex(response));
        world_.Trace().Complaint(world_.Now(), device.Name(), device.TakeComplaint());
    }

    uint64_t Now() const { return world_.Now(); }

private:
    TSimWorld world_;
    bool attempted_ = false;
    struct TLun {
        size_t Index = 0;
        uint64_t Session = 0;
    };
    std::map<DWORD, TLun> luns_;
};

TDriver& Driver() {
    static TDriver* driver = new TDriver;
    return *driver;
}

// pcscd turns these into its status codes: 0x8010001F for "not supported",
// 0x80100008 for a short buffer and 0x80100016 for anything else.
RESPONSECODE IfdCode(uint32_t status) {
    if (status == kSuccess)
        return IFD_SUCCESS;
    if (status == kUnsupportedFeature)
        return IFD_ERROR_NOT_SUPPORTED;
    if (status == kInsufficientBuffer)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE PutByte(PDWORD length, PUCHAR value, UCHAR byte) {
    if (*length < 1)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    value[0] = byte;
    *length = 1;
    return IFD_SUCCESS;
}

} // namespace

extern "C" {

PCSC_API RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    const std::string prefix = "readersim:";
    const std::string name = DeviceName ? DeviceName : "";
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos ||
        name.size() > prefix.size() + 6)
        return IFD_NO_SUCH_DEVICE;
    return d.Open(Lun, std::stoul(name.substr(prefix.size())));
}

PCSC_API RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    return d.Open(Lun, Channel);
}

PCSC_API RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Close(Lun);
    return IFD_SUCCESS;
}

PCSC_API RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    TSimDevice* device = d.Device(Lun);
    if (!device)
        return IFD_NO_SUCH_DEVICE;
    if (!Length || !Value)
        return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
    case TAG_IFD_SLOTS_NUMBER:
        return PutByte(Length, Value, 1);
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        // As many readers as a scenario may hold.
        return PutByte(Length, Value, 16);
    case TAG_IFD_THREAD_SAFE:
        return PutByte(Length, Value, 1);
    case TAG_IFD_SLOT_THREAD_SAFE:
        return PutByte(Length, Value, 0);
    case TAG_IFD_ATR: {
        if (!device->CardPresent())
            return IFD_ICC_NOT_PRESENT;
        const TBytes& atr = device->Atr();
        if (*Length < atr.size())
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(Value, atr.data(), atr.size());
        *Length = static_cast<DWORD>(atr.size());
        return IFD_SUCCESS;
    }
    default:
        break;
    }
    if (Tag == kAttrFriendlyName && device->FriendlyName().Kind != TTextAttribute::TKind::Text) {
        // pcscd answers with the reader name it made itself.
        return IFD_ERROR_TAG;
    }
    // pcscd's own questions (a polling thread, hotplug) have no answer here:
    // it then polls for the card itself.
    if ((Tag >> 16) == 0)
        return IFD_ERROR_TAG;
    TBytes value;
    uint32_t status = device->Attribute(static_cast<uint32_t>(Tag), value, d.Now());
    if (status == kSuccess && value.size() > *Length)
        status = kInsufficientBuffer;
    d.TraceLine(*device, "ATTRIB", Hex8(static_cast<uint32_t>(Tag)), {}, status,
                status == kSuccess ? value : TBytes{});
    if (status == kUnsupportedFeature)
        return IFD_ERROR_TAG;
    if (status != kSuccess)
        return IfdCode(status);
    std::memcpy(Value, value.data(), value.size());
    *Length = static_cast<DWORD>(value.size());
    return IFD_SUCCESS;
}

PCSC_API RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
    return IFD_NOT_SUPPORTED;
}

PCSC_API RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR,
                                                UCHAR) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    TSimDevice* device = d.Device(Lun);
    if (!device)
        return IFD_NO_SUCH_DEVICE;
    if (!device->CardPresent())
        return IFD_ICC_NOT_PRESENT;
    return Protocol == device->Protocol() ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
}

PCSC_API RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    TSimDevice* device = d.Device(Lun);
    if (!device)
        return IFD_NO_SUCH_DEVICE;
    if (!Atr || !AtrLength)
        return IFD_COMMUNICATION_ERROR;
    if (Action == IFD_POWER_DOWN) {
        *AtrLength = 0;
        return IFD_SUCCESS;
    }
    if (Action != IFD_POWER_UP && Action != IFD_RESET)
        return IFD_NOT_SUPPORTED;
    if (!device->CardPresent()) {
        *AtrLength = 0;
        return IFD_ERROR_POWER_ACTION;
    }
    const TBytes& atr = device->Atr();
    const size_t n = std::min<size_t>(atr.size(), MAX_ATR_SIZE);
    std::memcpy(Atr, atr.data(), n);
    *AtrLength = static_cast<DWORD>(n);
    return IFD_SUCCESS;
}

PCSC_API RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                                        DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                        PSCARD_IO_HEADER) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    TSimDevice* device = d.Device(Lun);
    if (!device)
        return IFD_NO_SUCH_DEVICE;
    if (!TxBuffer || !RxBuffer || !RxLength) {
        if (RxLength)
            *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    const TBytes request(TxBuffer, TxBuffer + TxLength);
    TBytes response;
    uint32_t status =
        device->CardPresent() ? device->Transmit(request, response, d.Now()) : kNoSmartcard;
    if (status == kSuccess && response.size() > *RxLength)
        status = kInsufficientBuffer;
    // pcscd gives the protocol as T's number; the trace shows the PC/SC
    // protocol value, as the simulator's own library does.
    d.TraceLine(*device, "TRANSMIT", "protocol=" + std::to_string(1ul << (SendPci.Protocol & 1)),
                request, status, response);
    if (status != kSuccess) {
        *RxLength = 0;
        return device->CardPresent() ? IfdCode(status) : IFD_ICC_NOT_PRESENT;
    }
    std::memcpy(RxBuffer, response.data(), response.size());
    *RxLength = static_cast<DWORD>(response.size());
    return IFD_SUCCESS;
}

PCSC_API RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                                  PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    if (pdwBytesReturned)
        *pdwBytesReturned = 0;
    TSimDevice* device = d.Device(Lun);
    if (!device)
        return IFD_NO_SUCH_DEVICE;
    if ((TxLength > 0 && !TxBuffer) || (RxLength > 0 && !RxBuffer))
        return IFD_COMMUNICATION_ERROR;
    const TBytes request(TxBuffer, TxBuffer + TxLength);
    TBytes response;
    uint32_t status =
        device->Control(static_cast<uint32_t>(dwControlCode), request, response, d.Now());
    if (status == kSuccess && response.size() > RxLength)
        status = kInsufficientBuffer;
    d.TraceLine(*device, "CONTROL", Hex8(static_cast<uint32_t>(dwControlCode)), request, status,
                response);
    if (status != kSuccess)
        return IfdCode(status);
    if (!response.empty())
        std::memcpy(RxBuffer, response.data(), response.size());
    if (pdwBytesReturned)
        *pdwBytesReturned = static_cast<DWORD>(response.size());
    return IFD_SUCCESS;
}

PCSC_API RESPONSECODE IFDHICCPresence(DWORD Lun) {
    TDriver& d = Driver();
    std::lock_guard<std::mutex> lock(d.Mutex);
    TSimDevice* device = d.Device(Lun);
    if (!device)
        return IFD_NO_SUCH_DEVICE;
    return device->CardPresent() ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

} // extern "C"

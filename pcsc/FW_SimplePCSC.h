#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pcsc/FW_ReaderId.h"
#include "pcsc/FW_SimplePCSCRaw.h"
#include "support/FW_ModelName.h"

// Share modes, dispositions and the vendor escape as the callers use them.
constexpr int PCSC_SHARE_EXCLUSIVE = 1;
constexpr int PCSC_SHARE_SHARED = 2;
constexpr int PCSC_SHARE_DIRECT = 3;
constexpr int PCSC_LEAVE_CARD = 0;
constexpr int PCSC_RESET_CARD = 1;
constexpr int PCSC_UNPOWER_CARD = 2;
constexpr int PCSC_EJECT_CARD = 3;
constexpr int PCSC_ESCAPE_FUNCTION = 3500;

// Attributes read by identification.
constexpr uint32_t PCSC_ATTR_VENDOR_NAME = 0x00010100;
constexpr uint32_t PCSC_ATTR_VENDOR_IFD_VERSION = 0x00010102;
constexpr uint32_t PCSC_ATTR_VENDOR_IFD_SERIAL_NO = 0x00010103;
constexpr uint32_t PCSC_ATTR_DEVICE_FRIENDLY_NAME = 0x7FFF0003;
// The driver's request for the USB device descriptor, used as it is.
constexpr uint32_t PCSC_IOCTL_DEVICE_DESCRIPTOR = 0x00221808;
constexpr int PCSC_DRIVER_INFO_FUNCTION = 2049;

// Listing failures after which the monitor's context is dead and must be
// established anew: a broken pipe (109), an invalid handle (6) or a stopped
// service. pcsc-lite reports a daemon that went away or was restarted with its
// own codes, and Debian's pcscd exits when idle.
bool IsContextLost(uint32_t Status);

// The service's transaction on one open connection: while it is held no
// other client's exchange reaches the reader. It ends when this ends, at the
// latest; nothing here logs.
class TPCSCTransaction {
public:
    TPCSCTransaction() = default;
    ~TPCSCTransaction() { End(); }
    TPCSCTransaction(const TPCSCTransaction&) = delete;
    TPCSCTransaction& operator=(const TPCSCTransaction&) = delete;

    // The service's code; held only after 0. A binding without transactions
    // answers 0x80100022.
    uint32_t Begin(TPCSCRaw& Raw, TSCardHandle Card);
    // Nothing when none is held; the card is left as it is.
    void End();
    bool Held() const { return raw_ != nullptr; }

private:
    TPCSCRaw* raw_ = nullptr;
    TSCardHandle card_ = -1;
};

// One reader the service lists: its own context, its connection, and the
// identity that Identify fills in. Every status result is the service's code,
// 0 for success; nothing here logs.
class TPCSCReader {
public:
    // Establishes the reader's own context; a failure leaves Context 0 and
    // shows only when Connect fails.
    TPCSCReader(const std::string& AName, TPCSCRaw* ARaw);
    ~TPCSCReader();
    TPCSCReader(const TPCSCReader&) = delete;
    TPCSCReader& operator=(const TPCSCReader&) = delete;

    // 0 at once when already connected, whatever the mode of that connection.
    uint32_t Connect(int ShareMode);
    // 0 when not connected; otherwise idle afterwards whatever the service
    // says. Ends a transaction first.
    uint32_t Disconnect(int Disposition);
    // Holds the open connection's reader for this client alone until
    // EndTransaction or Disconnect: the service's code, 0x80100003 when not
    // connected.
    uint32_t BeginTransaction();
    void EndTransaction() { transaction_.End(); }
    bool InTransaction() const { return transaction_.Held(); }
    bool Connected() const { return CardHandle != -1; }

    // Only on a T=0 or T=1 connection; anything else is 0x80100004 without a
    // call. SW is the last two bytes received, 0 when fewer came back.
    // ReceiveLength is the capacity on entry and the count received on exit.
    uint32_t TransmitRaw(const uint8_t* Send, uint32_t SendLength, uint16_t& SW, uint8_t* Receive,
                         uint32_t& ReceiveLength);
    // Response without the status word; empty on failure.
    uint32_t TransmitBytes(const TBytes& APDU, TBytes& Response, uint16_t& SW);
    uint32_t Transmit(const std::string& HexAPDU, TBytes& Response, uint16_t& SW);

    // The control code is SCardCtlCode(FunctionNo); 3500 is the vendor escape.
    // OutputLength is the capacity on entry and the count returned on exit.
    uint32_t ControlRaw(int FunctionNo, const uint8_t* Input, uint32_t InputLength, uint8_t* Output,
                        uint32_t& OutputLength);
    // Response empty on failure.
    uint32_t ControlBytes(int FunctionNo, const TBytes& Input, TBytes& Response);
    uint32_t Control(int FunctionNo, const std::string& HexInput, TBytes& Response);

    // False when not connected or the service refuses.
    bool GetAttribDWord(uint32_t AttrId, uint32_t& Value);
    bool GetAttribString(uint32_t AttrId, std::string& Value);
    // False also when the service cannot say.
    bool IsCardPresent();

    // Asks the reader and its driver who it is, connecting and disconnecting
    // by itself; results are in the identity fields. False when no
    // connection could be made, which leaves them as they were.
    bool Identify();
    // Whether a keyboard reader holds its own configuration. Leaves the direct
    // connection open for the configuration write that asks.
    bool HasOwnConfiguration();
    bool HasReaderKind() const { return ReaderKind != ReaderKindNone; }
    // Who answers on the open connection now: the IDs and the serial number
    // as identification reads them, the rest as identified. The identity
    // fields stay as they are. False when not connected.
    bool ReadIdentityNow(TReaderId& Id);
    // A device in update mode that identified itself with a boot loader that
    // can take an image.
    bool IsValidUpdateMode() const {
        return ReaderKind == ReaderKindUpdateMode && BootState == BootStateValid;
    }
    // ReaderKind: what the maker's reader query (answer 07 xx) or the
    // update-mode identification made of the device.
    static constexpr uint8_t ReaderKindNone = 0;
    static constexpr uint8_t ReaderKindQueried = 1;     // 07 with another second byte
    static constexpr uint8_t ReaderKindQueriedZero = 2; // 07 00
    static constexpr uint8_t ReaderKindUpdateMode = 3;
    // BootState of an update-mode device.
    static constexpr uint8_t BootStateNone = 0;    // no answer
    static constexpr uint8_t BootStateInvalid = 1; // not 17 bytes with 90 00
    static constexpr uint8_t BootStateValid = 2;

    TPCSCRaw* Raw;    // the monitor's; not owned
    std::string Name; // as the service lists it
    // The monitor numbers its reader objects as it creates them, from 1: an
    // object older than a moment was listed without a gap since then.
    uint64_t Instance = 0;
    TSCardHandle CardHandle = -1;
    int Protocol = 0; // 1 T=0, 2 T=1, 4 raw or direct, 0 none or other
    TSCardContext Context = 0;
    bool DirectMode = false;

    std::string VendorName;
    std::string ProductName;
    uint16_t ProductID = 0;
    uint16_t VendorID = 0;
    std::string SerialNumber;
    // 0 not recognised, 1 and 2 the maker's reader query answered 7 (2: and
    // then 0), 3 an update-mode device that identified itself.
    uint8_t ReaderKind = 0;
    bool IsDFU = false;    // in update mode: the name holds "QDA7 " and "DFU "
    uint8_t BootState = 0; // update-mode identification: 0 none, 1 not valid, 2 valid
    bool GenericDriver = false;
    bool EscapeFailed = false;
    uint32_t IFDVersion = 0;
    int FirmwareMajor = 0; // for an update-mode device the boot loader version
    int FirmwareMinor = 0;
    int DriverMajor = 0;
    int DriverMinor = 0;
    // Where its USB device sits, for a reader without a serial number whose
    // device the device layer could tell apart; "" otherwise.
    std::string UsbLocation;

private:
    TPCSCTransaction transaction_;

    bool IdentifyReader();
    bool IdentifyDFU();
    void ReadIDsByEscape();
    void ReadVendorName();
    void ReadFriendlyName();
    void ReadDriverInfo();
    void ReadIFDVersion();
    void ReadSerialNumber();
    void ReadVersionByEscape();
    void ReadDescriptorIDs();
    void ProductIDFromName();
    void VendorIDFromVendorName();
};

// The monitor's readers in the order they were first seen; the monitor owns
// them with whoever holds one (HoldReader). An object the monitor alone owns
// stays valid until a Refresh drops its name or it is removed.
class TPCSCReaderList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Names(int Index) const { return items_.at(Index)->Name; }
    TPCSCReader* Objects(int Index) const { return items_.at(Index).get(); }
    // -1 when no reader has exactly this name.
    int IndexOf(const std::string& Name) const;

private:
    friend class TPCSC;
    std::vector<std::shared_ptr<TPCSCReader>> items_;
};

// The program's one view of the smart card service, brought up to date by
// polling with Refresh; it never waits on the service, only for a reader to
// come back from the restart that its driver setting took.
class TPCSC {
public:
    // Binds the platform's library (or FWUPDATE_PCSC_LIBRARY).
    TPCSC();
    // Uses the given binding, not yet loaded.
    explicit TPCSC(std::unique_ptr<TPCSCRaw> ARaw);
    ~TPCSC();
    TPCSC(const TPCSC&) = delete;
    TPCSC& operator=(const TPCSC&) = delete;

    // Loads the binding and establishes the context, system scope first;
    // 0x80100001 when the binding cannot be loaded.
    uint32_t EstablishContext();
    // The names the service lists; empty after any failure. Re-establishes a
    // context that the service lost.
    void ListReaderNames(std::vector<std::string>& List);
    // One polling step: drops readers whose names are gone, creates and
    // identifies new ones. True when a reader was added or removed.
    bool Refresh(bool UseCallbacks);
    // Exact, case-sensitive name; nullptr when none.
    TPCSCReader* FindReader(const std::string& Name) const;
    // The same reader, kept alive for its holder also once a Refresh dropped
    // it or it was removed: an update holds the reader it works on, whatever
    // another thread's poll does meanwhile. Borrows the monitor's binding, so
    // it is held no longer than the monitor lives.
    std::shared_ptr<TPCSCReader> HoldReader(const std::string& Name) const;
    // Frees the reader; nullptr or an unknown object does nothing.
    void RemoveReader(TPCSCReader* Reader);

    bool Valid = false; // the context could be established at creation
    // Whether the service answered when last asked for a context or the
    // reader list: 0, or the code that says it could not be reached (no
    // library, no service, a service that stopped and did not come back).
    // Other failures of a listing leave it as it was.
    uint32_t ServiceStatus = 0;
    bool ServiceReachable() const { return ServiceStatus == PCSC_S_SUCCESS; }
    std::unique_ptr<TPCSCRaw> Raw;
    TPCSCReaderList Readers;
    TSCardContext Context = 0;
    // The Instance the next reader object gets.
    uint64_t NextInstance() const { return nextInstance_; }

    // Set by the main window; an unset callback counts as False.
    // Make the vendor escape work; True when the reader should be identified
    // again.
    std::function<bool()> OnEnableEscape;
    // How long the reader may stay away after that: the device restart (on
    // Linux the service's) that lets the driver read its new setting takes
    // it out of the service for a moment, on Windows a second or two.
    uint32_t ReaderReturnMs = 10000;
    // Whether the USB device with this product ID (never 0) runs on the
    // generic CCID driver.
    std::function<bool(uint16_t ProductID)> OnCheckGenericDriver;
    // The firmware version from the USB device's revision; True when Major
    // and Minor were set.
    std::function<bool(uint16_t ProductID, const std::string& Serial, int& Major, int& Minor)>
        OnGetDeviceRevision;
    // Where the USB device with these IDs and serial number sits; True when
    // Location was set.
    std::function<bool(uint16_t VendorID, uint16_t ProductID, const std::string& Serial,
                       std::string& Location)>
        OnGetDeviceLocation;

private:
    uint32_t EstablishServiceContext(TSCardContext& NewContext);
    // Identifies the reader once it takes a connection again, within
    // ReaderReturnMs; the window's messages are served meanwhile. False when
    // the reader was removed meanwhile.
    bool IdentifyOnceBack(TPCSCReader& Reader);
    uint64_t nextInstance_ = 1;
};

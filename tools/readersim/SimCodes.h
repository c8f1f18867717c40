#pragma once
#include <cstdint>

// Status codes and control codes as the platform's own smart card service
// reports them. The simulator's model is the same on every platform; only
// these values differ, so they live in one place.
namespace readersim {

constexpr uint32_t kSuccess = 0x00000000;
constexpr uint32_t kInternalError = 0x80100001;
constexpr uint32_t kCancelled = 0x80100002;
constexpr uint32_t kInvalidHandle = 0x80100003;
constexpr uint32_t kInvalidParameter = 0x80100004;
constexpr uint32_t kNoMemory = 0x80100006;
constexpr uint32_t kInsufficientBuffer = 0x80100008;
constexpr uint32_t kUnknownReader = 0x80100009;
constexpr uint32_t kTimeout = 0x8010000A;
constexpr uint32_t kSharingViolation = 0x8010000B;
constexpr uint32_t kNoSmartcard = 0x8010000C;
constexpr uint32_t kUnknownCard = 0x8010000D;
constexpr uint32_t kProtoMismatch = 0x8010000F;
constexpr uint32_t kInvalidValue = 0x80100011;
constexpr uint32_t kCommError = 0x80100013;
constexpr uint32_t kNotTransacted = 0x80100016;
constexpr uint32_t kReaderUnavailable = 0x80100017;
constexpr uint32_t kNoService = 0x8010001D;
constexpr uint32_t kServiceStopped = 0x8010001E;
constexpr uint32_t kNoReadersAvailable = 0x8010002E;
constexpr uint32_t kRemovedCard = 0x80100069;

// Windows' ERROR_INVALID_FUNCTION: what its generic CCID driver answers to a
// control it does not take, the vendor escape included while it is disabled.
constexpr uint32_t kWinInvalidFunction = 0x00000001;

#ifdef _WIN32
constexpr uint32_t kUnsupportedFeature = 0x80100022;
// The CCID vendor escape: SCardCtlCode(3500).
constexpr uint32_t kEscapeCode = 0x003136B0;
constexpr uint32_t kEscapeRefused = kWinInvalidFunction;
constexpr uint32_t kUnknownControl = kWinInvalidFunction;
// Contexts of a service that went away answer this after it is back.
constexpr uint32_t kStaleContext = kServiceStopped;
#else
// pcsc-lite's value of SCARD_E_UNSUPPORTED_FEATURE differs from Windows'.
constexpr uint32_t kUnsupportedFeature = 0x8010001F;
// pcsc-lite's SCARD_CTL_CODE(1), the vendor escape of its CCID driver.
constexpr uint32_t kEscapeCode = 0x42000001;
// pcscd turns its CCID driver's refusal (a communication error) into this.
constexpr uint32_t kEscapeRefused = kNotTransacted;
constexpr uint32_t kUnknownControl = kUnsupportedFeature;
constexpr uint32_t kStaleContext = kNoService;
#endif

// The maker's reader driver: driver information (SCardCtlCode(2049)) and the
// USB device descriptor request, the same on every platform.
constexpr uint32_t kDriverInfoCode = 0x00312004;
constexpr uint32_t kDescriptorCode = 0x00221808;

// Attributes the simulated readers answer.
constexpr uint32_t kAttrVendorName = 0x00010100;
constexpr uint32_t kAttrIfdVersion = 0x00010102;
constexpr uint32_t kAttrIfdSerial = 0x00010103;
constexpr uint32_t kAttrAtrString = 0x00090303;
constexpr uint32_t kAttrFriendlyName = 0x7FFF0003;

constexpr uint32_t kProtocolT0 = 1;
constexpr uint32_t kProtocolT1 = 2;

} // namespace readersim

#pragma once
// Byte strings and the ASCII text rules of the log, the devices and the
// command line. Header-only, so that the reader simulator (a shared library
// that links none of the layers) uses the very same rules.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TBytes = std::vector<uint8_t>;

inline constexpr char HexDigitChars[] = "0123456789ABCDEF";

// Upper-case hexadecimal of the low Width digits of Value, with leading zeros.
inline std::string HexFixed(uint32_t Value, size_t Width) {
    std::string text(Width, '0');
    for (size_t i = Width; i-- > 0; Value >>= 4)
        text[i] = HexDigitChars[Value & 0x0F];
    return text;
}

// Status words, USB IDs.
inline std::string Hex4(uint16_t Value) {
    return HexFixed(Value, 4);
}

// Status codes, control codes.
inline std::string Hex8(uint32_t Value) {
    return HexFixed(Value, 8);
}

// Upper-case hexadecimal of each byte, the pairs parted by Separator (none
// when it is 0): APDUs in traces, logs and test failures.
inline std::string BytesHex(const uint8_t* Bytes, size_t Count, char Separator = ' ') {
    std::string text;
    text.reserve(Count * 3);
    for (size_t i = 0; i < Count; ++i) {
        if (i > 0 && Separator)
            text += Separator;
        text += HexDigitChars[Bytes[i] >> 4];
        text += HexDigitChars[Bytes[i] & 0x0F];
    }
    return text;
}
inline std::string BytesHex(const TBytes& Bytes, char Separator = ' ') {
    return BytesHex(Bytes.data(), Bytes.size(), Separator);
}

// The value of a hexadecimal digit of either case, 255 for any other byte.
inline uint8_t HexDigitValue(char C) {
    if (C >= '0' && C <= '9')
        return static_cast<uint8_t>(C - '0');
    if (C >= 'a' && C <= 'f')
        return static_cast<uint8_t>(C - 'a' + 10);
    if (C >= 'A' && C <= 'F')
        return static_cast<uint8_t>(C - 'A' + 10);
    return 255;
}

// The bytes of the hexadecimal digits in a text; every other character is
// passed over, and an odd count of digits reads as if led by a zero.
inline TBytes HexToBytes(std::string_view Hex) {
    std::string digits;
    for (char c : Hex)
        if (HexDigitValue(c) != 255)
            digits += c;
    if (digits.size() % 2)
        digits.insert(digits.begin(), '0');
    TBytes bytes(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(HexDigitValue(digits[2 * i]) << 4 |
                                        HexDigitValue(digits[2 * i + 1]));
    return bytes;
}

// Case folding of the ASCII letters only: the rest of the bytes (UTF-8 among
// them) stays as it is, whatever the process's locale.
inline char AsciiLower(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}
inline char AsciiUpper(char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}
inline std::string AsciiLower(std::string Text) {
    for (char& c : Text)
        c = AsciiLower(c);
    return Text;
}
inline std::string AsciiUpper(std::string Text) {
    for (char& c : Text)
        c = AsciiUpper(c);
    return Text;
}

inline bool EqualsNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (AsciiLower(A[i]) != AsciiLower(B[i]))
            return false;
    return true;
}

inline bool ContainsNoCase(std::string_view Text, std::string_view Part) {
    return AsciiLower(std::string(Text)).find(AsciiLower(std::string(Part))) != std::string::npos;
}

// Orders texts as their ASCII-lower-cased forms order.
struct TLessNoCase {
    bool operator()(std::string_view A, std::string_view B) const {
        const size_t n = A.size() < B.size() ? A.size() : B.size();
        for (size_t i = 0; i < n; ++i) {
            const auto a = static_cast<unsigned char>(AsciiLower(A[i]));
            const auto b = static_cast<unsigned char>(AsciiLower(B[i]));
            if (a != b)
                return a < b;
        }
        return A.size() < B.size();
    }
};

// A whole text of 1 to MaxDigits hexadecimal digits as a number; false, with
// Value untouched, for anything else (signs, blanks and prefixes included).
inline bool ParseHexNumber(std::string_view Text, uint32_t& Value, size_t MaxDigits = 8) {
    if (Text.empty() || Text.size() > MaxDigits || MaxDigits > 8)
        return false;
    uint32_t result = 0;
    for (char c : Text) {
        const uint8_t digit = HexDigitValue(c);
        if (digit == 255)
            return false;
        result = result << 4 | digit;
    }
    Value = result;
    return true;
}

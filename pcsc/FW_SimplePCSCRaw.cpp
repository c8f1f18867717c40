/*
 * Packs driver control codes the way Windows lays them out and supplies byte-vector helpers that
 * clamp bad arguments to an empty or shorter result instead of failing. It also splits the
 * service's zero-separated reader-name buffer into a list.
 */
#include "pcsc/FW_SimplePCSCRaw.h"

uint32_t CtlCode(uint32_t DeviceType, uint32_t Function, uint32_t Access, uint32_t Method) {
    // SCardCtlCode(3500) gives 0x31 << 16 | 3500 << 2, which is 0x3136B0.
    return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}

uint32_t SCardCtlCode(uint32_t Function) {
    return CtlCode(0x31, Function, 0, 0);
}

std::string BytesToString(const TBytes& Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
}

TBytes ConcatBytes(const TBytes& A, const TBytes& B) {
    TBytes result(A);
    result.insert(result.end(), B.begin(), B.end());
    return result;
}

TBytes CopyBytes(const TBytes& Source, int Start, int Count) {
    if (Start < 0)
        Start = 0;
    const int size = static_cast<int>(Source.size());
    if (Count <= 0 || Start >= size)
        return {};
    // Comparing Count with size - Start avoids the overflow that Start + Count could hit. Size 5,
    // Start 3, Count 10 gives end 5, so two bytes come back.
    const int end = Count > size - Start ? size : Start + Count;
    return TBytes(Source.begin() + Start, Source.begin() + end);
}

TBytes FillBytes(int Count, uint8_t Value) {
    return Count > 0 ? TBytes(static_cast<size_t>(Count), Value) : TBytes();
}

bool MultiStringToList(const char* Buffer, int Length, std::vector<std::string>* List) {
    if (!List)
        return false;
    List->clear();
    if (!Buffer || Length <= 0)
        return true;
    // One byte can only be the closing zero of an empty list.
    if (Length == 1)
        return Buffer[0] == 0;
    if (Buffer[Length - 1] != 0 || Buffer[Length - 2] != 0)
        return false;
    std::string name;
    // Adjacent zeros produce no empty names; the final pair of zeros only ends the last name.
    for (int i = 0; i < Length; ++i) {
        if (Buffer[i] != 0) {
            name += Buffer[i];
        } else if (!name.empty()) {
            List->push_back(name);
            name.clear();
        }
    }
    return true;
}

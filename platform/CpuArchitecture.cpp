/*
 * Reports the architecture this build was compiled for, picked by the compiler's predefined
 * macros; the first match wins.
 */
#include "platform/OSInfo.h"

namespace platform {

const char* CpuArchitecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i386";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    // 32-bit RISC-V falls through to "unknown".
    return "riscv64";
#elif defined(__powerpc64__)
    return "ppc64";
#else
    return "unknown";
#endif
}

} // namespace platform

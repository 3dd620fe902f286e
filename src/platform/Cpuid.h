#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace veltra::platform {

// The "running under a hypervisor" bit (leaf 1, ECX bit 31) and the
// hypervisor's vendor id (leaf 0x40000000, 12 characters), which only a
// hypervisor fills in. False on processors without the instruction.
inline bool readCpuidHypervisor(bool& bit, std::string& vendor)
{
    bit = false;
    vendor.clear();
#if defined(_MSC_VER) || defined(__x86_64__) || defined(__i386__)
    unsigned int regs[4] = {0, 0, 0, 0};
#if defined(_MSC_VER)
    auto query = [&regs](unsigned int leaf) {
        int out[4];
        __cpuid(out, int(leaf));
        std::memcpy(regs, out, sizeof regs);
    };
#else
    auto query = [&regs](unsigned int leaf) { __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]); };
#endif
    query(1);
    bit = (regs[2] & (1u << 31)) != 0;
    // Without the bit the leaf may echo an unrelated basic leaf: no vendor to read.
    if (bit) {
        query(0x40000000);
        char text[13] = {};
        std::memcpy(text, &regs[1], 4);
        std::memcpy(text + 4, &regs[2], 4);
        std::memcpy(text + 8, &regs[3], 4);
        vendor = text;
    }
    return true;
#else
    return false;
#endif
}

} // namespace veltra::platform

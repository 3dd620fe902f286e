// libFuzzer entry for the SubjectPublicKeyInfo walk: any byte string must be
// walked without reading outside it, and a located key must lie inside it and
// be a SEQUENCE.
#include "net/TransportSecurity.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::size_t offset = 0;
    std::size_t length = 0;
    if (TransportSecurity::locateSubjectPublicKeyInfo(data, size, &offset, &length)) {
        if (offset >= size || length < 2 || length > size - offset || data[offset] != 0x30)
            std::abort();
    }
    return 0;
}

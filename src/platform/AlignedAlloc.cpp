#include "platform/AlignedAlloc.h"

#include <cstdlib>

namespace halvo::platform {

void* alignedAlloc(std::size_t bytes, std::size_t alignment) noexcept
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return nullptr;
    void* p = nullptr;
    // posix_memalign may return nullptr for 0 bytes; ask for one so that the block is real.
    if (posix_memalign(&p, alignment, bytes == 0 ? 1 : bytes) != 0)
        return nullptr;
    return p;
}

void alignedFree(void* block) noexcept
{
    std::free(block);
}

} // namespace halvo::platform

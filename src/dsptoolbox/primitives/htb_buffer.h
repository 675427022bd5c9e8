#pragma once
// Owning handle for scratch blocks from htb_alloc, so that every return path of a
// toolbox routine releases its scratch without hand-written clean-up.

#include "dsptoolbox/primitives/htb_alloc.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace halvotoolbox {

struct HtbDeleter {
    void operator()(void* block) const noexcept { htb_free(block); }
};

/** A block of T from htb_alloc, released with htb_free when the handle goes. */
template <typename T> using HtbBuffer = std::unique_ptr<T[], HtbDeleter>;

/** count values of T (contents undefined); empty handle for count < 0 or when memory is short. */
template <typename T> HtbBuffer<T> htbAllocArray(std::int64_t count)
{
    if (count < 0)
        return nullptr;
    return HtbBuffer<T>(static_cast<T*>(htb_alloc(static_cast<std::uint64_t>(count) * sizeof(T))));
}

/** As htbAllocArray, with every byte zero. */
template <typename T> HtbBuffer<T> htbAllocZeroed(std::int64_t count)
{
    HtbBuffer<T> block = htbAllocArray<T>(count);
    if (block)
        std::memset(static_cast<void*>(block.get()), 0, static_cast<std::size_t>(count) * sizeof(T));
    return block;
}

} // namespace halvotoolbox

#pragma once
// The owning sample vector in which data travels between the toolbox, the DSP jobs and
// the project document. Its block comes from htb_alloc (16-byte aligned, accounted).

#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace halvotoolbox {

template <typename T> struct Vector;

namespace detail {
// The member sweep of Vector<float>; defined with the measurement sweep.
ERR_CODE generateLogSweepInto(Vector<float>& out, std::int32_t sweepLength, double startHz, double endHz,
    std::int32_t silence, std::int32_t periods, std::int32_t sampleRate, double fadeOutHz);
} // namespace detail

/**
 * size samples at data; size 0 and data null when empty. The vector owns data and
 * releases it with htb_free. Copies are deep (std::bad_alloc when memory is exhausted);
 * moves hand the block over. Not synchronised: one owner at a time.
 */
template <typename T> struct Vector {
    static_assert(std::is_trivially_copyable_v<T>);

    std::int32_t size = 0;
    T* data = nullptr;

    Vector() = default;
    ~Vector() { clear(); }

    Vector(const Vector& other)
    {
        if (other.size > 0 && !assign(other.data, other.size))
            throw std::bad_alloc();
    }
    Vector& operator=(const Vector& other)
    {
        if (this != &other) {
            Vector copy(other);
            swap(copy);
        }
        return *this;
    }
    Vector(Vector&& other) noexcept : size(std::exchange(other.size, 0)), data(std::exchange(other.data, nullptr)) { }
    Vector& operator=(Vector&& other) noexcept
    {
        if (this != &other) {
            clear();
            size = std::exchange(other.size, 0);
            data = std::exchange(other.data, nullptr);
        }
        return *this;
    }

    void swap(Vector& other) noexcept
    {
        std::swap(size, other.size);
        std::swap(data, other.data);
    }

    /** Frees the block; the vector is empty afterwards. */
    void clear() noexcept
    {
        htb_free(data);
        data = nullptr;
        size = 0;
    }

    /**
     * Frees the current block, then copies count samples from source (zeros when source
     * is null). False, with the vector empty, when source is null and count < 1, or when
     * memory is not available. count 0 with a source gives an empty vector and true.
     */
    bool assign(const T* source, std::int32_t count)
    {
        clear();
        if (source == nullptr && count <= 0)
            return false;
        if (count <= 0)
            return true;
        void* block = htb_alloc(static_cast<std::uint64_t>(count) * sizeof(T));
        if (block == nullptr)
            return false;
        data = static_cast<T*>(block);
        size = count;
        if (source != nullptr)
            std::memcpy(data, source, static_cast<std::size_t>(count) * sizeof(T));
        else
            std::memset(data, 0, static_cast<std::size_t>(count) * sizeof(T));
        return true;
    }

    /** Frees the current block and takes over `block` (from htb_alloc) holding count samples. */
    void setData(T* block, std::int32_t count) noexcept
    {
        if (block == data) {
            size = count;
            return;
        }
        clear();
        data = block;
        size = block != nullptr ? count : 0;
    }

    /** Gives the block up to the caller (who frees it with htb_free); the vector is empty afterwards. */
    T* release() noexcept
    {
        size = 0;
        return std::exchange(data, nullptr);
    }

    /**
     * Fills the vector with a logarithmic sweep of periods·(sweepLength + silence) samples,
     * as generateLogSweep (dsptoolbox/measurement/sweep.h) with the same checks and codes,
     * but without a gain ramp and computed one sample at a time. The vector changes only
     * on success.
     */
    ERR_CODE generateLogSweep(std::int32_t sweepLength, double startHz, double endHz, std::int32_t silence,
        std::int32_t periods, std::int32_t sampleRate, double fadeOutHz) requires std::same_as<T, float>
    {
        return detail::generateLogSweepInto(
            *this, sweepLength, startHz, endHz, silence, periods, sampleRate, fadeOutHz);
    }

    bool empty() const noexcept { return size <= 0; }
    T* begin() noexcept { return data; }
    T* end() noexcept { return data + (size > 0 ? size : 0); }
    const T* begin() const noexcept { return data; }
    const T* end() const noexcept { return data + (size > 0 ? size : 0); }
    T& operator[](std::int32_t i) noexcept { return data[i]; }
    const T& operator[](std::int32_t i) const noexcept { return data[i]; }

    friend bool operator==(const Vector& a, const Vector& b) noexcept
    {
        return a.size == b.size && (a.size <= 0 || std::memcmp(a.data, b.data, sizeof(T) * a.size) == 0);
    }
};

} // namespace halvotoolbox

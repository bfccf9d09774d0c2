#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>

namespace fftconvolver
{
// An owned, zero-initialised array of samples for the convolvers. Its storage
// changes only in resize (when the size differs) and clear, never while
// processing.
template <typename T>
class Buffer
{
public:
    explicit Buffer(size_t initialSize = 0) { resize(initialSize); }
    virtual ~Buffer() { clear(); }

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Reallocates only when n differs from the size; all n values become 0.
    void resize(size_t n)
    {
        if (n != count)
        {
            clear();
            if (n > 0)
                values = new T[n];
            count = n;
        }
        setZero();
    }

    void clear() noexcept
    {
        delete[] values;
        values = nullptr;
        count = 0;
    }

    void setZero() noexcept
    {
        if (count > 0)
            std::fill(values, values + count, T());
    }

    void copyFrom(const Buffer& other) noexcept
    {
        assert(count == other.count);
        if (this != &other && count > 0)
            std::memcpy(values, other.values, count * sizeof(T));
    }

    void swap(Buffer& other) noexcept
    {
        std::swap(values, other.values);
        std::swap(count, other.count);
    }

    T* data() noexcept { return values; }
    const T* data() const noexcept { return values; }
    size_t size() const noexcept { return count; }
    T& operator[](size_t i) noexcept { return values[i]; }
    const T& operator[](size_t i) const noexcept { return values[i]; }

private:
    T* values = nullptr;
    size_t count = 0;
};
}

#pragma once
#include <cmath>
#include <cstdint>
#include <memory>

// Circular line of the chorus with a linearly interpolated read.
class MDelayLine
{
public:
    MDelayLine() = default;

    // A new cleared buffer of the given length; the write position stays.
    // Allocates: never on the audio thread.
    void setLength(int32_t samples);
    void freeBuffer() noexcept;
    void clear() noexcept;

    // Value written the given number of samples before the write position,
    // interpolated linearly between neighbours; 0 when the line has no buffer.
    inline float readInterpolated(float delay) const noexcept
    {
        if (length <= 0)
            return 0.0f;
        float p = static_cast<float>(writePosition) - delay;
        const float n = static_cast<float>(length);
        if (p >= n)
        {
            p -= n;
            if (p >= n)
                p = wrap(p);
        }
        else if (p < 0.0f)
        {
            p += n;
            if (p < 0.0f)
                p = wrap(p);
        }
        else if (!(p == p))
            p = 0.0f;  // not a number counts as 0
        int32_t i = static_cast<int32_t>(p);
        if (i < 0)
            i = 0;
        else if (i > length - 1)
            i = length - 1;
        const float f = p - static_cast<float>(i);
        const float* const data = buffer.get();
        if (f == 0.0f || std::abs(f) < 1.1920929e-7f)
            return data[i];
        const int32_t j = (i + 1 == length) ? 0 : i + 1;
        return data[i] + (data[j] - data[i]) * f;
    }

    // Writes at the write position (taken modulo the length), then advances.
    inline void write(float value) noexcept
    {
        if (length <= 0)
            return;
        int32_t w = writePosition % length;
        if (w < 0)
            w += length;
        buffer[static_cast<size_t>(w)] = value;
        writePosition = (w + 1) % length;
    }

    int32_t getLength() const noexcept { return length; }
    int32_t getWritePosition() const noexcept { return writePosition; }

private:
    float wrap(float p) const noexcept;

    int32_t writePosition = 0;
    int32_t length = 0;
    std::unique_ptr<float[]> buffer;
};

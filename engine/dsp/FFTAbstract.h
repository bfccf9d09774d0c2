#pragma once
#include <cstddef>

namespace audiofft
{
// A real-to-complex transform of one fixed size: fft turns size real samples
// into size/2 + 1 bins (re, im), ifft turns them back, scaled by 1/size.
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;
    virtual void init(size_t size) = 0;
    virtual void fft(const float* data, float* re, float* im) = 0;
    virtual void ifft(float* data, const float* re, const float* im) = 0;
};
}

/*
 * Computes a real FFT in double precision. The floats are copied into buffer as n/2 packed complex
 * values, reordered by bit-reversed index, run through radix-4 passes (with a final radix-2 pass
 * when needed), then split into the real spectrum by a post step; ifft runs the chain in reverse.
 * ip holds the two table sizes followed by bit-reversal scratch, and w holds n/4 twiddle doubles
 * followed by n/4 cosine doubles. fft and ifft do nothing until init has accepted a size.
 */
#include "dsp/R4Fft.h"
#include <cmath>

namespace audiofft
{
void scaleDoublesToFloats(float* destination, const double* source, double factor, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        destination[i] = static_cast<float>(factor * source[i]);
}

namespace
{
bool isPowerOfTwo(size_t n) noexcept { return n != 0 && (n & (n - 1)) == 0; }

unsigned log2Of(size_t n) noexcept
{
    unsigned bits = 0;
    while ((size_t(1) << bits) < n)
        ++bits;
    return bits;
}

// One radix-4 butterfly on the complex values at a + 0, a + step, a + 2 step,
// a + 3 step (offsets in doubles). The inputs arrive with the middle two in
// bit-reversed slot order, so the result of the sum and difference passes
// lands in natural order: slot 0 the plain sum, slot 1 and 3 the odd outputs
// rotated by w and w^3, slot 2 the even difference rotated by w^2.
inline void butterfly4(double* a, size_t step, double wr, double wi, double w2r, double w2i,
                       double w3r, double w3i) noexcept
{
    double* p0 = a;
    double* p1 = a + step;
    double* p2 = a + 2 * step;
    double* p3 = a + 3 * step;
    const double sr = p0[0] + p1[0], si = p0[1] + p1[1];
    const double dr = p0[0] - p1[0], di = p0[1] - p1[1];
    const double tr = p2[0] + p3[0], ti = p2[1] + p3[1];
    const double er = p2[0] - p3[0], ei = p2[1] - p3[1];
    p0[0] = sr + tr;
    p0[1] = si + ti;
    // Even difference times w^2.
    const double xr = sr - tr, xi = si - ti;
    p2[0] = xr * w2r - xi * w2i;
    p2[1] = xr * w2i + xi * w2r;
    // d + i e times w, d - i e times w^3 (the quarter turn is +i for the
    // positive kernel).
    const double yr = dr - ei, yi = di + er;
    p1[0] = yr * wr - yi * wi;
    p1[1] = yr * wi + yi * wr;
    const double zr = dr + ei, zi = di - er;
    p3[0] = zr * w3r - zi * w3i;
    p3[1] = zr * w3i + zi * w3r;
}

// The radix-4 pass over blocks of 4 q complex values: block b uses the table's
// entry b (the twiddles are stored in bit-reversed order, which is the order
// in which the blocks need them) and its square and cube.
inline void radix4Pass(size_t n, size_t q, double* a, const double* table) noexcept
{
    const size_t blockDoubles = 8 * q;
    size_t b = 0;
    for (size_t base = 0; base < n; base += blockDoubles, ++b)
    {
        const double wr = table[2 * b], wi = table[2 * b + 1];
        const double w2r = wr * wr - wi * wi, w2i = 2.0 * wr * wi;
        const double w3r = w2r * wr - w2i * wi, w3i = w2r * wi + w2i * wr;
        for (size_t j = 0; j < 2 * q; j += 2)
            butterfly4(a + base + j, 2 * q, wr, wi, w2r, w2i, w3r, w3i);
    }
}
}

void R4Fft::init(size_t newSize)
{
    if (newSize == size)
        return;
    // Any other size leaves the transform empty (size 0), so fft and ifft return without touching
    // their arguments.
    if (newSize == 0 || newSize < 4 || !isPowerOfTwo(newSize))
    {
        size = 0;
        ip.clear();
        w.clear();
        buffer.clear();
        return;
    }
    ip.assign(2 + static_cast<size_t>(std::sqrt(static_cast<double>(newSize))), 0);
    w.assign(newSize / 2, 0.0);
    buffer.assign(newSize, 0.0);
    size = newSize;
    // makeTwiddleTable sets ip[1] to 1, and makeCosineTable then overwrites it with the cosine
    // count that realTransform reads, so this order matters.
    makeTwiddleTable(newSize / 4, ip.data(), w.data());
    makeCosineTable(newSize / 4, ip.data(), w.data() + newSize / 4);
}

void R4Fft::fft(const float* data, float* re, float* im)
{
    const size_t n = size;
    if (n == 0)
        return;
    double* a = buffer.data();
    for (size_t j = 0; j < n; ++j)
        a[j] = static_cast<double>(data[j]);
    realTransform(n, 1, a);
    const size_t half = n / 2;
    for (size_t k = 0; k < half; ++k)
    {
        re[k] = static_cast<float>(a[2 * k]);
        // The inner transform uses the e^(+i) kernel, so the sine sums are negated; re and im each
        // need n/2 + 1 entries.
        im[k] = static_cast<float>(-a[2 * k + 1]);
    }
    // Slot 1 held bin n/2, which the loop stored negated in im[0]; it moves to re[half], and both
    // purely real bins get zero imaginary parts.
    re[half] = -im[0];
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void R4Fft::ifft(float* data, const float* re, const float* im)
{
    const size_t n = size;
    if (n == 0)
        return;
    double* a = buffer.data();
    const size_t half = n / 2;
    for (size_t k = 0; k < half; ++k)
    {
        a[2 * k] = static_cast<double>(re[k]);
        // Undoes fft's sign change. a[1], briefly holding -im[0], is then overwritten with bin
        // n/2.
        a[2 * k + 1] = -static_cast<double>(im[k]);
    }
    a[1] = static_cast<double>(re[half]);
    realTransform(n, -1, a);
    // The inverse returns the data times n/2: for n = 8 that is 4, and the factor here is 0.25.
    scaleDoublesToFloats(data, a, 2.0 / static_cast<double>(n), n);
}

void R4Fft::realTransform(size_t n, int direction, double* a) noexcept
{
    const size_t nw = static_cast<size_t>(ip[0]);
    const size_t nc = static_cast<size_t>(ip[1]);
    const double* twiddles = w.data();
    const double* cosines = w.data() + nw;
    if (direction >= 0)
    {
        // For n = 4 the two complex values need no reordering and the post step's loop would be
        // empty, so only the complex pass runs.
        if (n > 4)
        {
            bitReverse(n, ip.data() + 2, a);
            complexForward(n, a, twiddles);
            realForwardPost(n, a, nc, cosines);
        }
        else if (n == 4)
        {
            complexForward(n, a, twiddles);
        }
        // The complex DC term holds the sums of the even and odd samples; their sum is real bin 0
        // and their difference is bin n/2.
        const double difference = a[0] - a[1];
        a[0] += a[1];
        a[1] = difference;
    }
    else
    {
        // Splits bins 0 and n/2 back into the two sums: a[0] = 10 and a[1] = 4 become a[1] = 3 and
        // a[0] = 7.
        a[1] = 0.5 * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4)
        {
            realBackwardPre(n, a, nc, cosines);
            bitReverse(n, ip.data() + 2, a);
            complexBackward(n, a, twiddles);
        }
        else if (n == 4)
        {
            complexForward(n, a, twiddles);
        }
    }
}

void R4Fft::makeTwiddleTable(size_t nw, int32_t* work, double* table) noexcept
{
    work[0] = static_cast<int32_t>(nw);
    work[1] = 1;
    if (nw > 2)
    {
        const size_t nwh = nw >> 1;
        // delta is (pi/4)/nwh, so complex entry m gets angle 2 pi m / (n/2), covering a quarter
        // turn in nwh entries. The loop fills the upper half by swapping the cosines and sines of
        // the lower half; for n = 16 the entries are at angles 0 and pi/4.
        const double delta = std::atan(1.0) / static_cast<double>(nwh);
        table[0] = 1.0;
        table[1] = 0.0;
        table[nwh] = std::cos(delta * static_cast<double>(nwh));
        table[nwh + 1] = table[nwh];
        if (nwh > 2)
        {
            for (size_t j = 2; j < nwh; j += 2)
            {
                const double x = std::cos(delta * static_cast<double>(j));
                const double y = std::sin(delta * static_cast<double>(j));
                table[j] = x;
                table[j + 1] = y;
                table[nw - j] = y;
                table[nw - j + 1] = x;
            }
        }
        bitReverse(nw, work + 2, table);
    }
}

void R4Fft::makeCosineTable(size_t nc, int32_t* work, double* table) noexcept
{
    work[1] = static_cast<int32_t>(nc);
    if (nc > 1)
    {
        const size_t nch = nc >> 1;
        // Entry j stands for angle 2 pi j / n: the first nch entries hold halved cosines and the
        // rest halved sines, with entry 0 keeping cos(pi/4) unhalved.
        const double delta = std::atan(1.0) / static_cast<double>(nch);
        table[0] = std::cos(delta * static_cast<double>(nch));
        table[nch] = 0.5 * table[0];
        for (size_t j = 1; j < nch; ++j)
        {
            table[j] = 0.5 * std::cos(delta * static_cast<double>(j));
            table[nc - j] = 0.5 * std::sin(delta * static_cast<double>(j));
        }
    }
}

void R4Fft::bitReverse(size_t n, int32_t* work, double* a) noexcept
{
    const size_t count = n / 2;  // complex values
    if (count <= 2)
        return;
    // The index splits into a high part of hb bits and a low part of lb bits;
    // one table of hb-bit reversals (at most sqrt(n) entries, which the work
    // area holds) serves both halves.
    const unsigned bits = log2Of(count);
    const unsigned lb = bits / 2;
    const unsigned hb = bits - lb;
    const size_t tableSize = size_t(1) << hb;
    work[0] = 0;
    for (size_t i = 1; i < tableSize; ++i)
        work[i] = static_cast<int32_t>((static_cast<size_t>(work[i >> 1]) >> 1) | ((i & 1) << (hb - 1)));
    const size_t lowMask = (size_t(1) << lb) - 1;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t high = i >> lb;
        const size_t low = i & lowMask;
        // Example with 8 values: lb 1, hb 2, work = 0 2 1 3; i = 3 (high 1, low 1) gives ((2 >> 1)
        // << 2) | 2 = 6, so binary 011 becomes 110. Swapping only when j > i exchanges each pair
        // once.
        const size_t j = ((static_cast<size_t>(work[low]) >> (hb - lb)) << hb) | static_cast<size_t>(work[high]);
        if (j > i)
        {
            double* x = a + 2 * i;
            double* y = a + 2 * j;
            const double re = x[0], im = x[1];
            x[0] = y[0];
            x[1] = y[1];
            y[0] = re;
            y[1] = im;
        }
    }
}

void R4Fft::complexForward(size_t n, double* a, const double* table) noexcept
{
    size_t l = 2;
    // The first pass spans groups of four adjacent values and each middle pass quadruples the span
    // (l counts doubles). For n = 64 the passes have spans 1 and 4, then a radix-2 pass pairs
    // values 16 apart; n = 32 ends with a radix-4 pass instead.
    if (n > 8)
    {
        complexFirstStage(n, a, table);
        l = 8;
        while ((l << 2) < n)
        {
            complexMiddleStages(n, l, a, table);
            l <<= 2;
        }
    }
    complexLastStage(n, l, a, false);
}

void R4Fft::complexBackward(size_t n, double* a, const double* table) noexcept
{
    size_t l = 2;
    if (n > 8)
    {
        complexFirstStage(n, a, table);
        l = 8;
        while ((l << 2) < n)
        {
            complexMiddleStages(n, l, a, table);
            l <<= 2;
        }
    }
    complexLastStage(n, l, a, true);
}

void R4Fft::complexFirstStage(size_t n, double* a, const double* table) noexcept
{
    // Span of one complex value: every group of four is one butterfly.
    radix4Pass(n, 1, a, table);
}

void R4Fft::complexMiddleStages(size_t n, size_t l, double* a, const double* table) noexcept
{
    // l doubles = l/2 complex values per quarter block.
    radix4Pass(n, l / 2, a, table);
}

void R4Fft::complexLastStage(size_t n, size_t l, double* a, bool conjugate) noexcept
{
    if ((l << 2) == n)
    {
        // With one block left, the twiddle would be table entry 0, which is 1. The radix-2 branch
        // pairs values l doubles apart without twiddles.
        for (size_t j = 0; j < l; j += 2)
            butterfly4(a + j, l, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0);
    }
    else
    {
        for (size_t j = 0; j < l; j += 2)
        {
            double* x = a + j;
            double* y = a + j + l;
            const double sr = x[0] + y[0], si = x[1] + y[1];
            const double dr = x[0] - y[0], di = x[1] - y[1];
            x[0] = sr;
            x[1] = si;
            y[0] = dr;
            y[1] = di;
        }
    }
    if (conjugate)
        for (size_t j = 1; j < n; j += 2)
            a[j] = -a[j];
}

void R4Fft::realForwardPost(size_t n, double* a, size_t nc, const double* c) noexcept
{
    const size_t m = n >> 1;
    // ks = 2 (n/4) / (n/2) is 1 for every valid n, so kk walks the cosine table one entry per bin
    // pair.
    const size_t ks = 2 * nc / m;
    size_t kk = 0;
    // Combines each complex bin with its mirror at k = n - j using cosine-table weights, turning
    // the packed even/odd transform into the real spectrum. For n = 16, slots 2, 4, 6 pair with
    // 14, 12, 10; slot m is not visited.
    for (size_t j = 2; j < m; j += 2)
    {
        const size_t k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

void R4Fft::realBackwardPre(size_t n, double* a, size_t nc, const double* c) noexcept
{
    const size_t m = n >> 1;
    const size_t ks = 2 * nc / m;
    size_t kk = 0;
    // The inverse loop negates each imaginary part it writes (yi - a[...]), and the two slots it
    // skips, 1 and m + 1, are negated separately.
    a[1] = -a[1];
    for (size_t j = 2; j < m; j += 2)
    {
        const size_t k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}
}

// Cost per sample of the zero-latency convolvers next to a direct FIR of the
// same length, measured in one run: the two-stage convolver fed one sample at
// a time (as the cabinet stage does) and the plain partitioned convolver fed
// one sample or whole blocks at a time.
#include "effects/CabinetImpulse.h"
#include "dsp/Convolver.h"
#include "dsp/ImprovConv.h"
#include "TestSignals.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Best of a few passes over the input, in nanoseconds per sample. Each pass
// returns the sum of its output; one that is 0 or not a number (a convolver
// that gave silence, or garbage) ends the program with a message, since its
// time would measure nothing.
double bestNanosecondsPerSample(const char* name, const std::function<float(const std::vector<float>&)>& run,
                                const std::vector<float>& input, int passes)
{
    volatile float sink = 0.0f;
    double best = 1e300;
    for (int pass = 0; pass < passes; ++pass)
    {
        const auto start = Clock::now();
        const float result = run(input);
        const auto stop = Clock::now();
        if (!(result != 0.0f) || !std::isfinite(result))
        {
            std::fprintf(stderr, "error: %s: no figure: its output sums to %g\n", name, static_cast<double>(result));
            std::exit(1);
        }
        sink = sink + result;
        best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count()
                                  / static_cast<double>(input.size()));
    }
    (void) sink;
    return best;
}

// Direct-form FIR over a doubled history buffer, one sample per call.
float directFir(const std::vector<float>& h, const std::vector<float>& input)
{
    const size_t taps = h.size();
    std::vector<float> history(2 * taps, 0.0f);
    size_t pos = 0;
    float sum = 0.0f;
    for (float x : input)
    {
        pos = pos == 0 ? taps - 1 : pos - 1;
        history[pos] = x;
        history[pos + taps] = x;
        const float* past = history.data() + pos;
        float acc = 0.0f;
        for (size_t k = 0; k < taps; ++k)
            acc += h[k] * past[k];
        sum += acc;
    }
    return sum;
}

void row(const char* name, double ns, double firNs)
{
    std::printf("  %-34s %10.1f ns/sample %10.3f x direct FIR\n", name, ns, ns / firNs);
}

void compare(const char* title, const std::vector<float>& h, const std::vector<float>& input)
{
    std::printf("%s (%zu taps, %zu samples, best of 3)\n", title, h.size(), input.size());
    const double fir = bestNanosecondsPerSample("direct FIR", [&](const std::vector<float>& x) { return directFir(h, x); }, input, 3);
    row("direct FIR, per sample", fir, fir);

    const double twoStage = bestNanosecondsPerSample(
        "two-stage convolver", [&](const std::vector<float>& x) {
            fftconvolver::ImprovConv conv;
            conv.init(h.data(), h.size());
            float sum = 0.0f;
            for (float v : x)
            {
                float y = 0.0f;
                conv.process(v, y);
                sum += y;
            }
            return sum;
        },
        input, 3);
    row("two-stage convolver, per sample", twoStage, fir);

    const double uniformSingle = bestNanosecondsPerSample(
        "uniform convolver, per sample", [&](const std::vector<float>& x) {
            fftconvolver::Convolver conv;
            conv.init(128, h.data(), h.size());
            float sum = 0.0f;
            for (float v : x)
            {
                float y = 0.0f;
                conv.process(&v, &y, 1);
                sum += y;
            }
            return sum;
        },
        input, 3);
    row("uniform convolver B=128, per sample", uniformSingle, fir);

    const double uniformBlock = bestNanosecondsPerSample(
        "uniform convolver, blocks", [&](const std::vector<float>& x) {
            fftconvolver::Convolver conv;
            conv.init(128, h.data(), h.size());
            std::vector<float> out(x.size());
            for (size_t i = 0; i < x.size(); i += 128)
                conv.process(x.data() + i, out.data() + i, std::min<size_t>(128, x.size() - i));
            float sum = 0.0f;
            for (float v : out)
                sum += v;
            return sum;
        },
        input, 3);
    row("uniform convolver B=128, blocks", uniformBlock, fir);
}
} // namespace

int main()
{
    // One stream of draws: the input, then the long response.
    const std::vector<float> noise = TestSignals::uniformNoise(44100 + 13000, 3, -0.5f, 0.5f);
    const std::vector<float> input(noise.begin(), noise.begin() + 44100);

    const std::vector<float> cabinet(CabinetImpulse::samples, CabinetImpulse::samples + CabinetImpulse::lastNonZero + 1);
    compare("built-in cabinet response", cabinet, input);

    const std::vector<float> longResponse(noise.begin() + 44100, noise.end());
    compare("random response reaching the third stage", longResponse, input);
    return 0;
}

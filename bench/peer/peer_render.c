/* The peer's half of bench/peer_benchmark.sh: FluidSynth's own render loop
 * through its library, timed as our host times the plug-in's (the CPU time of
 * the rendering thread over the render loop only, best of three runs, each
 * with a fresh synthesiser).
 *
 *   peer_render <sound font> <voices> <seconds> <effects 0|1>
 *
 * Holds the same notes as bench_peer (key 36 + n % 36 on MIDI channel
 * n / 36 % 15, skipping the drum channel, velocity 100) at 48 kHz in blocks
 * of 512 frames, one core, 4-point interpolation (FluidSynth's default);
 * effects 1 turns its reverb and chorus on. Prints "peer cpu seconds: X";
 * fails with a message, and no figure, when the sound font does not load or
 * a run is silent in its first block or its last (its time would measure
 * nothing). The first block is looked at inside the timed loop, as our host
 * does, the last after it. */
#include <fluidsynth.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double threadCpuSeconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

static float peakOf(const float* left, const float* right, int frames)
{
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        const float l = fabsf(left[i]), r = fabsf(right[i]);
        if (l > peak)
            peak = l;
        if (r > peak)
            peak = r;
    }
    return peak;
}

static int channelOf(int voice)
{
    const int c = (voice / 36) % 15;
    return c < 9 ? c : c + 1; /* 0-based: channel 9 is the drums */
}

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf(stderr, "usage: peer_render <sound font> <voices> <seconds> <effects 0|1>\n");
        return 2;
    }
    const int voices = atoi(argv[2]);
    const double seconds = atof(argv[3]);
    const int effects = atoi(argv[4]) != 0;
    const int block = 512;
    const int blocks = (int) (seconds * 48000.0 / block);
    float* left = calloc((size_t) block, sizeof(float));
    float* right = calloc((size_t) block, sizeof(float));
    double best = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        fluid_settings_t* settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", 48000.0);
        fluid_settings_setint(settings, "synth.polyphony", voices > 16 ? voices : 16);
        fluid_settings_setint(settings, "synth.reverb.active", effects);
        fluid_settings_setint(settings, "synth.chorus.active", effects);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
        fluid_settings_setint(settings, "synth.midi-channels", 16);
        fluid_synth_t* synth = new_fluid_synth(settings);
        if (synth == NULL || fluid_synth_sfload(synth, argv[1], 1) == FLUID_FAILED)
        {
            fprintf(stderr, "error: the peer cannot load %s\n", argv[1]);
            return 1;
        }
        for (int v = 0; v < voices; ++v)
            fluid_synth_noteon(synth, channelOf(v), 36 + v % 36, 100);
        float firstPeak = 0.0f;
        const double start = threadCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            fluid_synth_write_float(synth, block, left, 0, 1, right, 0, 1);
            if (b == 0)
                firstPeak = peakOf(left, right, block);
        }
        const double cpu = threadCpuSeconds() - start;
        const float lastPeak = peakOf(left, right, block);
        if (blocks < 1 || !(firstPeak > 0.0f) || !(lastPeak > 0.0f))
        {
            fprintf(stderr, "error: the peer's render of %d notes is silent (peak %g in its first block, %g in its last)\n",
                    voices, (double) firstPeak, (double) lastPeak);
            return 1;
        }
        if (cpu < best)
            best = cpu;
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    printf("peer cpu seconds: %.6f\n", best);
    free(left);
    free(right);
    return 0;
}

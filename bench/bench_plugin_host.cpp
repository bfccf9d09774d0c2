// Cost of the VST3 path: the same instrument file and the same held notes
// rendered by the bare engine in this process, through its frame-by-frame
// reference render (before) and its block render (after), and by the built
// plug-in module through our command-line host (VST3 wrapper, buses, MIDI
// conversion, the processor's block handling and peaks; the block render).
// Every figure is CPU time of the rendering thread, printed as voice-frames
// per CPU second, measured in one run; the figures to compare are the ratios.
//
// The instruments: one group, one zone on a 10-second 16-bit sample (mono with
// cubic interpolation, stereo with optimal interpolation) looped over its
// whole length, voices playing from memory, polyphony N, N notes held; 48 kHz,
// 512-frame blocks, 32 output channels (the plug-in's sixteen stereo buses) on
// both sides.
#include "BenchClock.h"
#include "HeldNotesBench.h"
#include "HostBench.h"
#include "files/InstrumentFileReader.h"
#include "InstrumentWriter.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "RenderPeak.h"
#include "TempFolder.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int sampleRate = 44100;
constexpr int sampleFrames = sampleRate * 10;
constexpr int blockFrames = 512;
constexpr double renderRate = 48000.0;
constexpr double renderSeconds = 2.0;
constexpr int outputChannels = 32;

// Each repeat of a held note (HeldNotesBench::noteOf) on a channel of its
// own: a VST3 host passes one sounding note per channel and key.
int channelOf(int voice)
{
    return (voice / 24) % 16;
}

InstrumentWriter::Instrument makeInstrument(int voices, int channels, int interpolation)
{
    InstrumentWriter::Instrument instrument;
    instrument.name = "Bench";
    auto& s = instrument.settings;
    s.diskStreaming = s.storedDiskStreaming = 0;
    s.polyphony = s.storedPolyphony = voices;
    s.interpolation = interpolation;
    s.velocityLowDb = 0;

    InstrumentWriter::Sample sample;
    sample.sampleRate = sampleRate;
    sample.channels = channels;
    const std::vector<double> tone = HeldNotesBench::stereoTone(sampleFrames, true);
    for (size_t i = 0; i < tone.size(); i += static_cast<size_t>(3 - channels))
        sample.data.push_back(static_cast<float>(tone[i] / 32768.0));
    instrument.samples["samples/bench.wav"] = sample;

    InstrumentWriter::Group group;
    group.name = "Bench";
    InstrumentWriter::Zone zone;
    zone.sampleName = "samples/bench.wav";
    zone.settings = InstrumentWriter::loopedZoneSettings(48, sampleFrames, 0);
    zone.settings.gain = -30.0f;
    group.zones.push_back(zone);
    instrument.groups.push_back(group);
    return instrument;
}

// The bare engine: load the file, hold the notes, render (through the
// reference render when asked). Below 0 when the file does not load or the
// render is silent in its first block or its last.
double measureEngine(const std::string& path, int voices, bool reference, int& playing)
{
    auto engine = std::make_unique<MInstrument>();
    if (!InstrumentFileReader::load(*engine, path) || engine->getNumGroups() == 0)
        return -1.0;
    engine->setSampleRate(static_cast<float>(renderRate));
    for (int v = 0; v < voices; ++v)
        engine->queueMidiEvent(0x90, static_cast<uint8_t>(channelOf(v)), static_cast<uint8_t>(HeldNotesBench::noteOf(v)), 100, 0);

    std::vector<std::vector<float>> channels(outputChannels, std::vector<float>(blockFrames));
    std::vector<float*> outputs;
    for (auto& c : channels)
        outputs.push_back(c.data());
    const int blocks = static_cast<int>(std::ceil(renderRate * renderSeconds / blockFrames));
    float firstPeak = 0.0f;
    const double start = BenchClock::cpuSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        if (reference)
            engine->renderReference(outputs.data(), outputChannels, blockFrames);
        else
            engine->render(outputs.data(), outputChannels, blockFrames);
        // One scan in the timed loop, as the host does.
        if (b == 0)
            firstPeak = RenderPeak::of(outputs.data(), 2, blockFrames);
    }
    const double cpu = BenchClock::cpuSeconds() - start;
    if (!(firstPeak > 0.0f) || !(RenderPeak::of(outputs.data(), 2, blockFrames) > 0.0f))
        return -1.0;
    playing = 0;
    for (int v = 0; v < engine->getNumVoices(); ++v)
        playing += engine->getVoice(v)->isPlaying() ? 1 : 0;
    return cpu;
}

[[maybe_unused]] bool writeMidi(const std::string& path, int voices)
{
    juce::MidiMessageSequence track;
    for (int v = 0; v < voices; ++v)
        track.addEvent(juce::MidiMessage::noteOn(1 + channelOf(v), HeldNotesBench::noteOf(v), static_cast<juce::uint8>(100)), 0.0);
    return HostBench::writeMidi(path, track);
}
}

int main()
{
    std::printf("plug-in path: 48 kHz, %d-frame blocks, %d output channels, %g s of audio; %u cores\n", blockFrames,
                outputChannels, renderSeconds, std::thread::hardware_concurrency());
#if !(defined(PARNAVEL_HOST_PROGRAM) && defined(PARNAVEL_VST3_BUNDLE))
    std::printf("the plug-in and the host are not part of this build: only the engine columns are measured\n");
#endif
    std::printf("%-22s %6s %15s %15s %9s %15s %9s %8s\n", "sample", "voices", "reference vf/s", "engine vf/s",
                "x before", "plug-in vf/s", "x before", "RTF");
    struct Row
    {
        const char* name;
        int channels;
        int interpolation;
    } const rows[] = {
        { "mono 16-bit cubic", 1, MVoice::interpolationCubic },
        { "stereo 16-bit optimal", 2, MVoice::interpolationOptimal },
    };
    for (const Row& row : rows)
        for (int voices : { 16, 64, 256 })
        {
            TempFolder home;
            [[maybe_unused]] const std::string folder = home.path() + "/instruments";
            const std::string path = home.file("instruments/Bench.vrx");
            if (!InstrumentWriter::write(path, makeInstrument(voices, row.channels, row.interpolation), false))
            {
                std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
                return 1;
            }
            int playing = 0;
            const double before = measureEngine(path, voices, true, playing);
            const double engine = measureEngine(path, voices, false, playing);
            if (before <= 0.0 || engine <= 0.0)
            {
                std::fprintf(stderr, "error: %s, %d voices, engine: no figure: %s did not load or its render was silent\n",
                             row.name, voices, path.c_str());
                return 1;
            }
            if (playing != voices)
                std::printf("  (warning: %d of %d voices still playing)\n", playing, voices);
            double plugin = -1.0;
#if defined(PARNAVEL_HOST_PROGRAM) && defined(PARNAVEL_VST3_BUNDLE)
            const std::string midi = home.file("notes.mid");
            if (!writeMidi(midi, voices))
            {
                std::fprintf(stderr, "error: cannot write %s\n", midi.c_str());
                return 1;
            }
            // The plug-in through the host, in a home of its own whose settings
            // file names the instrument's folder.
            const HostBench::Measurement measured = HostBench::measure(
                PARNAVEL_HOST_PROGRAM, PARNAVEL_VST3_BUNDLE, home.path(), folder, path, midi, renderSeconds, 1);
            if (!measured.failure.empty())
            {
                std::fprintf(stderr, "error: %s, %d voices, plug-in in the host: no figure: %s\n", row.name, voices,
                             measured.failure.c_str());
                return 1;
            }
            plugin = measured.cpuSeconds;
#endif
            const double voiceFrames = renderSeconds * renderRate * voices;
            if (plugin > 0.0)
                std::printf("%-22s %6d %15.0f %15.0f %9.2f %15.0f %9.2f %8.1f\n", row.name, voices,
                            voiceFrames / before, voiceFrames / engine, before / engine, voiceFrames / plugin,
                            before / plugin, renderSeconds / plugin);
            else
                std::printf("%-22s %6d %15.0f %15.0f %9.2f %15s %9s %8s\n", row.name, voices, voiceFrames / before,
                            voiceFrames / engine, before / engine, "-", "-", "-");
        }
    std::printf("(vf/s: voice-frames per CPU second; reference: the engine's frame-by-frame render; engine: its\n"
                " block render; plug-in: the module through the host (block render); x before: over the reference;\n"
                " RTF: seconds of audio per CPU second through the host)\n");
    return 0;
}

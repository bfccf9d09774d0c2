// Our half of the peer benchmark (bench/peer_benchmark.sh): writes, into the
// folder given, the instrument (one looped mono 16-bit 48 kHz sample, cubic
// interpolation, polyphony N, played from memory or streamed from disk, every
// effect off or all five on), the same sample as a 16-bit WAVE file and loop
// points for the peer's sound font, and a MIDI file holding N notes from the
// start; then renders that MIDI file through the built plug-in module in our
// command-line host (48 kHz, 512-frame blocks, offline: the streaming thread
// reads each voice's blocks ahead and the render reads one itself only when
// it is not ready) and prints the CPU seconds the render loop took (the best
// of three): the rendering thread's, and every thread's of the process over
// the same loop (the streaming thread's reads included).
//
//   bench_peer <folder> <voices> <seconds> <memory|streamed> <plain|effects>
//
// Prints "sample frames: F", "loop: S E", "ours cpu seconds: X" and
// "ours process cpu seconds: Y"; fails with a message on standard error, and
// no figures, when the instrument had not loaded as the render began or the
// render was silent.
#include "HeldNotesBench.h"
#include "HostBench.h"
#include "InstrumentWriter.h"
#include "voices/MVoice.h"
#include "WaveWriter.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr int sampleFrames = sampleRate * 10;
// Loop points inside the sample, as a sound font needs them (its sample data
// must go on past the loop).
constexpr int loopStart = 8;
constexpr int loopEnd = sampleFrames - 8;

// Held note n: a key from 36 to 71 (an octave below the root 48 to almost
// two above) on a channel of its own, skipping MIDI channel 10 (the peer's
// drum channel); 1-based MIDI channel. Up to 540 distinct notes.
int keyOf(int voice) { return 36 + voice % 36; }
int channelOf(int voice)
{
    const int c = (voice / 36) % 15;
    return c < 9 ? c + 1 : c + 2;
}

std::vector<int32_t> tone()
{
    const std::vector<double> stereo = HeldNotesBench::stereoTone(sampleFrames, true);
    std::vector<int32_t> mono(static_cast<size_t>(sampleFrames));
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<int32_t>(std::lround(stereo[2 * i]));
    return mono;
}

bool writeMidi(const std::string& path, int voices, double seconds)
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    for (int v = 0; v < voices; ++v)
        track.addEvent(juce::MidiMessage::noteOn(channelOf(v), keyOf(v), static_cast<juce::uint8>(100)), 0.0);
    // 960 ticks per quarter at 120 bpm: 1,920 ticks a second.
    const double end = seconds * 1920.0;
    for (int v = 0; v < voices; ++v)
        track.addEvent(juce::MidiMessage::noteOff(channelOf(v), keyOf(v)), end);
    track.addEvent(juce::MidiMessage::endOfTrack(), end);
    track.updateMatchedPairs();
    return HostBench::writeMidi(path, track);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: bench_peer <folder> <voices> <seconds> <memory|streamed> <plain|effects>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int voices = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const bool streamed = std::string(argv[4]) == "streamed";
    const bool effects = std::string(argv[5]) == "effects";
    if (voices < 1 || voices > 512 || !(seconds > 0.0))
    {
        std::fprintf(stderr, "voices 1..512 and seconds above 0\n");
        return 2;
    }

    const std::vector<int32_t> samples = tone();
    if (!WaveWriter::pcm(16, 1, samples, sampleRate).write(folder + "/sample.wav"))
    {
        std::fprintf(stderr, "cannot write %s/sample.wav\n", folder.c_str());
        return 1;
    }

    InstrumentWriter::Instrument instrument;
    instrument.name = "Peer";
    auto& s = instrument.settings;
    s.diskStreaming = s.storedDiskStreaming = streamed ? 1 : 0;
    s.polyphony = s.storedPolyphony = voices;
    s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = effects ? 1 : 0;
    s.interpolation = MVoice::interpolationCubic;
    s.velocityLowDb = 0;
    InstrumentWriter::Sample sample;
    sample.sampleRate = sampleRate;
    sample.channels = 1;
    for (const int32_t value : samples)
        sample.data.push_back(static_cast<float>(value) / 32768.0f);
    instrument.samples["samples/peer.wav"] = sample;
    InstrumentWriter::Group group;
    group.name = "Peer";
    InstrumentWriter::Zone zone;
    zone.sampleName = "samples/peer.wav";
    zone.settings = InstrumentWriter::loopedZoneSettings(48, sampleFrames, loopStart);
    zone.settings.loopEnd = loopEnd;
    zone.settings.gain = -30.0f;
    group.zones.push_back(zone);
    instrument.groups.push_back(group);
    if (!InstrumentWriter::write(folder + "/instruments/Peer.vrx", instrument, true))
    {
        std::fprintf(stderr, "cannot write the instrument in %s\n", folder.c_str());
        return 1;
    }
    const std::string midi = folder + "/notes.mid";
    if (!writeMidi(midi, voices, seconds))
    {
        std::fprintf(stderr, "cannot write %s\n", midi.c_str());
        return 1;
    }
    std::printf("sample frames: %d\nloop: %d %d\n", sampleFrames, loopStart, loopEnd);

#if defined(PARNAVEL_HOST_PROGRAM) && defined(PARNAVEL_VST3_BUNDLE)
    // A home of the run's own whose settings file names the instrument folder.
    const HostBench::Measurement ours
        = HostBench::measure(PARNAVEL_HOST_PROGRAM, PARNAVEL_VST3_BUNDLE, folder, folder + "/instruments",
                             folder + "/instruments/Peer.vrx", midi, seconds, 3, true);
    if (!ours.failure.empty())
    {
        std::fprintf(stderr, "error: %d notes, %s, %s: no figure: %s\n", voices, argv[4], argv[5],
                     ours.failure.c_str());
        return 1;
    }
    std::printf("ours cpu seconds: %.6f\nours process cpu seconds: %.6f\n", ours.cpuSeconds, ours.processSeconds);
    return 0;
#else
    std::fprintf(stderr, "the plug-in and the host are not part of this build\n");
    return 1;
#endif
}

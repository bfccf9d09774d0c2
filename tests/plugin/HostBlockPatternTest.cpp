// The output does not depend on how the host cuts the render into process
// calls. Hosts cut their cycles at automation points, so block lengths vary
// within a render; every event and parameter change must still take effect at
// its own frame and everything else run on unchanged. Our host renders one
// phrase (notes, sustain, mod wheel, an envelope-rescaling controller, pitch
// bend, host parameters changed at given frames) through a streaming
// instrument with the filter and every effect on, offline, in constant
// blocks, in blocks of seeded random lengths and in blocks of one frame: all
// renders must be equal bit for bit on every output pair.
#include "HostRunner.h"
#include "InstrumentWriter.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <thread>

namespace
{
constexpr int32_t sampleFrames = 2 * 44100;

// A tone with a little noise on the 16-bit grid, different on each channel.
InstrumentWriter::Sample tone(int32_t channels, double hertz)
{
    InstrumentWriter::Sample sample;
    sample.channels = channels;
    sample.data.resize(static_cast<size_t>(sampleFrames) * static_cast<size_t>(channels));
    uint32_t noise = 777u;
    for (int32_t i = 0; i < sampleFrames; ++i)
        for (int32_t c = 0; c < channels; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            const double v = 0.4 * std::sin(6.283185307179586 * hertz * (c + 1) * i / 44100.0)
                           + static_cast<double>(static_cast<int32_t>(noise >> 22) - 512) / 32768.0;
            sample.data[static_cast<size_t>(i * channels + c)] = static_cast<float>(std::round(v * 32768.0) / 32768.0);
        }
    return sample;
}

InstrumentWriter::Instrument instrument()
{
    InstrumentWriter::Instrument in;
    in.name = "Blocks";
    InstrumentSettings& s = in.settings;
    // Streamed. A loop's crossfade restarts in every stream block that holds
    // part of its tail, and the stream's blocks are at least twice the
    // host's largest block: these are longer than twice every --block below,
    // so every render streams the same blocks.
    s.diskStreaming = s.storedDiskStreaming = 1;
    s.streamBufferFrames = s.storedStreamBufferFrames = 10000;
    s.polyphony = s.storedPolyphony = 16;
    s.lfoTarget = 1;       // pitch, its depth on the mod wheel
    s.lfoDepthSource = 1;
    s.lfoRate = 5.0f;
    s.filterType = 1;
    s.filterCutoff = 0.8f;
    s.distortionEnabled = 1;
    s.distortionDrive = 0.3f;
    s.distortionMix = 0.3f;
    s.cabinetEnabled = 1;
    s.delayEnabled = 1;
    s.delayTime = 0.05f;
    s.delayFeedback = 0.4f;
    s.delayMix = 0.3f;
    s.chorusEnabled = 1;
    s.reverbEnabled = 1;
    s.reverbMix = 0.3f;

    // Two groups, the second also on Aux 2, with envelopes long enough for
    // the rescaling controllers to matter.
    for (int g = 0; g < 2; ++g)
    {
        InstrumentWriter::Group group;
        group.name = g == 0 ? "Tone" : "Pad";
        group.settings.outputBus = g == 0 ? 0 : 2;
        InstrumentWriter::Zone zone;
        zone.sampleName = g == 0 ? "samples/tone.wav" : "samples/pad.wav";
        zone.settings = InstrumentWriter::zoneSettings(60, g == 0 ? 50 : 30, g == 0 ? 90 : 49, 1, 127, sampleFrames);
        zone.settings.playMode = 2;
        // The crossfaded tail (4,800 frames) inside one stream block.
        zone.settings.loopStart = 12000;
        zone.settings.loopEnd = 36000;
        zone.settings.loopCrossfade = 1;
        zone.settings.attack = 40.0f;
        zone.settings.decay = 200.0f;
        zone.settings.sustain = -9.0f;
        zone.settings.release = 150.0f;
        group.zones.push_back(zone);
        in.samples[zone.sampleName] = tone(g == 0 ? 1 : 2, g == 0 ? 261.6 : 110.0);
        in.groups.push_back(group);
    }
    return in;
}

// The phrase as a MIDI file: 960 ticks a quarter at 120 BPM, so a tick is 25
// frames at 48 kHz.
bool writePhrase(const std::string& path)
{
    juce::MidiMessageSequence track;
    auto at = [&](double seconds, const juce::MidiMessage& message) {
        track.addEvent(message, std::round(seconds * 1920.0));
    };
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    at(0.00, juce::MidiMessage::controllerEvent(1, 1, 0));
    at(0.05, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)));
    at(0.06, juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(80)));
    at(0.30, juce::MidiMessage::controllerEvent(1, 1, 90));
    at(0.40, juce::MidiMessage::pitchWheel(1, 12000));
    at(0.45, juce::MidiMessage::controllerEvent(1, 64, 127));
    at(0.50, juce::MidiMessage::noteOff(1, 60));
    at(0.51, juce::MidiMessage::noteOff(1, 64));
    at(0.55, juce::MidiMessage::controllerEvent(1, 73, 20));
    at(0.60, juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(110)));
    at(0.70, juce::MidiMessage::pitchWheel(1, 4000));
    at(0.90, juce::MidiMessage::controllerEvent(1, 64, 0));
    at(1.00, juce::MidiMessage::controllerEvent(1, 73, 110));
    at(1.01, juce::MidiMessage::noteOn(1, 72, static_cast<juce::uint8>(90)));
    at(1.02, juce::MidiMessage::noteOn(1, 40, static_cast<juce::uint8>(70)));
    at(1.20, juce::MidiMessage::noteOff(1, 67));
    at(1.30, juce::MidiMessage::pitchWheel(1, 8192));
    at(1.40, juce::MidiMessage::controllerEvent(1, 1, 30));
    at(1.45, juce::MidiMessage::controllerEvent(1, 72, 120));
    at(1.80, juce::MidiMessage::noteOff(1, 72));
    at(1.85, juce::MidiMessage::noteOff(1, 40));
    at(2.00, juce::MidiMessage::noteOn(1, 55, static_cast<juce::uint8>(127)));
    at(2.40, juce::MidiMessage::noteOff(1, 55));
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(960);
    file.addTrack(track);
    juce::File target(path);
    target.deleteFile();
    juce::FileOutputStream stream(target);
    return stream.openedOk() && file.writeTo(stream);
}
} // namespace

TEST(HostBlockPattern, OutputDoesNotDependOnTheBlockLengths)
{
    TestHome home;
    const std::string folder = home.path() + "/instruments";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(InstrumentWriter::write(folder + "/Blocks.vrx", instrument(), false));
    ASSERT_TRUE(TestHome::useInstrumentFolder(folder));
    const std::string midi = home.path() + "/phrase.mid";
    ASSERT_TRUE(writePhrase(midi));

    struct Render
    {
        juce::StringArray blocks;
        std::string output;
        uint32_t exitCode = 0;
        bool ran = false;
        std::vector<float> values;
        int channels = 0;
    };
    const juce::StringArray patterns[] = {
        { "--block", "512" },
        { "--block", "512", "--block-pattern", "random:1" },
        { "--block", "512", "--block-pattern", "random:2" },
        { "--block", "4096", "--block-pattern", "random:3" },
        { "--block", "37", "--block-pattern", "random:4" },
        { "--block", "1" },
    };
    std::vector<Render> renders(std::size(patterns));
    for (size_t i = 0; i < renders.size(); ++i)
        renders[i].blocks = patterns[i];
    // Host parameters at frames that fall inside blocks of every pattern;
    // the host starts a block at each.
    const juce::StringArray automation { "--automate", "Gain=0.8@20011",
                                         "--automate", "LFO Rate=0.3@30000",
                                         "--automate", "Filter Cutoff Frequency=0.7@40001",
                                         "--automate", "Group 1 Attack=0.3@45555",
                                         "--automate", "Delay Mix=0.6@70003",
                                         "--automate", "Chorus Enable=0@90000",
                                         "--automate", "Group 2 Tune=0.6@100001" };
    auto run = [&](size_t index) {
        Render& r = renders[index];
        const std::string wave = home.path() + "/render" + std::to_string(index) + ".wav";
        juce::StringArray arguments { "--render", wave.c_str(), "--midi", midi.c_str(), "--float", "--all-pairs",
                                      "--offline", "--rate", "48000", "--seconds", "3", "--settle", "60000" };
        arguments.addArray(r.blocks);
        arguments.addArray(automation);
        r.ran = HostRunner::run(PARNAVEL_VST3_BUNDLE, arguments, r.output, r.exitCode);
        r.values = HostRunner::readWave(wave, r.channels);
    };
    for (size_t next = 0; next < renders.size();)
    {
        std::vector<std::thread> batch;
        for (int k = 0; k < 4 && next < renders.size(); ++k)
            batch.emplace_back(run, next++);
        for (auto& thread : batch)
            thread.join();
    }

    const Render& reference = renders.front();
    ASSERT_TRUE(reference.ran);
    ASSERT_EQ(reference.exitCode, 0u) << reference.output;
    ASSERT_EQ(reference.channels, 32);
    const size_t frames = reference.values.size() / 32;
    ASSERT_EQ(frames, 144000u);
    // Both groups sound, on the main pair and the second group on Aux 2 too.
    auto peak = [&](int channel) {
        float largest = 0.0f;
        for (size_t i = 0; i < frames; ++i)
            largest = std::max(largest, std::abs(reference.values[static_cast<size_t>(channel) * frames + i]));
        return largest;
    };
    EXPECT_GT(peak(0), 0.01f);
    EXPECT_GT(peak(4), 0.01f);
    EXPECT_EQ(peak(2), 0.0f);

    for (size_t i = 1; i < renders.size(); ++i)
    {
        const Render& r = renders[i];
        SCOPED_TRACE(r.blocks.joinIntoString(" ").toStdString());
        ASSERT_TRUE(r.ran);
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        ASSERT_EQ(r.values.size(), reference.values.size());
        size_t differing = 0, first = r.values.size();
        for (size_t v = 0; v < r.values.size(); ++v)
            if (r.values[v] != reference.values[v])
            {
                ++differing;
                first = std::min(first, v);
            }
        EXPECT_EQ(differing, 0u) << "first at channel " << first / frames << ", frame " << first % frames;
    }
}

// Offline bounces of a streamed instrument through our command-line host: the
// host renders as fast as it can, and every block a streaming voice plays must
// already hold its data, so the streamed render equals the render of the same
// instrument played from memory, sample for sample.
#include "HostRunner.h"
#include "InstrumentWriter.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <thread>

namespace
{
constexpr int32_t sampleFrames = 3 * 44100;

// Noise on the 16-bit grid, so the WAVE file holds it exactly.
InstrumentWriter::Sample noise(int32_t channels)
{
    InstrumentWriter::Sample sample;
    sample.channels = channels;
    sample.data.resize(static_cast<size_t>(sampleFrames) * static_cast<size_t>(channels));
    uint32_t state = 12345u;
    for (float& value : sample.data)
    {
        state = state * 1664525u + 1013904223u;
        value = static_cast<float>(static_cast<int32_t>(state >> 17) - 16384) / 32768.0f;
    }
    return sample;
}

struct Case
{
    const char* name;
    int32_t blockFrames;
    int32_t interpolation;  // 0 linear, 1 cubic, 2 optimal
    bool loop;
    bool stereo;
    int rate;               // the host's; the file is at 44.1 kHz
};

// The phrase plays notes 60, 64, 67 and 72 against root 60: increments 1 to 2,
// times the ratio of the rates.
const Case cases[] = {
    { "B64 linear", 64, 0, false, false, 44100 },
    { "B64 optimal looped at 48 kHz", 64, 2, true, true, 48000 },
    { "B256 cubic looped at 48 kHz", 256, 1, true, false, 48000 },
    { "B256 optimal", 256, 2, false, true, 44100 },
    { "B44100 optimal looped at 48 kHz", 44100, 2, true, true, 48000 },
    { "B44100 linear at 32 kHz", 44100, 0, false, false, 32000 },
};

InstrumentWriter::Instrument instrumentFor(const Case& c, bool streamed)
{
    InstrumentWriter::Instrument instrument;
    instrument.name = std::string(c.name) + (streamed ? " streamed" : " memory");
    InstrumentSettings& s = instrument.settings;
    s.diskStreaming = s.storedDiskStreaming = streamed ? 1 : 0;
    s.streamBufferFrames = s.storedStreamBufferFrames = c.blockFrames;
    s.polyphony = s.storedPolyphony = 8;
    s.interpolation = c.interpolation;
    InstrumentWriter::Group group;
    group.name = "Noise";
    InstrumentWriter::Zone zone;
    zone.sampleName = std::string("samples/") + c.name + ".wav";
    zone.settings = InstrumentWriter::zoneSettings(60, 0, 127, 0, 127, sampleFrames);
    zone.settings.start = 37;
    if (c.loop)
    {
        zone.settings.playMode = 2;
        zone.settings.loopStart = 20000;
        zone.settings.loopEnd = 31111;
    }
    // The crossfade belongs to the streaming path only.
    zone.settings.loopCrossfade = 0;
    group.zones.push_back(zone);
    instrument.groups.push_back(group);
    InstrumentWriter::Sample sample = noise(c.stereo ? 2 : 1);
    if (c.loop)
    {
        // A seamless loop: from memory the voice reads the frames around the
        // loop's ends as the file has them, streamed it reads the loop's other
        // end there; with these frames equal both read the same.
        const int64_t loopStart = zone.settings.loopStart, loopEnd = zone.settings.loopEnd;
        auto at = [&](int64_t frame, int ch) -> float& {
            return sample.data[static_cast<size_t>(frame * sample.channels + ch)];
        };
        for (int ch = 0; ch < sample.channels; ++ch)
        {
            at(loopStart - 1, ch) = at(loopEnd - 1, ch);
            at(loopEnd, ch) = at(loopStart, ch);
            at(loopEnd + 1, ch) = at(loopStart + 1, ch);
        }
    }
    instrument.samples[zone.sampleName] = sample;
    return instrument;
}
} // namespace

TEST(HostOfflineStreaming, StreamedInstrumentRendersExactlyWhatTheMemoryVersionRenders)
{
    TestHome home;
    // Every instrument in one folder; programs go by name, so "0 first" (which
    // the plug-in loads at once) is program 0, then each case's "memory" and
    // "streamed" versions in the order of the table (its names sort that way).
    const std::string folder = home.path() + "/instruments";
    std::filesystem::create_directories(folder);
    InstrumentWriter::Instrument first = instrumentFor(cases[0], false);
    first.name = "0 first";
    // Silent for the phrase: a render that did not get its program is silent.
    first.groups[0].zones[0].settings.keyHigh = 10;
    ASSERT_TRUE(InstrumentWriter::write(folder + "/0 first.vrx", first, false));
    const size_t numCases = sizeof(cases) / sizeof(cases[0]);
    for (size_t i = 0; i < numCases; ++i)
        for (const bool streamed : { false, true })
            ASSERT_TRUE(InstrumentWriter::write(folder + "/" + std::to_string(i + 1) + (streamed ? " b" : " a") + ".vrx",
                                                instrumentFor(cases[i], streamed), false));
    ASSERT_TRUE(TestHome::useInstrumentFolder(folder));

    // Each render picks its program in a host process of its own; a few run
    // side by side.
    struct Render
    {
        std::string name;
        std::string output;
        uint32_t exitCode = 0;
        bool ran = false;
        std::vector<float> values;
        int channels = 0;
    };
    std::vector<Render> renders(2 * numCases);
    auto run = [&](size_t index) {
        Render& r = renders[index];
        const Case& c = cases[index / 2];
        const std::string wave = folder + "/render" + std::to_string(index) + ".wav";
        r.ran = HostRunner::run(PARNAVEL_VST3_BUNDLE,
                                { "--info", "--render", wave.c_str(), "--float", "--offline", "--program",
                                  juce::String(static_cast<int>(index) + 1), "--rate", juce::String(c.rate),
                                  "--settle", "30000" },
                                r.output, r.exitCode);
        r.name = HostRunner::values(r.output)["program " + std::to_string(index + 1)];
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

    for (size_t i = 0; i < numCases; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Render& memory = renders[2 * i];
        const Render& streamed = renders[2 * i + 1];
        for (const Render* r : { &memory, &streamed })
        {
            ASSERT_TRUE(r->ran);
            ASSERT_EQ(r->exitCode, 0u) << r->output;
            ASSERT_EQ(r->channels, 2);
        }
        EXPECT_EQ(memory.name, std::string(c.name) + " memory");
        EXPECT_EQ(streamed.name, std::string(c.name) + " streamed");
        ASSERT_EQ(memory.values.size(), streamed.values.size());
        float peak = 0.0f, streamedPeak = 0.0f;
        size_t differing = 0, firstDifference = memory.values.size();
        for (size_t v = 0; v < memory.values.size(); ++v)
        {
            peak = std::max(peak, std::abs(memory.values[v]));
            streamedPeak = std::max(streamedPeak, std::abs(streamed.values[v]));
            if (memory.values[v] != streamed.values[v])
            {
                ++differing;
                firstDifference = std::min(firstDifference, v);
            }
        }
        EXPECT_GT(peak, 0.01f);
        EXPECT_GT(streamedPeak, 0.01f);
        EXPECT_EQ(differing, 0u) << "the first at value " << firstDifference << " of " << memory.values.size();
    }
}

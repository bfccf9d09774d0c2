// The block render (runs between events, voice by voice) against the
// frame-by-frame reference render: two engines built alike get the same
// events and blocks, one through render and one through renderReference, and
// every output channel must match bit for bit, on the SSE2 baseline and on
// the AVX2 path of the steady stretches alike. The cabinet's convolver gives
// the same bits for one sample per call as for runs, so it is in the table
// too; its distance to the former per-sample convolver is the amp channel
// test's.
#include "EngineTestKit.h"
#include "streaming/MDSVoice.h"
#include "streaming/MStreamingThread.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One MIDI message, queued before block number block is rendered; status carries the message type
// in its high nibble and the channel in its low one, and time goes to queueMidiEvent as it is.
struct Event
{
    int block;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    int time;
};

// One case rendered both ways; add in scenarios fills empty blocks with sizes and empty events
// with playing().
struct Scenario
{
    const char* name = "";
    int polyphony = 8;
    int channels = 2;
    // streaming, store16Bit, streamBlock and polyphony go into both the live and the stored
    // settings fields in Rig.
    bool streaming = false;
    bool store16Bit = true;
    int32_t streamBlock = 1024;
    int32_t interpolation = 1;
    // Picks one of the three wave files by name: "mono", "stereo", and anything else gives the 48
    // kHz stereo file.
    const char* wave = "mono";
    std::vector<int> blocks;
    std::vector<Event> events;
    // Settings, groups and zone tweaks on top of the plain set-up.
    std::function<void(MInstrument&, InstrumentSettings&)> setup;
    std::function<void(ZoneSettings&)> zone;
    // After the zones (the host's largest block, say).
    std::function<void(MInstrument&)> after;
    // Rendering offline: streaming voices serve their refills themselves.
    bool offline = false;
};

// Sines with some noise, distinct on each channel, long enough for the
// scenarios' notes; the zones loop over frames 1000 to 4000 (several
// times in a scenario) unless a scenario says otherwise.
std::string writeTone(TempFolder& folder, const std::string& name, int channels, uint32_t rate)
{
    // 30000 frames, which is 60000 interleaved values for stereo.
    const int frames = 30000;
    std::vector<int32_t> samples(static_cast<size_t>(frames * channels));
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            // A linear congruential generator with a fixed seed, so both rigs and every run read
            // the same file; noise >> 20 keeps 12 bits, 0 to 4095, and minus 2048 centres it, so
            // with the sine's 20000 each value stays within ±22048, inside 16 bits.
            noise = noise * 1664525u + 1013904223u;
            const double v = std::sin(0.013 * i * (c + 1)) * 20000.0 + static_cast<double>(noise >> 20) - 2048.0;
            // Interleaved: frame i of channel c sits at i * channels + c.
            samples[static_cast<size_t>(i * channels + c)] = static_cast<int32_t>(v);
        }
    const std::string path = folder.file(name);
    WaveWriter::pcm(16, channels, samples, rate).write(path);
    return path;
}

// An engine set up from a scenario; the test builds two from the same scenario and path, one for
// each render.
struct Rig
{
    Rig(const Scenario& s, const std::string& path)
    {
        engine = std::make_unique<MInstrument>();
        InstrumentSettings& settings = engine->getSettings();
        // These settings are written to both the live and the stored fields before createVoices;
        // interpolation and the scenario's setup come only after the voices exist.
        settings.diskStreaming = settings.storedDiskStreaming = s.streaming ? 1 : 0;
        settings.streamBufferFrames = settings.storedStreamBufferFrames = s.streamBlock;
        settings.store16Bit = settings.storedStore16Bit = s.store16Bit ? 1 : 0;
        settings.polyphony = settings.storedPolyphony = s.polyphony;
        engine->createVoices();
        settings.interpolation = s.interpolation;
        MGroup* group = engine->getGroup(0);
        if (s.setup)
            s.setup(*engine, settings);
        // updateSettings runs after setup, so a setup's changes and the groups it creates are in
        // place before the zones are added.
        engine->updateSettings();
        // One zone per group, all over the same file, so groups made in setup (release, aux) get a
        // zone too.
        for (int g = 0; g < engine->getNumGroups(); ++g)
        {
            MGroup* target = engine->getGroup(g);
            auto* zone = new MZone(engine.get(), path, nullptr, 0);
            ZoneSettings& z = zone->getSettings();
            // Each zone spans every key and velocity with root 60 and loop points 1000 and 4000;
            // s.zone overrides these before finishLoad runs.
            z.rootNote = 60;
            z.keyLow = 0;
            z.keyHigh = 127;
            z.velocityLow = 0;
            z.velocityHigh = 127;
            z.attack = 3.0f;
            z.decay = 40.0f;
            z.sustain = -6.0f;
            z.release = 20.0f;
            z.playMode = 2;
            z.loopStart = 1000;
            z.loopEnd = 4000;
            if (s.zone)
                s.zone(z);
            zone->finishLoad();
            target->addZone(zone);
            (void) group;
        }
        // after runs once every group has its zone, and setNonRealtime comes last.
        if (s.after)
            s.after(*engine);
        engine->setNonRealtime(s.offline);
    }

    // Every channel of every block, one after the other.
    std::vector<float> run(const Scenario& s, bool reference)
    {
        std::vector<float> all;
        std::vector<std::vector<float>> out(static_cast<size_t>(s.channels));
        std::vector<float*> pointers(static_cast<size_t>(s.channels));
        for (size_t b = 0; b < s.blocks.size(); ++b)
        {
            // Each block scans every event and queues the ones tagged with its index before
            // rendering; events tagged past the last block are never queued.
            for (const Event& e : s.events)
                if (e.block == static_cast<int>(b))
                    engine->queueMidiEvent(e.status & 0xF0, e.status & 0x0F, e.data1, e.data2, e.time);
            const int frames = s.blocks[b];
            for (size_t c = 0; c < out.size(); ++c)
            {
                // Every frame is reset to 9.0 for each block, so a frame that one render writes
                // and the other leaves untouched shows as a difference.
                out[c].assign(static_cast<size_t>(frames), 9.0f);
                pointers[c] = out[c].data();
            }
            if (reference)
                engine->renderReference(pointers.data(), s.channels, frames);
            else
                engine->render(pointers.data(), s.channels, frames);
            // processStreamRequests runs after each block in both runs, so both rigs get their
            // refills at the same points.
            if (s.streaming)
                engine->processStreamRequests();
            // Appended channel by channel for each block: with blocks of 512 and 7 frames on two
            // channels, values 0 to 511 are block 0 channel 0, 512 to 1023 its channel 1, then
            // 1024 to 1030 are block 1 channel 0.
            for (const auto& channel : out)
                all.insert(all.end(), channel.begin(), channel.end());
        }
        return all;
    }

    std::unique_ptr<MInstrument> engine;
};

// Channel 0 messages: note on, note off and controller.
Event on(int block, int note, int time, int velocity = 100) { return { block, 0x90, uint8_t(note), uint8_t(velocity), time }; }
Event off(int block, int note, int time) { return { block, 0x80, uint8_t(note), 0, time }; }
Event cc(int block, int number, int value, int time) { return { block, 0xB0, uint8_t(number), uint8_t(value), time }; }
// A 14-bit value split into its low and high 7 bits: 12000 gives 96 and 93 (93 * 128 + 96), and
// 8192 gives 0 and 64.
Event bend(int block, int value, int time)
{
    return { block, 0xE0, uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F), time };
}

// Notes starting and ending inside blocks of every size.
std::vector<Event> playing()
{
    // Four notes (60, 64, 67, 72) sound together from block 1, and note offs fall in the 1-frame
    // block 2 and the 4096-frame block 3.
    return { on(0, 60, 3), on(0, 64, 300), on(1, 67, 0), on(1, 72, 5), off(2, 64, 1), on(2, 55, 0),
             on(3, 48, 1000), off(3, 60, 4000), off(4, 67, 100), on(4, 79, 200), off(5, 72, 0), off(5, 55, 0),
             off(6, 48, 3), off(6, 79, 3) };
}
// Eight blocks from 1 to 4096 frames, 7540 frames in all.
const std::vector<int> sizes = { 512, 7, 1, 4096, 512, 300, 64, 2048 };

Scenario named(const char* name, int polyphony)
{
    Scenario s;
    s.name = name;
    s.polyphony = polyphony;
    return s;
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    // Takes s by value, so a caller can change the same Scenario and add it again.
    auto add = [&](Scenario s) {
        if (s.blocks.empty())
            s.blocks = sizes;
        if (s.events.empty())
            s.events = playing();
        list.push_back(std::move(s));
    };
    add(named("MonoCubic", 8));
    { Scenario s = named("StereoOptimal", 8); s.wave = "stereo"; s.interpolation = 2; add(s); }
    { Scenario s = named("StereoLinear48k", 8); s.wave = "stereo48"; s.interpolation = 0; add(s); }
    { Scenario s = named("FlatEnvelopePanned", 8); s.wave = "stereo";
      s.zone = [](ZoneSettings& z) { z.decay = 0.0f; z.sustain = 0.0f; z.pan = -0.4f; z.fineTune = 13.0f; }; add(s); }
    { Scenario s = named("SamplesEndingInsideRuns", 8);
      s.zone = [](ZoneSettings& z) { z.playMode = 0; z.end = 3001; }; add(s); }
    { Scenario s = named("FloatStorage", 8); s.wave = "stereo"; s.store16Bit = false; s.interpolation = 2; add(s); }
    { Scenario s = named("MonoFloatLinear", 8); s.store16Bit = false; s.interpolation = 0; add(s); }
    { Scenario s = named("BlocksOfOne", 8); s.blocks = std::vector<int>(600, 1);
      s.events = { on(0, 60, 0), on(3, 62, 0), off(200, 60, 0), on(201, 64, 0), off(599, 64, 0) }; add(s); }
    { Scenario s = named("StealsWithFewVoices", 2); add(s); }
    { Scenario s = named("MonoWithGlide", 4);
      s.setup = [](MInstrument&, InstrumentSettings& st) { st.playMode = 1; st.glideTime = 30.0f; }; add(s); }
    { Scenario s = named("LegatoWithGlide", 4);
      s.setup = [](MInstrument&, InstrumentSettings& st) { st.playMode = 2; st.glideTime = 50.0f; }; add(s); }
    { Scenario s = named("PitchBend", 8);
      s.events = playing();
      for (Event e : { bend(0, 12000, 100), bend(1, 2000, 3), bend(3, 8192, 2000), bend(5, 0, 1) })
          s.events.push_back(e);
      add(s); }
    for (int target : { 1, 2, 3 })
    {
        Scenario s = named(target == 1 ? "LfoOnPitch" : (target == 2 ? "LfoOnExpression" : "LfoOnPan"), 8);
        // target is captured by value: the std::function runs later, in Rig, after this loop
        // variable is gone.
        s.setup = [target](MInstrument&, InstrumentSettings& st) {
            st.lfoTarget = target;
            st.lfoDepth = target == 1 ? 0.7f : 0.9f;
            st.lfoRate = 6.0f;
            st.lfoShape = 0;
            st.lfoDepthSource = 0;
        };
        add(s);
    }
    for (int type : { 1, 2 })
    {
        Scenario s = named(type == 1 ? "LowPassFilter" : "HighPassFilter", 8);
        s.setup = [type](MInstrument&, InstrumentSettings& st) { st.filterType = type; st.filterCutoff = 0.3f; };
        add(s);
    }
    { Scenario s = named("SustainPedal", 8);
      s.events = playing();
      for (Event e : { cc(1, 64, 127, 7), cc(4, 64, 0, 300), cc(5, 64, 100, 0), cc(6, 64, 0, 1) })
          s.events.push_back(e);
      add(s); }
    { Scenario s = named("ReleaseTriggers", 8);
      s.setup = [](MInstrument& e, InstrumentSettings&) {
          // The new group has no zone yet; Rig's zone loop gives it one because it runs after
          // setup.
          MGroup* g = e.createGroup("release");
          g->settings.releaseTrigger = 1;
          e.activateGroup(g);
      };
      add(s); }
    { Scenario s = named("ExclusiveGroups", 8);
      s.zone = [](ZoneSettings& z) { z.exclusiveGroup = 3; }; add(s); }
    { Scenario s = named("AuxiliaryRouting", 8); s.channels = 32;
      s.setup = [](MInstrument& e, InstrumentSettings&) {
          e.getGroup(0)->settings.outputBus = 2;
          MGroup* g = e.createGroup("aux");
          g->settings.outputBus = 15;
          e.activateGroup(g);
      };
      add(s); }
    for (int clip : { 0, 1 })
    {
        Scenario s = named(clip ? "LoudWithClip" : "LoudWithoutClip", 8);
        s.channels = 6;
        // The same 12 dB gain with clipOutput 0 and 1, and group 0 on bus 1, over six channels.
        s.setup = [clip](MInstrument& e, InstrumentSettings& st) {
            st.clipOutput = clip;
            st.gain = 12.0f;
            e.getGroup(0)->settings.outputBus = 1;
        };
        add(s);
    }
    { Scenario s = named("EffectsButTheCabinet", 8);
      s.setup = [](MInstrument&, InstrumentSettings& st) {
          st.distortionEnabled = st.delayEnabled = st.chorusEnabled = st.reverbEnabled = 1;
          st.delayTime = 0.05f;
          st.delayFeedback = 0.5f;
      };
      s.events = playing();
      // Effect values changed by controllers inside blocks.
      s.events.push_back(cc(2, 7, 60, 100));
      s.events.push_back(cc(4, 10, 20, 3));
      add(s); }
    { Scenario s = named("Cabinet", 8);
      s.setup = [](MInstrument&, InstrumentSettings& st) { st.cabinetEnabled = 1; };
      add(s); }
    for (bool stereo : { false, true })
        for (bool short16 : { true, false })
        {
            // Indexed by the bools as 0 or 1: stereo picks the row and short16 the column.
            static const char* names[2][2] = { { "StreamedMonoFloat", "StreamedMonoInt16" },
                                               { "StreamedStereoFloat", "StreamedStereoInt16" } };
            Scenario s = named(names[stereo][short16], 8);
            s.streaming = true;
            s.store16Bit = short16;
            s.streamBlock = 1024;
            s.wave = stereo ? "stereo" : "mono";
            s.interpolation = 2;
            // Twelve blocks, 2208 frames, against stream blocks of 1024 frames.
            s.blocks = { 256, 7, 1, 300, 256, 100, 64, 256, 256, 256, 200, 256 };
            s.events = { on(0, 60, 3), on(1, 67, 2), on(3, 72, 100), off(5, 60, 50), on(6, 55, 0),
                         off(9, 67, 20), off(10, 72, 0), off(11, 55, 7) };
            add(s);
            // A loop ending inside the preload: the preload holds its passes.
            s.name = stereo ? (short16 ? "StreamedShortLoopStereoInt16" : "StreamedShortLoopStereoFloat")
                            : (short16 ? "StreamedShortLoopMonoInt16" : "StreamedShortLoopMonoFloat");
            // The second add reuses s with the earlier settings and only a new name and zone; the
            // first add already took its own copy.
            s.zone = [](ZoneSettings& z) { z.loopStart = 50; z.loopEnd = 300; };
            add(s);
        }
    // A crossfaded loop ending inside the preload: the preload's pieces
    // between its faded tails play through the steady loop, the tails frame by
    // frame; the blocks hold their tails faded.
    for (bool short16 : { true, false })
    {
        Scenario s = named(short16 ? "StreamedCrossfadedLoopInt16" : "StreamedCrossfadedLoopFloat", 8);
        s.streaming = true;
        s.store16Bit = short16;
        // Stream blocks of 16384 frames and 60 host blocks of 512 frames, 30720 frames in all,
        // with the loop at 6000 to 12000.
        s.streamBlock = 16384;
        s.wave = "stereo";
        s.interpolation = 1;
        s.blocks = std::vector<int>(60, 512);
        s.events = { on(0, 60, 3), on(2, 72, 100), off(30, 60, 50), on(31, 55, 0), off(40, 72, 20), off(59, 55, 7) };
        s.zone = [](ZoneSettings& z) {
            z.loopStart = 6000;
            z.loopEnd = 12000;
            z.loopCrossfade = 1;
        };
        add(s);
    }
    // Blocks far smaller than the host's: a ring of more blocks.
    { Scenario s = named("StreamedRingForLargeHostBlocks", 8);
      s.streaming = true;
      s.streamBlock = 256;
      s.interpolation = 2;
      s.blocks = std::vector<int>(24, 512);
      s.events = { on(0, 60, 3), on(1, 72, 100), off(10, 60, 50), on(11, 55, 0), off(20, 72, 20), off(23, 55, 7) };
      // Host blocks of 512 frames against stream blocks of 256 frames; the test then checks that
      // voice 0 has more than two ring blocks.
      s.after = [](MInstrument& e) { e.setMaximumBlockSize(512); };
      // Offline: a note's first host block needs blocks its preload does not
      // cover, which only an offline render is sure to have in time.
      s.offline = true;
      add(s); }
    return list;
}

// Compares bit patterns, where == would take 0.0 and -0.0 as equal and a NaN as unequal to itself.
uint32_t bitsOf(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
} // namespace

// Both vector paths of the steady stretches: the x86-64 baseline (SSE2),
// forced, and the wider one (AVX2), which runs where the processor has it.
class BlockRender : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The setting is made through the class and outlives the test, so TearDown allows wide
        // lanes again; the assert checks that a forced baseline really took effect.
        MVoice::allowWideLanes(GetParam());
        if (GetParam() && !MVoice::usesWideLanes())
            GTEST_SKIP() << "this processor has no AVX2";
        ASSERT_EQ(MVoice::usesWideLanes(), GetParam());
    }
    void TearDown() override { MVoice::allowWideLanes(true); }
};

TEST_P(BlockRender, EqualsTheFrameByFrameRenderBitForBit)
{
    // The three wave files are written once and shared by every scenario.
    TempFolder folder;
    const std::string mono = writeTone(folder, "mono.wav", 1, 44100);
    const std::string stereo = writeTone(folder, "stereo.wav", 2, 44100);
    const std::string stereo48 = writeTone(folder, "stereo48.wav", 2, 48000);
    for (const Scenario& s : scenarios())
    {
        SCOPED_TRACE(s.name);
        const std::string path = std::strcmp(s.wave, "mono") == 0 ? mono
                                 : std::strcmp(s.wave, "stereo") == 0 ? stereo : stereo48;
        Rig blockRig(s, path);
        Rig frameRig(s, path);
        // Random zone choices alike in both.
        blockRig.engine->seedRandom(77);
        frameRig.engine->seedRandom(77);
        const std::vector<float> block = blockRig.run(s, false);
        const std::vector<float> frame = frameRig.run(s, true);
        ASSERT_EQ(block.size(), frame.size());
        bool sound = false;
        size_t firstDifference = block.size();
        // The loop stops at the first differing value; sound looks only at the values up to there
        // and needs one non-zero frame value.
        for (size_t i = 0; i < block.size() && firstDifference == block.size(); ++i)
        {
            sound = sound || frame[i] != 0.0f;
            if (bitsOf(block[i]) != bitsOf(frame[i]))
                firstDifference = i;
        }
        EXPECT_TRUE(sound);
        if (s.streaming)
        {
            // The notes really streamed: blocks were read from disk.
            uint64_t refills = 0;
            // Counts refills over the voices that are MDSVoice; for a streamed scenario the sum
            // must be above zero.
            for (int v = 0; v < blockRig.engine->getNumVoices(); ++v)
                if (auto* voice = dynamic_cast<MDSVoice*>(blockRig.engine->getVoice(v)))
                    refills += voice->getRefillCount();
            EXPECT_GT(refills, 0u);
            // Only StreamedRingForLargeHostBlocks sets after, so only it is checked for the larger
            // ring.
            if (s.after)
            {
                if (auto* voice = dynamic_cast<MDSVoice*>(blockRig.engine->getVoice(0)))
                {
                    EXPECT_GT(voice->getRingBlocks(), 2);
                }
            }
        }
        // gtest builds the message only when the check fails, so block[firstDifference] is read
        // only with an index inside the vector.
        EXPECT_EQ(firstDifference, block.size())
            << "first difference at value " << firstDifference << ": " << block[firstDifference] << " against "
            << frame[firstDifference];
    }
}

// Runs the whole test twice: false for the forced baseline, named Baseline, and true for the wide
// path, named Wide.
INSTANTIATE_TEST_SUITE_P(VectorPaths, BlockRender, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Baseline"; });

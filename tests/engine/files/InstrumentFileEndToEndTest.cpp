// From file to sound: the demo instrument, in both of its forms, loads, plays
// notes from MIDI and switches groups with its key switches.
#include "DemoInstrument.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
struct Rendered
{
    float peak = 0.0f;
    bool leftEqualsRight = true;
};

// Renders the given number of 512-frame blocks into the same two buffers, so each block overwrites
// the last; only the running peak and the equality flag carry across blocks, e.g. 8 blocks cover
// 4096 frames, about 93 ms at 44100 Hz.
Rendered renderBlocks(MInstrument& engine, int blocks)
{
    constexpr int frames = 512;
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    Rendered result;
    for (int b = 0; b < blocks; ++b)
    {
        engine.render(outputs, 2, frames);
        for (int i = 0; i < frames; ++i)
        {
            // The peak is the largest absolute sample seen on either side over every frame of
            // every block.
            result.peak = std::max(result.peak, std::max(std::fabs(left[static_cast<size_t>(i)]),
                                                         std::fabs(right[static_cast<size_t>(i)])));
            // One differing frame anywhere is enough to clear the flag for the whole run.
            if (left[static_cast<size_t>(i)] != right[static_cast<size_t>(i)])
                result.leftEqualsRight = false;
        }
    }
    return result;
}

// The groups whose zones the playing voices play.
std::vector<const MGroup*> soundingGroups(const MInstrument& engine)
{
    std::vector<const MGroup*> groups;
    for (int v = 0; v < engine.getNumVoices(); ++v)
    {
        const MVoice* voice = engine.getVoice(v);
        // Voices without a zone or not playing are skipped, so an empty result means nothing
        // sounds.
        if (voice != nullptr && voice->isPlaying() && voice->getZone() != nullptr)
            groups.push_back(voice->getZone()->getGroup());
    }
    return groups;
}
} // namespace

// The parameter picks the file form: true writes the samples inside the instrument file, false
// writes them beside it.
class InstrumentFileEndToEnd : public ::testing::TestWithParam<bool>
{
};

TEST_P(InstrumentFileEndToEnd, DemoLoadsPlaysAndSwitchesGroups)
{
    const bool embedded = GetParam();
    TempFolder temp;
    const std::string path = temp.path() + "/"
                             + (embedded ? DemoInstrument::embeddedFileName() : DemoInstrument::plainFileName());
    ASSERT_TRUE(InstrumentWriter::write(path, DemoInstrument::make(embedded), embedded));

    MInstrument engine;
    // The sample rate is set before the load, so the load runs at 44100 Hz.
    engine.setSampleRate(44100.0f);
    ASSERT_TRUE(engine.load(path));
    ASSERT_EQ(engine.getNumGroups(), 2);
    const MGroup* keys = engine.getGroup(0);
    const MGroup* pad = engine.getGroup(1);
    EXPECT_EQ(keys->getName(), "Keys");
    EXPECT_EQ(keys->getNumZones(), 8);
    EXPECT_EQ(pad->getNumZones(), 3);
    // After a load only the first group, Keys, is active, and the pad stays silent until its key
    // switch.
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups()[0], keys);

    // Quiet before any note.
    EXPECT_EQ(renderBlocks(engine, 2).peak, 0.0f);

    // A key: the mono plucked samples sound the same on both sides.
    engine.queueMidiEvent(0x90, 0, 60, 100, 0);
    Rendered played = renderBlocks(engine, 8);
    EXPECT_GT(played.peak, 0.05f);
    EXPECT_TRUE(played.leftEqualsRight);
    auto sounding = soundingGroups(engine);
    ASSERT_FALSE(sounding.empty());
    for (const MGroup* g : sounding)
        EXPECT_EQ(g, keys);
    engine.queueMidiEvent(0x80, 0, 60, 0, 0);
    // 40 blocks, about 0.46 s, give the released voices time to finish, so none is left playing.
    renderBlocks(engine, 40);
    EXPECT_TRUE(soundingGroups(engine).empty());

    // The pad's key switch makes the pad the only active group; its stereo
    // samples differ between the sides.
    engine.queueMidiEvent(0x90, 0, DemoInstrument::padSwitchNote, 100, 0);
    engine.queueMidiEvent(0x80, 0, DemoInstrument::padSwitchNote, 0, 1);
    // The key switch itself makes no sound: this block stays silent while the switch takes effect.
    EXPECT_EQ(renderBlocks(engine, 1).peak, 0.0f);
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups()[0], pad);
    engine.queueMidiEvent(0x90, 0, 60, 100, 0);
    // 16 blocks, twice as many as the keys were given, before checking the stereo pad's peak.
    played = renderBlocks(engine, 16);
    EXPECT_GT(played.peak, 0.05f);
    EXPECT_FALSE(played.leftEqualsRight);
    sounding = soundingGroups(engine);
    ASSERT_FALSE(sounding.empty());
    for (const MGroup* g : sounding)
        EXPECT_EQ(g, pad);

    // And back to the keys.
    engine.queueMidiEvent(0x80, 0, 60, 0, 0);
    // Note 60 is released first, so the keys switch does not leave a pad voice held.
    engine.queueMidiEvent(0x90, 0, DemoInstrument::keysSwitchNote, 100, 0);
    renderBlocks(engine, 1);
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups()[0], keys);
}

INSTANTIATE_TEST_SUITE_P(BothForms, InstrumentFileEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // These names become the suffixes of the two test instances.
                             return info.param ? "Embedded" : "SamplesBeside";
                         });

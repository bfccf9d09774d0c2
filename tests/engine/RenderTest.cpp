/*
 * Renders through the EngineKit helper and checks output routing, hard clipping, the pitch-bend
 * and master-gain glides, the LFO's volume and pan targets, the main-pair filter, when queued
 * events wait, and where a voice ends. The kit's out holds one buffer per channel: channels 2k and
 * 2k+1 form pair k, and pair 0 is the main pair, which every group reaches as well as its own. In
 * the routing test, a note sent with k as its last argument sounds from frame k.
 */
#include "dsp/EngineTables.h"
#include "EngineTestKit.h"
#include "control/EngineControl.h"
#include <cmath>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace
{
bool allZero(const std::vector<float>& channel)
{
    for (float v : channel)
        if (v != 0.0f)
            return false;
    return true;
}
}

TEST(Render, GroupsReachTheirOwnPairAndTheMainPair)
{
    EngineKit kit(16);
    MInstrument& e = *kit.engine;
    // Sixteen groups, one per output pair, each answering its own note.
    for (int k = 0; k < 16; ++k)
    {
        // Group 0 is the one the kit already has; the other fifteen are created, so group k uses
        // bus k and answers only note 40 + k.
        MGroup* g = k == 0 ? kit.group(0) : e.createGroup("Pair " + std::to_string(k));
        g->settings.outputBus = k;
        e.activateGroup(g);
        kit.addZone(g, [k](ZoneSettings& z) { z.keyLow = z.keyHigh = z.rootNote = 40 + k; z.gain = -24.0f; });
    }
    for (int k = 0; k < 16; ++k)
        kit.noteOn(40 + k, 127, 0, k);
    kit.render(64);
    // The level of one group on pair 1 at the last frame; with equal zones, each other pair must
    // match it exactly.
    const float one = kit.out[2][63];
    ASSERT_GT(one, 0.0f);
    for (int k = 1; k < 16; ++k)
    {
        EXPECT_EQ(kit.out[2 * k][63], one) << k;
        EXPECT_EQ(kit.out[2 * k + 1][63], one) << k;
        EXPECT_EQ(kit.out[2 * k][k - 1], 0.0f) << "pair " << k << " sounds from frame " << k;
        EXPECT_EQ(kit.out[2 * k][k], one) << k;
    }
    // The main pair carries all sixteen groups, including the bus-0 group that has no pair of its
    // own, so it reads sixteen times one.
    EXPECT_NEAR(kit.out[0][63], 16.0f * one, 1e-5f);
    EXPECT_NEAR(kit.out[1][63], 16.0f * one, 1e-5f);
}

TEST(Render, AuxiliaryPairsThatDoNotExistAreIgnored)
{
    struct Case { int bus; int channels; std::vector<int> sounding; };
    // Bus b sounds on channels 2b and 2b+1 only when both exist and b is 1 to 15: with 7 channels
    // pair 3 is cut short and dropped, and bus 16 is ignored even with 34 channels. Bus 0,
    // negative and huge buses reach only the main pair.
    const Case cases[] = {
        { 3, 32, { 0, 1, 6, 7 } },
        { 3, 6, { 0, 1 } },
        { 3, 7, { 0, 1 } },
        { 3, 8, { 0, 1, 6, 7 } },
        { 0, 32, { 0, 1 } },
        { 16, 34, { 0, 1 } },
        { -1, 32, { 0, 1 } },
        { 0x40000000, 32, { 0, 1 } },
    };
    for (const Case& c : cases)
    {
        EngineKit kit;
        kit.group(0)->settings.outputBus = c.bus;
        kit.addZone(kit.group(0));
        kit.noteOn(60);
        kit.render(16, c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const bool expected = std::find(c.sounding.begin(), c.sounding.end(), ch) != c.sounding.end();
            EXPECT_EQ(!allZero(kit.out[static_cast<size_t>(ch)]), expected)
                << "bus " << c.bus << ", " << c.channels << " channels, channel " << ch;
        }
    }
}

TEST(Render, HardClipOnEveryPair)
{
    for (bool clip : { true, false })
    {
        EngineKit kit;
        kit.engine->getSettings().clipOutput = clip ? 1 : 0;
        kit.engine->updateSettings();
        MGroup* g = kit.group(0);
        g->settings.outputBus = 2;
        // 0.5 at +10.6 dB is 1.7; the negative sample at +15.6 dB is -3.
        kit.addZone(g, [](ZoneSettings& z) { z.gain = 20.0f * std::log10(3.4f); z.keyHigh = 60; });
        const std::string negative = kit.writeConstantWave("negative.wav", -16384);
        kit.addZone(g, [](ZoneSettings& z) { z.gain = 20.0f * std::log10(6.0f); z.keyLow = 61; z.rootNote = 61; },
                    negative);
        kit.noteOn(60);
        kit.render(4);
        // Without the clip, the main pair must equal the bus-2 pair (channels 4 and 5); with it,
        // both read exactly 1.
        EXPECT_EQ(kit.out[0][3], clip ? 1.0f : kit.out[4][3]);
        EXPECT_NEAR(kit.out[4][3], clip ? 1.0f : 1.7f, 1e-3f);
        // Stops the first note's voice so that note 61's negative zone plays alone.
        kit.engine->stopAllVoices();
        kit.noteOn(61);
        kit.render(4);
        EXPECT_NEAR(kit.out[4][3], clip ? -1.0f : -3.0f, 1e-3f);
        EXPECT_NEAR(kit.out[5][3], clip ? -1.0f : -3.0f, 1e-3f);
        EXPECT_NEAR(kit.out[1][3], clip ? -1.0f : -3.0f, 1e-3f);
    }
}

TEST(Render, PitchBendGlidesInSteps)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    // A full bend is 2 semitones, so the target is semitonesToRatio(2), about 1.1225.
    e.setPitchBend(1.0f);
    const float target = semitonesToRatio(2.0f);
    ASSERT_NEAR(target, 1.1225f, 1e-4f);
    int gliding = 0;
    for (int frame = 1; frame <= 20; ++frame)
    {
        kit.render(1, 2);
        if (e.isPitchGliding())
            ++gliding;
        if (frame <= 12)
        {
            EXPECT_NE(e.getPitchRatio(), target) << frame;
        }
        if (frame == 13)
        {
            EXPECT_EQ(e.getPitchRatio(), target);
        }
    }
    // The ratio moves in steps over one-frame blocks: it is short of the target through frame 12
    // and exact at 13, and isPitchGliding reads true after 13 of the 20 blocks.
    EXPECT_EQ(gliding, 13);
}

TEST(Render, MasterGainRampsToZeroOnTheHundredAndFirstFrame)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    e.getSettings().gain = -130.0f;
    e.updateSettings();
    // At -130 dB the glide stays above zero through 100 one-frame blocks and reaches exactly 0 on
    // the 101st.
    for (int frame = 1; frame <= 100; ++frame)
    {
        kit.render(1, 2);
        ASSERT_GT(e.getMasterGain(), 0.0f) << frame;
    }
    kit.render(1, 2);
    EXPECT_EQ(e.getMasterGain(), 0.0f);
}

TEST(Render, LfoTargetsExpressionAndPan)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    InstrumentSettings& s = e.getSettings();
    s.lfoTarget = 2;
    s.lfoDepth = 0.0f;
    s.gain = -20.0f;
    e.updateSettings();
    // With zero depth the master gain reads exactly 0.5 after each of five 7-frame blocks.
    for (int i = 0; i < 5; ++i)
    {
        kit.render(7, 2);
        EXPECT_EQ(e.getMasterGain(), 0.5f);
    }

    s.lfoTarget = 3;
    s.lfoShape = lfoSquare;
    s.lfoDepth = 0.5f;
    e.updateSettings();
    // With the square LFO at 1 and depth 0.5, the left pan gain is 0.5 and the right is 1.0, and
    // the pitch offset is 0.5.
    kit.render(1, 2);  // the square starts its first half at 1
    EXPECT_EQ(s.pan, 0.5f);
    EXPECT_EQ(e.getMasterPanLeft(), 0.5f);
    EXPECT_EQ(e.getMasterPanRight(), 1.0f);
    EXPECT_EQ(e.getLfoValue(), 1.0f);
    EXPECT_EQ(e.getLfoPitchOffset(), 0.5f);
}

TEST(Render, FilterRunsOnTheMainPairOnly)
{
    // Every type with a section design filters (3 and 4: band-passes); a
    // type without one does not.
    for (int type : { 0, 1, 2, 3, 4, 10 })
    {
        EngineKit kit;
        MInstrument& e = *kit.engine;
        e.getSettings().filterType = type;
        // Type 1 takes cutoff 0 and the rest cutoff 1, the 20 Hz low-pass or 20 kHz high-pass that
        // the check below expects to cut a step to under 0.25.
        e.getSettings().filterCutoff = type == 1 ? 0.0f : 1.0f;
        e.updateSettings();
        kit.group(0)->settings.outputBus = 1;
        kit.addZone(kit.group(0));
        kit.noteOn(60);
        kit.render(256, 4);
        // Types 1 to 9 count as filtering; 0 and 10 must leave the main pair equal to the
        // unfiltered pair 1 on channels 2 and 3.
        const bool filtered = type >= 1 && type <= 9;
        EXPECT_EQ(kit.out[0] != kit.out[2], filtered) << type;
        EXPECT_EQ(kit.out[1] != kit.out[3], filtered) << type;
        EXPECT_NEAR(kit.out[2][200], 0.5f, 1e-6f) << type;
        if (filtered)
        {
            EXPECT_LT(std::fabs(kit.out[0][200]), 0.25f) << "a 20 Hz low-pass or 20 kHz high-pass on a step";
        }
    }
}

TEST(Render, SilentBlocksLeaveEventsQueued)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    kit.addZone(kit.group(0));
    kit.noteOn(60);

    kit.render(0);
    EXPECT_EQ(e.getNumPendingEvents(), 1u) << "a block of no frames handles nothing";

    kit.render(16, 1);
    EXPECT_TRUE(allZero(kit.out[0])) << "a single channel is only cleared";
    EXPECT_EQ(e.getNumPendingEvents(), 1u);

    // A short exclusive section on another thread: the block is silent and
    // its events wait.
    std::thread([&] {
        EngineControl::Exclusive section(e.getControl());
        // Render runs on a third thread while this one holds the section, as an audio thread would
        // meet a control thread's lock.
        std::thread audio([&] { kit.render(16, 2); });
        audio.join();
    }).join();
    EXPECT_TRUE(allZero(kit.out[0]));
    EXPECT_EQ(e.getNumPendingEvents(), 1u);

    // A load: the block is silent too; the load holds back what was sent
    // (the controller, applied as it ends) but for a note start.
    kit.controller(1, 77);
    std::thread([&] {
        MInstrument::LoadMark loading(e);
        EngineControl::Exclusive section(e.getControl(), EngineControl::Exclusive::Kind::load);
        std::thread audio([&] { kit.render(16, 2); });
        audio.join();
        // The queue is emptied during the load, yet only one event is held back: the controller is
        // kept and the note start is not.
        EXPECT_EQ(e.getNumPendingEvents(), 0u);
        EXPECT_EQ(e.getNumHeldBackEvents(), 1);
    }).join();
    EXPECT_TRUE(allZero(kit.out[0]));
    EXPECT_EQ(e.getControllerValue(1), 77);
    EXPECT_EQ(e.getNumHeldBackEvents(), 0);
    kit.noteOn(60);

    // After beginClosing a block is silent on every channel, starts no voice, and leaves the note
    // queued.
    e.beginClosing();
    kit.render(64);
    for (const auto& channel : kit.out)
        EXPECT_TRUE(allZero(channel));
    EXPECT_EQ(e.getNumPendingEvents(), 1u);
    EXPECT_EQ(kit.playingVoices(), 0);
}

TEST(Render, VoicesStopAtTheEndOfTheirSample)
{
    EngineKit kit;
    const std::string shortWave = kit.writeConstantWave("short.wav", 16384, 100);
    kit.addZone(kit.group(0), {}, shortWave);
    kit.noteOn(60);
    kit.render(128, 2);
    // End is the last frame (99): frames 0..97 sound, the frame that reaches
    // the end contributes nothing.
    EXPECT_EQ(kit.out[0][97], 0.5f);
    EXPECT_EQ(kit.out[0][98], 0.0f);
    // The voice that reached its last frame is freed within the same block.
    EXPECT_EQ(kit.playingVoices(), 0);
}

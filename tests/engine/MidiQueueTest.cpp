/*
 * Tests the engine's MIDI event queue through EngineKit: the frame each queued event acts on, how
 * a "now" time is turned into a frame from the test clock, what is refused or dropped at queue
 * time, and how note, sustain, channel, release-trigger, pitch-bend and controller messages change
 * voices and settings. Each test queues events, then calls render, and checks the output buffers
 * or the engine state afterwards. The clock is set directly with TestClock::now(), so its value at
 * queue time and at render time can be chosen separately.
 */
#include "dsp/EngineTables.h"
#include "EngineTestKit.h"
#include <cmath>
#include <gtest/gtest.h>

namespace
{
// Rebuilds the gain a voice is expected to have for a velocity: the curve value scales the span
// and is added to low in decibels. With the defaults the span is fabs(-48 + 0) = 48, so a curve
// value of 0.5 gives -48 + 24 = -24 dB.
float gainForVelocity(int velocity, int curve = 0, int low = -48, int high = 0)
{
    const float l = static_cast<float>(low);
    const float h = static_cast<float>(high);
    return decibelsToGain(l + MVoice::velocityCurveValue(curve, velocity) * std::fabs(l + h));
}

// Returns the index of the first non-zero sample, or -1 for an empty or all-zero channel; the
// tests read it as the frame on which a note first sounds.
int firstNonZero(const std::vector<float>& channel)
{
    for (size_t i = 0; i < channel.size(); ++i)
        if (channel[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

// Searches voices in index order and returns the first that is playing, or nullptr when none is.
MVoice* firstPlaying(MInstrument& engine)
{
    for (int i = 0; i < engine.getNumVoices(); ++i)
        if (engine.getVoice(i)->isPlaying())
            return engine.getVoice(i);
    return nullptr;
}
}

TEST(MidiQueue, EventsActAtTheirFramesFirstInFirstOut)
{
    EngineKit kit;
    kit.addZone(kit.group(0));
    // Time 100 then time 0: both wait for frame 100.
    kit.noteOn(60, 127, 0, 100);
    kit.noteOn(60, 127, 0, 0);
    kit.render(512, 2);
    // Sound starting at frame 100 shows that the time-0 event, queued second, did not act ahead of
    // the event queued before it.
    EXPECT_EQ(firstNonZero(kit.out[0]), 100);
    EXPECT_FLOAT_EQ(kit.out[0][100], 1.0f) << "two voices of 0.5";
    EXPECT_EQ(kit.playingVoices(), 2);

    // A time past the block acts on its last frame; a negative time other
    // than -1 compares unsigned and waits for the last frame as well.
    kit.engine->stopAllVoices();
    kit.noteOn(60, 127, 0, 5000);
    kit.render(512, 2);
    EXPECT_EQ(firstNonZero(kit.out[0]), 511);
    kit.engine->stopAllVoices();
    kit.noteOn(60, 127, 0, -7);
    kit.render(512, 2);
    EXPECT_EQ(firstNonZero(kit.out[0]), 511);
}

TEST(MidiQueue, NowIsTheTimeSinceTheBlockBeganOverTheRate)
{
    EngineKit kit;
    kit.addZone(kit.group(0));
    kit.render(64, 2);  // the block began at the clock's 1000 ms
    // A time of -1 asks for "now", which is measured on the clock from the start of the block.
    kit.noteOn(60, 127, 0, -1);
    kit.render(64, 2);
    // The clock has not moved since the block began, so "now" is frame 0.
    EXPECT_EQ(firstNonZero(kit.out[0]), 0);

    // The formula as it stands: 3.5 rate-lengths of milliseconds give frame 3.
    kit.engine->stopAllVoices();
    const double blockStart = TestClock::now();
    TestClock::now() = blockStart + 44100.0 * 3.5;
    kit.noteOn(60, 127, 0, -1);
    // The clock is put back before rendering, so only the queued event saw the advanced time.
    TestClock::now() = blockStart;
    kit.render(64, 2);
    EXPECT_EQ(firstNonZero(kit.out[0]), 3);

    // A clock far off the block start still gives a frame inside int32.
    kit.engine->stopAllVoices();
    TestClock::now() = 1.0e300;
    kit.noteOn(60, 127, 0, -1);
    TestClock::now() = blockStart;
    kit.render(64, 2);
    // Even with a huge clock the event must not wait for the block's last frame.
    EXPECT_EQ(firstNonZero(kit.out[0]), 0);
}

TEST(MidiQueue, BeforeTheFirstBlockAndAfterARestartNowIsTheNextBlocksFirstFrame)
{
    // Whatever the machine's uptime: the controller resets that construction
    // (and a load) queue for "now" never hold back a note at frame 0.
    for (const double uptimeMs : { 500.0, 990000.0, 6.0 * 3600.0 * 1000.0, 10.0 * 86400.0 * 1000.0 })
    {
        EngineKit samples;  // its sample file, and the test clock in place
        // The clock is set before the engine is built, because the controller resets that
        // construction queues take their "now" from this uptime.
        TestClock::now() = uptimeMs;
        MInstrument engine;  // its reset queues the controller resets
        InstrumentSettings& s = engine.getSettings();
        // Playback from memory with no disk streaming, so the zone's sample is ready for the very
        // first render.
        s.diskStreaming = s.storedDiskStreaming = 0;
        engine.createVoices();
        MZone::MemoryPlan plan;
        plan.streaming = false;
        auto* zone = new MZone(&engine, plan, samples.constantPath(), nullptr, 0);
        zone->getSettings().keyHigh = 127;
        zone->getSettings().velocityHigh = 127;
        zone->finishLoad();
        engine.getGroup(0)->addZone(zone);

        // A note at frame 0 queued behind the construction-time controller resets still has to
        // sound at frame 0.
        engine.queueMidiEvent(0x90, 0, 60, 127, 0);
        std::vector<float> left(64), right(64);
        float* outputs[2] = { left.data(), right.data() };
        engine.render(outputs, 2, 64);
        EXPECT_EQ(firstNonZero(left), 0) << uptimeMs;

        // Blocks begin; then processing stops for a long time and restarts.
        TestClock::now() += 3.0 * 3600.0 * 1000.0;
        // Order matters here: the block clock restarts first, so the controller resets queued next
        // measure "now" from the restarted clock instead of from the stale block three hours back.
        engine.restartBlockClock();
        engine.resetControllers();
        engine.stopAllVoices();
        engine.queueMidiEvent(0x90, 0, 62, 127, 0);
        engine.render(outputs, 2, 64);
        EXPECT_EQ(firstNonZero(left), 0) << uptimeMs;
    }
}

TEST(MidiQueue, OutsideInputIsCheckedWhenQueued)
{
    EngineKit kit;
    kit.addZone(kit.group(0));
    // 0x80 has its top bit set and 0xFF is over 127, so both events are refused and the pending
    // count stays 0.
    kit.engine->queueMidiEvent(0x90, 0, 0x80, 100, 0);  // data byte with the top bit
    kit.engine->queueMidiEvent(0x90, 0, 60, 0xFF, 0);
    EXPECT_EQ(kit.engine->getNumPendingEvents(), 0u);
    // Channel 0x13 is 19, which is taken as channel 3.
    kit.engine->queueMidiEvent(0xB0, 0x13, 7, 100, 0);  // channel taken modulo 16
    // Program change on channel 5 to program 9; the third byte plays no part.
    const uint8_t message[3] = { 0xC5, 9, 0 };
    kit.engine->queueMidiMessage(message, 0);
    EXPECT_EQ(kit.engine->getNumPendingEvents(), 2u);
    kit.render(8, 2);
    EXPECT_EQ(kit.engine->getControllerValue(7), 100);
    EXPECT_EQ(kit.engine->getProgram(), 9);

    // The queue keeps its capacity and drops the excess rather than grow.
    for (size_t i = 0; i < MInstrument::eventQueueCapacity + 100; ++i)
        kit.controller(5, 1);
    EXPECT_EQ(kit.engine->getNumPendingEvents(), MInstrument::eventQueueCapacity);
    // A single render empties the whole queue.
    kit.render(8, 2);
    EXPECT_EQ(kit.engine->getNumPendingEvents(), 0u);
}

TEST(MidiQueue, NoteOffSustainAndChannels)
{
    EngineKit kit;
    kit.addZone(kit.group(0));
    kit.noteOn(60);
    // The pedal goes down before the note-off, so the voice is held instead of released.
    kit.controller(64, 127);
    kit.noteOff(60);
    kit.render(4, 2);
    MVoice* voice = firstPlaying(*kit.engine);
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->isHeld());
    EXPECT_FALSE(voice->isReleasing());
    kit.controller(64, 64);  // still down
    kit.render(4, 2);
    EXPECT_FALSE(voice->isReleasing());
    // 63 is the first value that counts as pedal up, because 64 still held the voice.
    kit.controller(64, 63);
    kit.render(4, 2);
    EXPECT_TRUE(voice->isReleasing());
    EXPECT_FALSE(kit.engine->isSustainOn());

    // A note-on with velocity 0 releases like a note-off, and a voice that
    // answers every channel takes a note-off from any channel.
    kit.engine->stopAllVoices();
    kit.noteOn(62);
    kit.render(4, 2);
    // Velocity 0 on channel 9 releases the note played on the default channel.
    kit.noteOn(62, 0, 9);
    kit.render(4, 2);
    EXPECT_TRUE(firstPlaying(*kit.engine)->isReleasing());
    EXPECT_EQ(kit.engine->getLastVelocity(62), 127) << "velocity 0 is not recorded";
}

TEST(MidiQueue, OneShotAndChannelBoundVoicesIgnoreOtherNoteOffs)
{
    EngineKit kit;
    // With playMode 1, a note-off leaves the voice sounding.
    kit.addZone(kit.group(0), [](ZoneSettings& z) { z.playMode = 1; });
    kit.noteOn(60);
    kit.noteOff(60);
    kit.render(4, 2);
    ASSERT_NE(firstPlaying(*kit.engine), nullptr);
    EXPECT_FALSE(firstPlaying(*kit.engine)->isReleasing());

    EngineKit bound;
    MGroup* g = bound.group(0);
    // The group answers only channel 2; its voice reports that channel as 3.
    g->settings.activation = 1;
    g->settings.midiChannel = 2;
    bound.addZone(g);
    bound.noteOn(60, 127, 2);
    bound.render(4, 2);
    MVoice* voice = firstPlaying(*bound.engine);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->getChannel(), 3);
    // A note-off on channel 0 does not reach the bound voice, while one on channel 2 releases it.
    bound.noteOff(60, 0);
    bound.render(4, 2);
    EXPECT_FALSE(voice->isReleasing());
    bound.noteOff(60, 2);
    bound.render(4, 2);
    EXPECT_TRUE(voice->isReleasing());
}

TEST(MidiQueue, ReleaseTriggerVelocity)
{
    // With decay 100 the expected velocity falls from the note-on's 100 to 50 after 50 ms held and
    // to 0 after 150 ms; with decay 0 it stays at 100; with no note-on it is 127.
    struct Case { float decay; double heldMs; bool noteOn; int velocity; };
    const Case cases[] = {
        { 100.0f, 50.0, true, 50 },
        { 100.0f, 150.0, true, 0 },
        { 0.0f, 500.0, true, 100 },
        { 0.0f, 0.0, false, 127 },
    };
    for (const Case& c : cases)
    {
        EngineKit kit;
        MGroup* g = kit.group(0);
        g->settings.releaseTrigger = 1;
        g->settings.releaseTriggerDecay = c.decay;
        kit.addZone(g);
        if (c.noteOn)
        {
            kit.noteOn(60, 100);
            kit.render(4, 2);
            EXPECT_EQ(kit.playingVoices(), 0) << "a release-trigger group is silent on note-on";
            EXPECT_EQ(kit.engine->getLastVelocity(60), 100);
            EXPECT_EQ(kit.engine->getNoteOnTime(60), TestClock::now());
        }
        // The clock moves forward by the held time before the note-off, which is what the decay
        // cases measure.
        TestClock::now() += c.heldMs;
        kit.noteOff(60);
        kit.render(4, 2);
        MVoice* voice = firstPlaying(*kit.engine);
        ASSERT_NE(voice, nullptr) << c.decay << " " << c.heldMs;
        // Compared exactly, using the helper's default curve and range.
        EXPECT_EQ(voice->getVelocityGain(), gainForVelocity(c.velocity)) << c.decay << " " << c.heldMs;
    }

    // With the pedal down no release trigger sounds.
    EngineKit kit;
    kit.group(0)->settings.releaseTrigger = 1;
    kit.addZone(kit.group(0));
    kit.noteOn(60, 100);
    // The sustain pedal is down when the note-off arrives.
    kit.controller(64, 127);
    kit.noteOff(60);
    kit.render(4, 2);
    EXPECT_EQ(kit.playingVoices(), 0);
}

TEST(MidiQueue, PitchBend)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    const float* pitch = EngineTables::pitchRatioTable();
    // Splits a 14-bit bend into its low and high 7-bit data bytes; 16383 becomes 0x7F and 0x7F,
    // and 8192 becomes 0 and 64.
    auto bend = [&](int value) {
        e.queueMidiEvent(0xE0, 0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7), 0);
        kit.render(1, 2);
    };
    bend(16383);
    EXPECT_EQ(e.getTargetPitchRatio(), pitch[2599]);
    bend(0);
    EXPECT_EQ(e.getTargetPitchRatio(), pitch[2200]);
    bend(8192);
    EXPECT_EQ(e.getTargetPitchRatio(), 1.0f);
    EXPECT_EQ(e.getPitchBend(), 0.0f) << "MIDI bends leave the knob's position alone";

    // Controller 6 sets the bend range in semitones, and a value of 0 gives a range of 2.
    kit.controller(6, 0);
    kit.render(1, 2);
    EXPECT_EQ(e.getPitchBendRange(), 2);
    kit.controller(6, 48);
    kit.render(1, 2);
    EXPECT_EQ(e.getPitchBendRange(), 48);
    EXPECT_EQ(e.getTargetPitchRatio(), 1.0f) << "a new range does not recompute the target";
    bend(16383);
    // 16383 / 8192 - 1 is about 0.99988, so with a range of 48 the bend is about 47.994 semitones.
    const float semitones = 48.0f * (16383.0f / 8192.0f - 1.0f);
    EXPECT_EQ(e.getTargetPitchRatio(), powf(2.0f, semitones / 12.0f));

    // The knob's -0.5 of the 48-semitone range is -24 semitones.
    e.setPitchBend(-0.5f);
    EXPECT_EQ(e.getPitchBend(), -0.5f);
    EXPECT_EQ(e.getTargetPitchRatio(), semitonesToRatio(-24.0f));
}

TEST(MidiQueue, ControllerMap)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    InstrumentSettings& s = e.getSettings();
    CountingDelegate delegate;
    e.setDelegate(&delegate);
    auto cc = [&](int number, int value) {
        kit.controller(number, value);
        kit.render(1, 2);
    };

    // Controller 7 maps 127 to 0 dB and 0 to -60 dB.
    cc(7, 127);
    EXPECT_EQ(s.gain, 0.0f);
    cc(7, 0);
    EXPECT_EQ(s.gain, -60.0f);
    EXPECT_EQ(delegate.settingsCalls, 2) << "controller 7 re-applies the settings";

    cc(10, 0);
    EXPECT_EQ(s.pan, -1.0f);
    // Controller 8 at 127 also sets pan: (127 - 64) / 64 = 0.984375.
    cc(8, 127);
    EXPECT_EQ(s.pan, 0.984375f);

    // Controller 11 at 0 puts the master gain target at -30 dB, while the gain setting stays 0 dB.
    cc(11, 0);
    EXPECT_EQ(e.getMasterGainTarget(), powf(10.0f, -30.0f / 20.0f));
    s.gain = 0.0f;
    e.updateSettings();
    // Applying the settings again brings the target back to unity, dropping the controller 11
    // change.
    EXPECT_EQ(e.getMasterGainTarget(), 1.0f);

    cc(74, 127);
    EXPECT_EQ(s.filterCutoff, 1.0f);
    // The cutoff does not follow the controller linearly: 64 gives about 0.0325, not about 0.5.
    cc(74, 64);
    EXPECT_NEAR(s.filterCutoff, 0.0325f, 0.0005f);
    cc(74, 0);
    EXPECT_EQ(s.filterCutoff, 0.0f);

    cc(1, 127);
    EXPECT_EQ(s.lfoDepth, 1.0f);
    // With source 0, controller 1 no longer changes the depth; with source 2, key aftertouch
    // (0xA0) drives it instead.
    s.lfoDepthSource = 0;
    cc(1, 0);
    EXPECT_EQ(s.lfoDepth, 1.0f);
    s.lfoDepthSource = 2;
    e.queueMidiEvent(0xA0, 0, 60, 127, 0);
    kit.render(1, 2);
    EXPECT_EQ(s.lfoDepth, 1.0f);
    e.queueMidiEvent(0xA0, 0, 60, 0, 0);
    kit.render(1, 2);
    EXPECT_EQ(s.lfoDepth, 0.0f);

    cc(91, 127);
    EXPECT_EQ(s.reverbSend, 1.0f);

    MGroup* g = kit.group(0);
    cc(72, 127);
    // The scales work out as value / 63.5, so 127 gives 2.0 and 0 gives 0.
    EXPECT_EQ(g->settings.releaseScale, static_cast<float>(127 / 63.5));
    cc(73, 0);
    EXPECT_EQ(g->settings.attackScale, 0.0f);
    cc(75, 127);
    EXPECT_EQ(g->settings.decayScale, 2.0f);
    cc(76, 127);
    EXPECT_EQ(g->settings.sustainScale, 2.0f);

    // Stored for every number, acting only where the map says.
    cc(68, 77);
    EXPECT_EQ(e.getControllerValue(68), 77);

    // Controller 120 fast-releases every playing voice.
    kit.addZone(g, [](ZoneSettings& z) { z.release = 1000.0f; });
    // The release scale is set back to 1 and the zones updated, so the 1000 release holds both
    // voices in play until controller 120 arrives.
    g->settings.releaseScale = 1.0f;
    g->updateZones();
    kit.noteOn(60);
    kit.noteOn(64);
    kit.render(2, 2);
    ASSERT_EQ(kit.playingVoices(), 2);
    cc(120, 0);
    for (int i = 0; i < e.getNumVoices(); ++i)
        if (e.getVoice(i)->isPlaying())
        {
            EXPECT_TRUE(e.getVoice(i)->isFastRelease());
        }
    // The delegate is detached before the local CountingDelegate goes out of scope.
    e.setDelegate(nullptr);
}

TEST(MidiQueue, ResetControllersKeepsTheListedOnes)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    kit.controller(7, 100);
    kit.controller(1, 50);
    kit.controller(74, 90);
    kit.controller(64, 127);
    kit.render(1, 2);
    const float gain = e.getSettings().gain;
    // The reset queues one message for each of the 128 controllers except the 15 it keeps, which
    // leaves 113 pending.
    e.resetControllers();
    EXPECT_EQ(e.getNumPendingEvents(), 128u - 15u);
    kit.render(1, 2);
    EXPECT_EQ(e.getControllerValue(7), 100);
    EXPECT_EQ(e.getControllerValue(74), 90);
    EXPECT_EQ(e.getSettings().gain, gain);
    EXPECT_EQ(e.getControllerValue(1), 0);
    EXPECT_EQ(e.getControllerValue(64), 0);
    EXPECT_FALSE(e.isSustainOn());

    // Controller 121 queues the same messages for the next block.
    kit.controller(1, 50);
    kit.controller(121, 0);
    // Controller 121 acts during this render and queues its resets for the next block, so
    // controller 1 still reads 50 here.
    kit.render(1, 2);
    EXPECT_EQ(e.getControllerValue(1), 50);
    EXPECT_EQ(e.getNumPendingEvents(), 128u - 15u);
    kit.render(1, 2);
    EXPECT_EQ(e.getControllerValue(1), 0);
}

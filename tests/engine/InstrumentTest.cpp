/*
 * Unit tests of the MInstrument engine: the defaults of a new engine and its stored settings
 * record, the built-in skin text, group list and activation bookkeeping with delegate
 * notifications, tempo and settings updates, master filter design, sample rate and voice-setting
 * limits, clearing and resetting, teardown with pending voice steals, the streaming thread shared
 * by engines, and releasing voices. Most tests build a bare MInstrument and read its getters.
 * Tests that need rendered audio use EngineKit, which owns the engine and drives notes,
 * controllers and render blocks on it. Delegates are attached with setDelegate and detached before
 * the test ends.
 */
#include "BinaryFile.h"
#include "skin/DefaultSkin.h"
#include "dsp/EngineTables.h"
#include "EngineTestKit.h"
#include "streaming/MStreamingThread.h"
#include "control/EngineControl.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

TEST(Instrument, NewEngineHoldsTheDefaults)
{
    MInstrument engine;
    ASSERT_EQ(engine.getNumGroups(), 1);
    EXPECT_EQ(engine.getGroup(0)->getName(), "Default Group");
    EXPECT_EQ(engine.getCurrentGroup(), engine.getGroup(0));
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
    EXPECT_TRUE(engine.isGroupActive(engine.getGroup(0)));
    EXPECT_EQ(engine.getGroup(0)->settings.active, 1);
    EXPECT_EQ(engine.getName(), "Untitled");
    EXPECT_EQ(engine.getAuthor(), "Quellaron");
    EXPECT_EQ(engine.getBackgroundImageLength(), 0);
    EXPECT_EQ(engine.getBackgroundImage(), nullptr);
    EXPECT_EQ(engine.getNumVoices(), 32);
    EXPECT_EQ(engine.getSampleRate(), 44100.0f);
    EXPECT_EQ(engine.getLastNote(), 60);
    EXPECT_EQ(engine.getPitchRatio(), 1.0f);
    EXPECT_EQ(engine.getMasterGain(), 1.0f);
    EXPECT_EQ(engine.getTempo(), 120.0f);
    EXPECT_EQ(engine.getBeatUnit(), 4);
    // Each of the 128 note and controller slots starts at velocity 127 and controller value 0.
    for (int n = 0; n < 128; ++n)
    {
        EXPECT_EQ(engine.getLastVelocity(n), 127);
        EXPECT_EQ(engine.getControllerValue(n), 0);
    }

    // The settings record as stored.
    unsigned char bytes[sizeof(InstrumentSettings)];
    // Copying the record into a byte array checks its exact memory layout: the first nine 32-bit
    // fields, four bytes at offsets 80 and 112, and zero bytes from offset 192 to the end.
    std::memcpy(bytes, &engine.getSettings(), sizeof bytes);
    const int32_t head[] = { 44100, 44100, 1, 1, 1, 1, 32, 32, 2 };
    EXPECT_EQ(0, std::memcmp(bytes, head, sizeof head));
    const unsigned char minus48[] = { 0xD0, 0xFF, 0xFF, 0xFF };
    EXPECT_EQ(0, std::memcmp(bytes + 80, minus48, 4));
    const unsigned char one[] = { 0x00, 0x00, 0x80, 0x3F };
    EXPECT_EQ(0, std::memcmp(bytes + 112, one, 4));
    for (size_t i = 192; i < sizeof bytes; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(Instrument, DefaultSkinIsExact)
{
    MInstrument engine;
    const std::string& skin = engine.getSkin();
    // The skin must equal DefaultSkin::text(). The size, line, carriage return and null checks
    // that follow pin that text, so any change to it must update these numbers too.
    EXPECT_EQ(skin, DefaultSkin::text());
    ASSERT_EQ(skin.size(), 1036u);
    EXPECT_EQ(std::count(skin.begin(), skin.end(), '\n'), 12);
    EXPECT_EQ(skin.find('\r'), std::string::npos);
    EXPECT_EQ(skin.find('\0'), std::string::npos);
    EXPECT_EQ(skin.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<player width=\"593\" height=\"242\">\n", 0), 0u);
    const std::string tail = "<meter x=\"485\" y=\"67\" width=\"2\" height=\"14\" 2=\"2\"/></player>";
    EXPECT_EQ(skin.substr(skin.size() - tail.size()), tail);
    // A simple checksum of the whole text guards every byte in between.
    uint32_t sum = 0;
    // Each byte is folded into a polynomial hash with multiplier 31, which wraps modulo 2^32
    // because sum is uint32_t. The same fold over DefaultSkin::text() gives the expected value.
    for (unsigned char c : skin)
        sum = sum * 31u + c;
    uint32_t expected = 0;
    for (unsigned char c : DefaultSkin::text())
        expected = expected * 31u + c;
    EXPECT_EQ(sum, expected);
    EXPECT_NE(skin.find("<knob x=\"393\" y=\"124\" width=\"40\" height=\"40\" 2=\"2\" 16782198=\"66dfc4c4\" 16782197=\"7fdadadc\"/>\n"), std::string::npos);
    EXPECT_NE(skin.find("<button x=\"471\" y=\"82\" width=\"24\" height=\"22\" 2=\"9\" 1=\"0\"/><meter x=\"479\""), std::string::npos);
}

TEST(Instrument, GroupListOperations)
{
    MInstrument engine;
    CountingDelegate delegate;
    engine.setDelegate(&delegate);

    // Indices outside 0 to getNumGroups() - 1 give nullptr, both below and above the range.
    EXPECT_EQ(engine.getGroup(-1), nullptr);
    EXPECT_EQ(engine.getGroup(1), nullptr);
    // Creating a group makes it current, and its settings start with keyHigh 127 and controller 1.
    MGroup* second = engine.createGroup("Second");
    EXPECT_EQ(engine.getCurrentGroup(), second);
    EXPECT_EQ(engine.getCurrentGroupIndex(), 1);
    EXPECT_EQ(second->settings.keyHigh, 127);
    EXPECT_EQ(second->settings.controller, 1);

    // Selecting an index with no group clears the selection: the current group becomes nullptr and
    // the index -1, instead of keeping the previous one.
    engine.selectGroup(5);
    EXPECT_EQ(engine.getCurrentGroup(), nullptr);
    EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
    engine.selectGroup(0);
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);

    MGroup* first = engine.getGroup(0);
    // Activating a listed group, deactivating an unlisted one and activating nullptr are all
    // no-ops that do not notify the delegate, so activeGroupCalls stays 0.
    engine.activateGroup(first);  // already active
    EXPECT_EQ(delegate.activeGroupCalls, 0);
    engine.deactivateGroup(second);  // not active
    EXPECT_EQ(delegate.activeGroupCalls, 0);
    engine.activateGroup(nullptr);
    EXPECT_EQ(delegate.activeGroupCalls, 0);

    // A real change notifies once, sets settings.active and appends to the end of the active list,
    // so second follows first at index 1.
    engine.activateGroup(second);
    EXPECT_EQ(delegate.activeGroupCalls, 1);
    EXPECT_EQ(second->settings.active, 1);
    ASSERT_EQ(engine.getActiveGroups().size(), 2u);
    EXPECT_EQ(engine.getActiveGroups()[1], second);

    engine.deactivateGroup(first);
    EXPECT_EQ(delegate.activeGroupCalls, 2);
    EXPECT_EQ(first->settings.active, 0);
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);

    // deactivateAllGroups clears the active flag of every listed group but, unlike
    // deactivateGroup, notifies nothing.
    engine.deactivateAllGroups();
    EXPECT_EQ(delegate.activeGroupCalls, 2) << "clearing the list makes no call";
    EXPECT_TRUE(engine.getActiveGroups().empty());
    EXPECT_EQ(second->settings.active, 0);

    engine.deleteGroups();
    EXPECT_EQ(engine.getNumGroups(), 0);
    EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
    // The delegate is detached here because it is declared after engine and so is destroyed first;
    // this way the engine holds no pointer to it.
    engine.setDelegate(nullptr);
}

TEST(Instrument, TempoChangesAreTakenAtABlockStartBeyondATenthOfABeat)
{
    EngineKit kit;
    MInstrument& engine = *kit.engine;
    // 120.05 differs from the current 120 by 0.05, less than the tenth of a beat the engine needs,
    // so the tempo stays at 120 after the render. 120.2 differs by 0.2 and is taken.
    engine.setTempo(120.05f, 4);
    kit.render(16);
    EXPECT_EQ(engine.getTempo(), 120.0f);
    engine.setTempo(120.2f, 4);
    EXPECT_EQ(engine.getTempo(), 120.0f) << "taken when the next block begins";
    kit.render(16);
    EXPECT_EQ(engine.getTempo(), 120.2f);
    // The tempo is the same but the beat unit is new; the unit change alone is taken at the next
    // block.
    engine.setTempo(120.2f, 8);
    kit.render(16);
    EXPECT_EQ(engine.getBeatUnit(), 8);

    // A block skipped while a load runs leaves the change for the next block.
    engine.setTempo(90.0f, 4);
    // The lambda holds a load mark and an exclusive load section on the engine's control while
    // another thread renders. Joining the audio thread inside the lambda makes that render finish
    // before the section and mark are released at the lambda's end. So that block is skipped, and
    // the pending 90 is left for the next block.
    std::thread([&] {
        MInstrument::LoadMark loading(engine);
        EngineControl::Exclusive section(engine.getControl(), EngineControl::Exclusive::Kind::load);
        std::thread audio([&] { kit.render(16); });
        audio.join();
    }).join();
    EXPECT_EQ(engine.getTempo(), 120.2f);
    kit.render(16);
    EXPECT_EQ(engine.getTempo(), 90.0f);
}

TEST(Instrument, UpdateSettingsGainPanAndDelegate)
{
    MInstrument engine;
    CountingDelegate delegate;
    engine.setDelegate(&delegate);
    InstrumentSettings& s = engine.getSettings();

    // A gain of -130 dB gives a master gain target of exactly 0. Each updateSettings call notifies
    // the delegate once, so settingsCalls counts the updates.
    s.gain = -130.0f;
    engine.updateSettings();
    EXPECT_EQ(engine.getMasterGainTarget(), 0.0f);
    EXPECT_EQ(delegate.settingsCalls, 1);
    s.gain = -6.0f;
    engine.updateSettings();
    // The target is the linear amplitude 10^(gain/20): -6 dB gives about 0.501.
    EXPECT_EQ(engine.getMasterGainTarget(), powf(10.0f, -6.0f / 20.0f));

    // Panning scales only the opposite side. A left pan of -0.5 keeps left at 1 and gives right 1
    // + pan = 0.5. A right pan of 0.25 gives left 1 - pan = 0.75 and keeps right at 1.
    s.pan = -0.5f;
    engine.updateSettings();
    EXPECT_EQ(engine.getMasterPanLeft(), 1.0f);
    EXPECT_EQ(engine.getMasterPanRight(), 0.5f);
    s.pan = 0.25f;
    engine.updateSettings();
    EXPECT_EQ(engine.getMasterPanLeft(), 0.75f);
    EXPECT_EQ(engine.getMasterPanRight(), 1.0f);

    s.lfoRate = 1.0f;
    s.lfoShape = lfoSquare;
    engine.updateSettings();
    // The LFO increment is 2^32 times the rate over the sample rate, truncated. For 1 Hz,
    // 4294967296 / 44100 = 97391.5, giving 97391. The square table starts at 1.
    EXPECT_EQ(engine.getLfo().getIncrement(), 97391u);
    EXPECT_EQ(engine.getLfo().getTable()[0], 1.0f);
    engine.setDelegate(nullptr);
}

TEST(Instrument, MasterFilterDesign)
{
    MInstrument engine;
    InstrumentSettings& s = engine.getSettings();
    // The cutoff maps linearly from 0 to 1 onto 20 to 20000 Hz: 0.5 gives 20 + 0.5 * 19980 = 10010
    // Hz. NaN and infinite cutoffs design at 20 Hz. Each case is checked against designBiquad with
    // Q 1 and 0 dB at 44100 Hz, where type t uses design t - 1.
    struct Case { int type; float cutoff; double hz; };
    const Case cases[] = { { 1, 0.0f, 20.0 }, { 1, 0.5f, 10010.0 }, { 2, 1.0f, 20000.0 }, { 1, NAN, 20.0 },
                           { 2, INFINITY, 20.0 } };
    for (const Case& c : cases)
    {
        s.filterType = c.type;
        s.filterCutoff = c.cutoff;
        engine.updateSettings();
        BiquadSection expected;
        designBiquad(expected, c.type - 1, c.hz, 44100.0, 1.0, 0.0);
        // Sections 0 and 1 must both carry the same coefficients.
        for (int side = 0; side < 2; ++side)
        {
            const BiquadSection& got = engine.getFilterSection(side);
            EXPECT_EQ(got.b0, expected.b0) << c.cutoff;
            EXPECT_EQ(got.b1, expected.b1) << c.cutoff;
            EXPECT_EQ(got.a1, expected.a1) << c.cutoff;
            EXPECT_EQ(got.a2, expected.a2) << c.cutoff;
        }
    }

    // Every type with a section design plays it: type t is design t - 1.
    s.filterCutoff = 0.5f;
    // Types 3 to 9 use designs 2 to 8, each of which designBiquad accepts and returns true for.
    for (int type = 3; type <= 9; ++type)
    {
        s.filterType = type;
        engine.updateSettings();
        BiquadSection expected;
        ASSERT_TRUE(designBiquad(expected, type - 1, 10010.0, 44100.0, 1.0, 0.0));
        EXPECT_EQ(engine.getFilterSection(0).b0, expected.b0) << type;
        EXPECT_EQ(engine.getFilterSection(1).b2, expected.b2) << type;
        EXPECT_EQ(engine.getFilterSection(1).a1, expected.a1) << type;
    }

    // Types without a design design nothing.
    s.filterType = 1;
    engine.updateSettings();
    const BiquadSection before = engine.getFilterSection(0);
    // Types 0, -1, 10 and 1000 have no design, so the type-1 section designed just before stays in
    // place.
    for (int type : { 0, -1, 10, 1000 })
    {
        s.filterType = type;
        engine.updateSettings();
        EXPECT_EQ(engine.getFilterSection(0).b0, before.b0) << type;
    }

    // At a low rate the design frequency stays below half the rate.
    engine.setSampleRate(8000.0f);
    s.filterType = 1;
    s.filterCutoff = 1.0f;
    engine.updateSettings();
    BiquadSection limited;
    designBiquad(limited, 0, 0.49 * 8000.0, 8000.0, 1.0, 0.0);
    EXPECT_EQ(engine.getFilterSection(0).b0, limited.b0);
    EXPECT_TRUE(std::isfinite(engine.getFilterSection(0).a1));
}

TEST(Instrument, SampleRateChangesIgnoreUnusableRates)
{
    MInstrument engine;
    engine.setSampleRate(48000.0f);
    EXPECT_EQ(engine.getSampleRate(), 48000.0f);
    EXPECT_EQ(engine.getLfo().getSampleRate(), 48000.0f);
    // Zero, negative, NaN and infinite rates are ignored, leaving both the engine and its LFO at
    // the last valid rate of 48000 Hz.
    for (float rate : { 0.0f, -44100.0f, NAN, INFINITY })
    {
        engine.setSampleRate(rate);
        EXPECT_EQ(engine.getSampleRate(), 48000.0f) << rate;
    }
}

TEST(Instrument, StoredVoiceSettingsAreKeptToWhatCanBeBuilt)
{
    // Polyphony is clamped to 1 to 512 and stream frames to 64 to 1048576. Frames are then cut so
    // that polyphony times frames stays within 2^26: 100 voices allow 67108864 / 100 = 671088.64,
    // floored to 671088. Both the live and stored fields take the clamped values, and the 16-bit
    // and streaming flags are copied from their stored fields.
    struct Case { int32_t polyphony, frames, wantPolyphony, wantFrames; };
    const Case cases[] = {
        { 32, 44100, 32, 44100 },
        { 0, 44100, 1, 44100 },
        { -5, 10, 1, 64 },
        { 100000, 44100, 512, 44100 },
        { 1, 2000000000, 1, 1048576 },
        { 512, 1048576, 512, 131072 },  // 2^26 frames in all
        { 100, 1000000, 100, 671088 },
    };
    for (const Case& c : cases)
    {
        MInstrument engine;
        InstrumentSettings& s = engine.getSettings();
        s.storedPolyphony = c.polyphony;
        s.storedStreamBufferFrames = c.frames;
        s.storedStore16Bit = 0;
        s.storedDiskStreaming = 0;
        engine.applyStoredVoiceSettings();
        EXPECT_EQ(s.polyphony, c.wantPolyphony) << c.polyphony;
        EXPECT_EQ(s.storedPolyphony, c.wantPolyphony);
        EXPECT_EQ(s.streamBufferFrames, c.wantFrames) << c.frames;
        EXPECT_EQ(s.storedStreamBufferFrames, c.wantFrames);
        EXPECT_LE(int64_t(s.polyphony) * s.streamBufferFrames, int64_t(1) << 26);
        EXPECT_EQ(s.store16Bit, 0);
        EXPECT_EQ(s.diskStreaming, 0);
    }
}

TEST(Instrument, SetDefaultsKeepsTheLoadedPlayingChoices)
{
    MInstrument engine;
    InstrumentSettings& s = engine.getSettings();
    s.playMode = 2;
    s.filterType = 1;
    s.colour = 0xFF112233u;
    s.delayEnabled = 1;
    s.gain = -12.0f;
    s.interpolation = 0;
    engine.setName("Piano");
    engine.setBackgroundImage({ 1, 2, 3 });
    // setDefaults keeps the play mode, filter type, colour and delay switch. It resets the gain to
    // 0 dB, interpolation to 2, the name and the background image.
    engine.setDefaults();
    EXPECT_EQ(s.playMode, 2);
    EXPECT_EQ(s.filterType, 1);
    EXPECT_EQ(s.colour, 0xFF112233u);
    EXPECT_EQ(s.delayEnabled, 1);
    EXPECT_EQ(s.gain, 0.0f);
    EXPECT_EQ(s.interpolation, 2);
    EXPECT_EQ(engine.getName(), "Untitled");
    EXPECT_EQ(engine.getBackgroundImageLength(), 0);
}

TEST(Instrument, ClearEmptiesTheInstrumentButKeepsItsSettings)
{
    EngineKit kit;
    MInstrument& engine = *kit.engine;
    kit.addZone(kit.group(0));
    engine.setName("Kept");
    engine.setNotes("notes");
    engine.getStrings().push_back("one");
    engine.setBackgroundImage({ 9, 9 });
    auto file = std::make_unique<BinaryFile>();
    engine.setEmbeddedSampleFile(std::move(file));
    engine.getSettings().gain = -3.0f;
    kit.noteOn(60);
    kit.render(16);
    ASSERT_EQ(kit.playingVoices(), 1);

    // clear drops the groups, the active list, playing voices, notes, strings, the background
    // image and the embedded sample file, while the name and settings survive. reset, called
    // afterwards, restores the default group, name and gain.
    engine.clear();
    EXPECT_EQ(engine.getNumGroups(), 0);
    EXPECT_EQ(engine.getCurrentGroup(), nullptr);
    EXPECT_TRUE(engine.getActiveGroups().empty());
    EXPECT_EQ(kit.playingVoices(), 0);
    EXPECT_EQ(engine.getNotes(), "");
    EXPECT_TRUE(engine.getStrings().empty());
    EXPECT_EQ(engine.getBackgroundImageLength(), 0);
    EXPECT_EQ(engine.getEmbeddedSampleFile(), nullptr);
    EXPECT_EQ(engine.getName(), "Kept");
    EXPECT_EQ(engine.getSettings().gain, -3.0f);
    EXPECT_EQ(engine.getNumVoices(), 4);

    // Rendering with no groups is silent and fine.
    kit.noteOn(60);
    kit.render(64);
    for (float v : kit.out[0])
        EXPECT_EQ(v, 0.0f);

    engine.reset();
    EXPECT_EQ(engine.getNumGroups(), 1);
    EXPECT_EQ(engine.getName(), "Untitled");
    EXPECT_EQ(engine.getSettings().gain, 0.0f);
}

TEST(Instrument, TeardownWithAStealInFlight)
{
    // A one-zone instrument, two voices, three quick notes: the third steals
    // a voice whose release is still running, so a start is queued on it.
    EngineKit kit(2);
    kit.addZone(kit.group(0), [](ZoneSettings& z) { z.release = 500.0f; });
    kit.noteOn(60);
    kit.noteOn(62, 127, 0, 1);
    kit.noteOn(64, 127, 0, 2);
    kit.render(8);
    // At least one of the two voices must have a steal pending before clear; otherwise the queued
    // start is never exercised.
    bool queued = false;
    for (int i = 0; i < 2; ++i)
        queued = queued || kit.engine->getVoice(i)->isStealPending();
    ASSERT_TRUE(queued);

    // clear must stop both voices and drop the queued zone, so the later render cannot start the
    // stolen note into an emptied instrument.
    kit.engine->clear();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(kit.engine->getVoice(i)->isPlaying());
        EXPECT_EQ(kit.engine->getVoice(i)->getQueuedZone(), nullptr);
    }
    kit.render(256);
    for (float v : kit.out[0])
        EXPECT_EQ(v, 0.0f);

    // The same with a pool rebuild and with the engine's destruction.
    kit.engine->reset();
    kit.addZone(kit.group(0), [](ZoneSettings& z) { z.release = 500.0f; });
    kit.noteOn(60);
    kit.noteOn(62, 127, 0, 1);
    kit.noteOn(64, 127, 0, 2);
    kit.render(8);
    // Rebuilding the voice pool with createVoices while steals are queued must leave the engine
    // able to render.
    kit.engine->createVoices();
    kit.render(64);
    kit.noteOn(60);
    kit.noteOn(62, 127, 0, 1);
    kit.noteOn(64, 127, 0, 2);
    kit.render(8);
    kit.engine.reset();
}

TEST(Instrument, EnginesOnManyThreadsShareOneStreamingThread)
{
    // engineCount is process-wide, and before counts engines still alive from elsewhere, so the
    // checks are made relative to it.
    const int32_t before = MStreamingThread::engineCount();
    auto first = std::make_unique<MInstrument>();
    std::unique_ptr<MInstrument> second;
    // The second engine is created and the first destroyed on other threads, yet both count toward
    // the one streaming thread.
    std::thread([&] { second = std::make_unique<MInstrument>(); }).join();
    EXPECT_EQ(MStreamingThread::engineCount(), before + 2);
    EXPECT_EQ(MStreamingThread::isRunning(), true);

    std::thread([&] { first.reset(); }).join();
    EXPECT_TRUE(MStreamingThread::isRunning()) << "the other engine still needs it";
    EXPECT_EQ(MStreamingThread::engineCount(), before + 1);
    // The remaining engine still renders.
    std::vector<float> l(64), r(64);
    float* outs[2] = { l.data(), r.data() };
    second->render(outs, 2, 64);

    second.reset();
    EXPECT_EQ(MStreamingThread::engineCount(), before);
    // The thread can only be required to have stopped when no other engine existed.
    if (before == 0)
    {
        EXPECT_FALSE(MStreamingThread::isRunning()) << "the last engine joins the thread";
    }
}

TEST(Instrument, ReleaseAllVoicesHeldOrFast)
{
    EngineKit kit(4);
    MInstrument& e = *kit.engine;
    kit.addZone(kit.group(0), [](ZoneSettings& z) { z.release = 1000.0f; });
    kit.noteOn(60);
    // Controller 64 is the sustain pedal. With it down, a note-off leaves the voice held, and
    // lifting the pedal releases the voice at once.
    kit.controller(64, 127);
    kit.noteOff(60);
    kit.controller(64, 0);  // pedal up releases the held voice at once
    kit.render(2, 2);
    ASSERT_TRUE(e.getVoice(0)->isReleasing());

    e.stopAllVoices();
    kit.noteOn(60);
    kit.noteOn(62);
    kit.controller(64, 127);
    kit.noteOff(60);
    kit.render(2, 2);
    // The first argument limits the release to pedal-held voices, so only voice 0 releases, at
    // normal speed. The second argument asks for a fast release, which voice 1 gets once every
    // voice is released.
    e.releaseAllVoices(true, false);
    EXPECT_TRUE(e.getVoice(0)->isReleasing());
    EXPECT_FALSE(e.getVoice(0)->isFastRelease());
    EXPECT_FALSE(e.getVoice(1)->isReleasing()) << "not held";
    e.releaseAllVoices(false, true);
    EXPECT_TRUE(e.getVoice(1)->isFastRelease());

    // Nothing is released once the engine is going away.
    e.stopAllVoices();
    kit.noteOn(64);
    kit.render(2, 2);
    // After beginClosing, releaseAllVoices does nothing, so the playing voice is not releasing.
    e.beginClosing();
    e.releaseAllVoices(false, true);
    EXPECT_FALSE(e.getVoice(0)->isReleasing());
}

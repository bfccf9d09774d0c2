/*
 * Tests how MInstrument decides which groups are active on each MIDI event, and how note-ons
 * become voices. The rule numbers follow the model in the last test: 0 is always on, 1 is channel,
 * 2 is key switch, 3 is controller range and 4 is program; other values change nothing, and a
 * disabled group always leaves. Each test builds an EngineKit, queues events and renders a frame
 * or a few so they take effect. The tests cover play modes, stealing, fixed velocity, stacks,
 * exclusive groups and an empty pool. A seeded random run compares every pass with a per-group
 * model.
 */
#include "dsp/EngineTables.h"
#include "EngineTestKit.h"
#include <algorithm>
#include <cmath>
#include <random>
#include <gtest/gtest.h>

namespace
{
std::vector<MGroup*> active(MInstrument& e)
{
    return e.getActiveGroups();
}

// Groups of the voices that play, in voice order.
std::vector<MGroup*> soundingGroups(MInstrument& e)
{
    std::vector<MGroup*> groups;
    // Lists groups by voice index, so a group appears once for each playing voice it owns.
    for (int i = 0; i < e.getNumVoices(); ++i)
        if (e.getVoice(i)->isPlaying())
            groups.push_back(e.getVoice(i)->getZone()->getGroup());
    return groups;
}
}

TEST(Trigger, KeySwitchesAndAlwaysGroups)
{
    EngineKit kit(8);
    MInstrument& e = *kit.engine;
    MGroup* a = kit.group(0);
    MGroup* k1 = e.createGroup("K1");
    MGroup* k2 = e.createGroup("K2");
    k1->settings.activation = 2;
    k1->settings.keySwitch = 36;
    k2->settings.activation = 2;
    k2->settings.keySwitch = 37;
    for (MGroup* g : { a, k1, k2 })
        kit.addZone(g);
    // Only a, with the default rule 0, starts active; k1 and k2 wait for their keys.
    ASSERT_EQ(active(e), std::vector<MGroup*>({ a }));

    // Key 36 matches k1's switch. The first matching switch empties the list, so a leaves and its
    // stored active flag drops to 0.
    kit.noteOn(36);
    kit.render(1, 2);
    EXPECT_EQ(active(e), std::vector<MGroup*>({ k1 }));
    EXPECT_EQ(soundingGroups(e), std::vector<MGroup*>({ k1 }));
    EXPECT_EQ(a->settings.active, 0);

    // Any event reruns the pass. a, being always on, rejoins and is appended after k1.
    kit.controller(5, 1);
    kit.render(1, 2);
    EXPECT_EQ(active(e), std::vector<MGroup*>({ k1, a }));

    // Key 37 empties the list again and only k2 joins.
    kit.noteOn(37);
    kit.render(1, 2);
    EXPECT_EQ(active(e), std::vector<MGroup*>({ k2 }));
    kit.controller(5, 1);
    kit.render(1, 2);
    EXPECT_EQ(active(e), std::vector<MGroup*>({ k2, a }));

    // A note-on with velocity 0 switches too.
    kit.noteOn(36, 0);
    kit.render(1, 2);
    EXPECT_EQ(active(e), std::vector<MGroup*>({ k1 }));
}

TEST(Trigger, ChannelControllerRangeProgramAndDisabledRules)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    MGroup* g = kit.group(0);
    kit.addZone(g);

    g->settings.activation = 1;
    g->settings.midiChannel = 2;
    // This event is not on channel 2, so the channel rule keeps the group off.
    kit.controller(5, 0, 0);
    kit.render(1, 2);
    EXPECT_FALSE(e.isGroupActive(g));
    e.queueMidiEvent(0xD0, 2, 10, 0, 0);  // any event on channel 2
    kit.render(1, 2);
    EXPECT_TRUE(e.isGroupActive(g));

    // Rule 3 looks only at events whose first data byte is 1. A stored value of 64 to 127 keeps
    // the group on, and 63 turns it off.
    g->settings.activation = 3;
    g->settings.controller = 1;
    g->settings.controllerLow = 64;
    g->settings.controllerHigh = 127;
    kit.controller(1, 64);
    kit.render(1, 2);
    EXPECT_TRUE(e.isGroupActive(g));
    kit.controller(1, 63);
    kit.render(1, 2);
    EXPECT_FALSE(e.isGroupActive(g));
    kit.controller(1, 100);
    kit.render(1, 2);
    e.deactivateGroup(g);
    kit.noteOn(1);  // same number: re-evaluated with the stored value
    kit.render(1, 2);
    EXPECT_TRUE(e.isGroupActive(g));
    EXPECT_EQ(kit.playingVoices(), 1);
    kit.noteOn(2);  // another number leaves the group alone
    // Deactivated after the note is queued but before it is rendered. Note 2 does not match
    // controller 1, so nothing turns the group back on.
    e.deactivateGroup(g);
    kit.render(1, 2);
    EXPECT_FALSE(e.isGroupActive(g));

    // Clears the earlier voice so the count below reflects only the next note.
    e.stopAllVoices();
    g->settings.activation = 4;
    g->settings.program = 5;
    e.queueMidiEvent(0xC0, 0, 5, 0, 0);
    kit.render(1, 2);
    EXPECT_FALSE(e.isGroupActive(g)) << "the program change's own pass saw the old program";
    EXPECT_EQ(e.getProgram(), 5);
    // The pass of this note sees the stored program 5. The group joins before the note looks for
    // zones, so one voice plays.
    kit.noteOn(60);
    kit.render(1, 2);
    EXPECT_TRUE(e.isGroupActive(g));
    EXPECT_EQ(kit.playingVoices(), 1);

    g->settings.activation = 5;
    // disabled wins over the unknown rule 5 and over a manual activateGroup; the next pass removes
    // the group.
    g->settings.disabled = 1;
    e.activateGroup(g);
    kit.controller(5, 0);
    kit.render(1, 2);
    EXPECT_FALSE(e.isGroupActive(g));
}

TEST(Trigger, MonophonicFastReleasesEveryPlayingVoice)
{
    EngineKit kit(4);
    MInstrument& e = *kit.engine;
    e.getSettings().playMode = 1;
    // The 1000 ms release keeps fast-released voices audible while the later checks run.
    kit.addZone(kit.group(0), [](ZoneSettings& z) { z.release = 1000.0f; });
    kit.noteOn(60, 127, 0, 0);
    kit.noteOn(62, 127, 0, 10);
    kit.render(11, 2);
    EXPECT_TRUE(e.getVoice(0)->isFastRelease());
    EXPECT_TRUE(e.getVoice(1)->isPlaying());
    EXPECT_FALSE(e.getVoice(1)->isReleasing());
    // The third note again fast-releases every playing voice and takes the next voice, 2, so voice
    // 3 stays unused.
    kit.noteOn(64, 127, 0, 9);
    kit.render(10, 2);
    EXPECT_TRUE(e.getVoice(0)->isPlaying()) << "still fading";
    EXPECT_TRUE(e.getVoice(0)->isFastRelease());
    EXPECT_TRUE(e.getVoice(1)->isFastRelease());
    EXPECT_TRUE(e.getVoice(2)->isPlaying());
    EXPECT_FALSE(e.getVoice(2)->isReleasing());
    EXPECT_EQ(e.getVoice(2)->getNote(), 64);
    EXPECT_FALSE(e.getVoice(3)->isPlaying());
    EXPECT_EQ(e.getLastNote(), 64);
}

TEST(Trigger, LegatoRestartsThePlayingVoice)
{
    EngineKit kit(4);
    MInstrument& e = *kit.engine;
    e.getSettings().playMode = 2;
    // With legato and a glide, the second note reuses voice 0. Its base note stays 60 and the
    // glide ratio has not yet reached its target.
    e.getSettings().glideTime = 100.0f;
    kit.addZone(kit.group(0));
    kit.noteOn(60);
    kit.render(10, 2);
    kit.noteOn(64);
    kit.render(1, 2);
    EXPECT_EQ(kit.playingVoices(), 1);
    EXPECT_EQ(e.getVoice(0)->getNote(), 64);
    EXPECT_EQ(e.getVoice(0)->getBaseNote(), 60);
    EXPECT_NE(e.getVoice(0)->getGlideRatio(), e.getVoice(0)->getGlideTarget()) << "gliding to the new note";
}

TEST(Trigger, StealsTheOldestVoiceLowestIndexOnTies)
{
    EngineKit kit(4);
    MInstrument& e = *kit.engine;
    kit.addZone(kit.group(0));
    // Voices 1 and 2 tie as oldest at time 5, so the lower index, voice 1, is stolen.
    const double times[] = { 10, 5, 5, 7 };
    for (int i = 0; i < 4; ++i)
    {
        TestClock::now() = times[i];
        kit.noteOn(60 + i);
        kit.render(1, 2);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e.getVoice(i)->getStartTime(), times[i]);
    TestClock::now() = 20;
    kit.noteOn(70);
    kit.render(1, 2);
    EXPECT_TRUE(e.getVoice(1)->isStealPending());
    for (int i : { 0, 2, 3 })
        EXPECT_FALSE(e.getVoice(i)->isStealPending()) << i;
    // The stolen voice plays the new note once its fast release has ended.
    kit.render(64, 2);
    EXPECT_EQ(e.getVoice(1)->getNote(), 70);
    EXPECT_FALSE(e.getVoice(1)->isReleasing());
}

TEST(Trigger, FixedVelocityChoosesByPlayedVelocity)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    // The zone is chosen by the played velocity: 20 falls in the soft zone, which ends at 63. The
    // gain comes from 100 on curve 0, mapped onto -48 to 0 dB.
    e.getSettings().fixedVelocity = 100;
    MZone* soft = kit.addZone(kit.group(0), [](ZoneSettings& z) { z.velocityHigh = 63; });
    kit.addZone(kit.group(0), [](ZoneSettings& z) { z.velocityLow = 64; });
    kit.noteOn(60, 20);
    kit.render(1, 2);
    MVoice* v = e.getVoice(0);
    ASSERT_TRUE(v->isPlaying());
    EXPECT_EQ(v->getZone(), soft);
    const float expected = decibelsToGain(-48.0f + MVoice::velocityCurveValue(0, 100) * 48.0f);
    EXPECT_EQ(v->getVelocityGain(), expected);

    // Out-of-range settings count as off.
    for (int fixed : { 128, -1 })
    {
        e.stopAllVoices();
        e.getSettings().fixedVelocity = fixed;
        kit.noteOn(60, 20);
        kit.render(1, 2);
        EXPECT_EQ(e.getVoice(0)->getVelocityGain(),
                  decibelsToGain(-48.0f + MVoice::velocityCurveValue(0, 20) * 48.0f)) << fixed;
    }
}

TEST(Trigger, StackPlaysEveryLayerAndVelocitySetsTheLfoDepth)
{
    EngineKit kit;
    MInstrument& e = *kit.engine;
    kit.addZone(kit.group(0));
    kit.addZone(kit.group(0));
    // With source 3 and the linear curve 2, lfoDepth becomes velocity divided by 127: 127 gives
    // 1.0 and 64 gives 64/127.
    e.getSettings().lfoDepthSource = 3;
    e.getSettings().velocityCurve = 2;
    kit.noteOn(60, 127);
    kit.render(1, 2);
    EXPECT_EQ(kit.playingVoices(), 2);
    EXPECT_EQ(e.getSettings().lfoDepth, 1.0f);
    // Set even when no zone answers.
    kit.group(0)->settings.keyHigh = 50;
    kit.noteOn(60, 0x40);
    kit.render(1, 2);
    EXPECT_EQ(e.getSettings().lfoDepth, 64.0f / 127.0f);
}

TEST(Trigger, ExclusiveGroupsCutAcrossGroups)
{
    EngineKit kit(4);
    MInstrument& e = *kit.engine;
    MGroup* other = e.createGroup("Other");
    e.activateGroup(other);
    kit.addZone(kit.group(0), [](ZoneSettings& z) { z.keyHigh = 63; z.exclusiveGroup = 3; z.release = 1000.0f; });
    // Layout: group 0 has keys up to 63 with exclusive number 3. Other has keys from 64 with
    // number 3, and keys up to 63 with number 0. Note 70 therefore plays only Other's number-3
    // zone.
    kit.addZone(other, [](ZoneSettings& z) { z.keyLow = 64; z.exclusiveGroup = 3; z.release = 1000.0f; });
    kit.addZone(other, [](ZoneSettings& z) { z.keyHigh = 63; z.exclusiveGroup = 0; z.release = 1000.0f; });
    kit.noteOn(70);
    kit.render(1, 2);
    ASSERT_EQ(kit.playingVoices(), 1);
    MVoice* first = e.getVoice(0);
    // Note 40 plays group 0's number-3 zone, which cuts Other's number-3 voice from note 70 even
    // though it is in another group.
    kit.noteOn(40);  // a zone of group 0 with number 3, and a zone without one
    kit.render(1, 2);
    EXPECT_TRUE(first->isFastRelease());
    EXPECT_EQ(kit.playingVoices(), 3);
    // Exclusive number 0 cuts nothing.
    kit.noteOn(41);
    kit.render(1, 2);
    int fast = 0;
    for (int i = 0; i < e.getNumVoices(); ++i)
        fast += e.getVoice(i)->isFastRelease() ? 1 : 0;
    EXPECT_EQ(fast, 2) << "the earlier number-3 voice of group 0 is cut, nothing else";
}

TEST(Trigger, EmptyPoolStartsNothing)
{
    // A pool of zero voices returns no voice, and a full note-on and note-off cycle renders only
    // zeros.
    EngineKit kit(0);
    MInstrument& e = *kit.engine;
    ASSERT_EQ(e.getNumVoices(), 0);
    EXPECT_EQ(e.allocateVoice(), nullptr);
    kit.addZone(kit.group(0));
    kit.noteOn(60);
    kit.noteOff(60);
    kit.render(64);
    for (const auto& channel : kit.out)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
}

// The activation pass of each event against the rules applied literally, one
// group at a time, to a plain list (a leaving group erased from its place, a
// joining one appended): many groups of every rule, toggled by random events,
// give the same active list, the same stored flags and the same number of
// change reports. The pass itself closes the places of leaving groups once at
// its end, so its cost grows with the group count alone.
TEST(Trigger, ActivationPassesMatchTheRulesAppliedOneGroupAtATime)
{
    struct Model
    {
        std::vector<MGroup*> list;
        int changes = 0;
        // Joining is ignored when the group is already listed. Only a real join counts as a
        // change, which matches the delegate's reports.
        void on(MGroup* g)
        {
            if (std::find(list.begin(), list.end(), g) != list.end())
                return;
            list.push_back(g);
            ++changes;
        }
        // Leaving an unlisted group is not a change.
        void off(MGroup* g)
        {
            auto it = std::find(list.begin(), list.end(), g);
            if (it == list.end())
                return;
            list.erase(it);
            ++changes;
        }
    };

    EngineKit kit(4);
    MInstrument& e = *kit.engine;
    // A fixed seed makes every run replay the same groups and events.
    std::mt19937 random(23);
    // Removes the kit's default group, so only the 300 random groups take part.
    e.deleteGroups();
    CountingDelegate delegate;
    e.setDelegate(&delegate);
    std::vector<MGroup*> all;
    for (int i = 0; i < 300; ++i)
    {
        MGroup* g = e.createGroup("g");
        GroupSettings& s = g->settings;
        s.activation = static_cast<int32_t>(random() % 7);  // 6: an unknown rule
        s.midiChannel = static_cast<int32_t>(random() % 3);
        s.keySwitch = 30 + static_cast<int32_t>(random() % 4);
        s.controller = 1 + static_cast<int32_t>(random() % 2);
        s.controllerLow = static_cast<int32_t>(random() % 128);
        // controllerHigh can reach 190, which any stored value of 127 or less treats as
        // open-ended.
        s.controllerHigh = s.controllerLow + static_cast<int32_t>(random() % 64);
        s.program = static_cast<int32_t>(random() % 3);
        s.disabled = random() % 10 == 0 ? 1 : 0;
        all.push_back(g);
    }
    Model model;
    uint8_t controllers[128] = {};
    uint8_t program = 0;
    for (int n = 0; n < 400; ++n)
    {
        QueuedMidiEvent event {};
        const uint8_t kind = static_cast<uint8_t>(random() % 4);
        const uint8_t channel = static_cast<uint8_t>(random() % 3);
        event.status = static_cast<uint8_t>((kind == 0 ? 0x90 : kind == 1 ? 0xB0 : kind == 2 ? 0xC0 : 0x80) | channel);
        // Notes use 29 to 34, covering the switches 30 to 33 plus misses. Controllers use 1 or 2,
        // and programs use 0 to 2. A program change with data1 1 or 2 therefore also triggers the
        // controller rule, which checks only data1.
        event.data1 = static_cast<uint8_t>(kind == 1 ? 1 + random() % 2 : kind == 2 ? random() % 3 : 29 + random() % 6);
        event.data2 = static_cast<uint8_t>(random() % 128);
        if (kind == 1)
            controllers[event.data1] = event.data2;  // stored before the pass

        // The first matching key switch in a pass empties the whole list, including groups already
        // placed earlier in this same pass. Later matches are appended.
        bool firstKeySwitch = true;
        for (MGroup* g : all)
        {
            const GroupSettings& s = g->settings;
            if (s.disabled != 0)
            {
                model.off(g);
                continue;
            }
            switch (s.activation)
            {
                case 0: model.on(g); break;
                // The channel rule reacts to every event kind, not just notes.
                case 1: (channel == s.midiChannel) ? model.on(g) : model.off(g); break;
                case 2:
                    if ((event.status & 0xF0) == 0x90 && event.data1 == s.keySwitch)
                    {
                        if (firstKeySwitch)
                        {
                            model.list.clear();
                            firstKeySwitch = false;
                        }
                        model.on(g);
                    }
                    break;
                case 3:
                    if (event.data1 == s.controller)
                    {
                        // Reads the stored value, so a program change with the same number
                        // re-evaluates the group against the last controller value sent.
                        const int v = controllers[event.data1];
                        (s.controllerLow <= v && v <= s.controllerHigh) ? model.on(g) : model.off(g);
                    }
                    break;
                case 4: (program == s.program) ? model.on(g) : model.off(g); break;
                default: break;
            }
        }
        if (kind == 2)
            program = event.data1;  // stored after the pass
        e.queueMidiEvent(static_cast<uint8_t>(event.status & 0xF0), channel, event.data1, event.data2, 0);
        kit.render(1, 2);

        ASSERT_EQ(e.getActiveGroups(), model.list) << "event " << n;
        // The delegate must report once for each real join or leave, never for a group that stays
        // put.
        ASSERT_EQ(delegate.activeGroupCalls, model.changes) << "event " << n;
        for (MGroup* g : all)
        {
            const bool listed = std::find(model.list.begin(), model.list.end(), g) != model.list.end();
            ASSERT_EQ(e.isGroupActive(g), listed) << "event " << n;
            if (listed)
            {
                ASSERT_EQ(g->settings.active, 1) << "event " << n;
            }
        }
    }
    e.setDelegate(nullptr);
}

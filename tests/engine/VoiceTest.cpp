#include "EmbeddedBlockFixture.h"
#include "dsp/EngineTables.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace
{
double testSignal(int64_t frame, int channel)
{
    const double v = std::sin(0.05 * double(frame)) + 0.3 * std::sin(0.31 * double(frame));
    return channel == 0 ? v : 0.5 * v;
}

// An engine playing from memory, one group with one zone on an embedded
// float block, and a voice of that engine.
struct VoiceRig
{
    MInstrument engine;
    EmbeddedBlockFixture blocks;
    MGroup group;
    MZone* zone = nullptr;
    MVoice voice { &engine };

    explicit VoiceRig(int64_t frames = 3000, int32_t fileRate = 44100, int32_t channels = 2,
                      EmbeddedBlockFixture::ValueFunction value = EmbeddedBlockFixture::frameIndexValue)
    {
        engine.getSettings().diskStreaming = 0;
        const int64_t offset = blocks.append(EmbeddedBlockFixture::block(4, fileRate, channels, frames, value));
        blocks.open();
        zone = addZone(offset);
    }

    MZone* addZone(int64_t offset)
    {
        MZone::MemoryPlan plan;
        plan.streaming = false;
        plan.store16Bit = false;
        auto* z = new MZone(&engine, plan, std::string(), blocks.file(), offset);
        ZoneSettings& s = z->getSettings();
        s.rootNote = 60;
        s.keyHigh = 127;
        s.velocityHigh = 127;
        s.release = 100.0f;
        z->finishLoad();
        group.addZone(z);
        return z;
    }

    // Renders until the voice stops; the number of the frame on which it did
    // (1-based), or -1 when it still plays after limit frames.
    int framesUntilStop(int limit = 100000)
    {
        float l, r;
        for (int frame = 1; frame <= limit; ++frame)
            if (!voice.render(l, r))
                return frame;
        return -1;
    }
};

const float* pitchTable()
{
    return EngineTables::pitchRatioTable();
}
} // namespace

TEST(Voice, IncrementFromRatesNoteAndTuning)
{
    {
        VoiceRig rig;
        ASSERT_TRUE(rig.voice.start(rig.zone, 72, 127, 0));
        EXPECT_EQ(rig.voice.getIncrement(), double(pitchTable()[3600]));
        EXPECT_NEAR(rig.voice.getIncrement(), 2.0, 1e-6);
    }
    {
        VoiceRig rig;
        rig.engine.setSampleRate(48000.0f);
        ASSERT_TRUE(rig.voice.start(rig.zone, 72, 127, 0));
        const double rate = 44100.0 / 48000.0;
        EXPECT_EQ(rig.voice.getIncrement(), double(float(double(pitchTable()[3600]) * rate)));
    }
    {
        VoiceRig rig;
        rig.zone->getSettings().fixedPitch = 1;
        ASSERT_TRUE(rig.voice.start(rig.zone, 72, 127, 0));
        EXPECT_EQ(rig.voice.getIncrement(), 1.0);
        rig.voice.stop();

        rig.group.settings.tune = -1.0f;
        rig.zone->getSettings().fineTune = 50.0f;
        ASSERT_TRUE(rig.voice.start(rig.zone, 72, 127, 0));
        EXPECT_EQ(rig.voice.getIncrement(), double(pitchTable()[2350]));  // -0.5 semitone
    }
}

TEST(Voice, VelocityCurvesAndGains)
{
    struct Row
    {
        int velocity;
        float concave, convex;
    };
    const Row rows[] = { { 0, 0.01f, 0.0f },           { 1, 0.023333f, 0.00012207f }, { 8, 0.17f, 0.002475f },
                         { 16, 0.303333f, 0.008859f }, { 32, 0.503333f, 0.033805f },  { 64, 0.753333f, 0.138532f },
                         { 96, 0.903333f, 0.347528f }, { 112, 0.956667f, 0.530274f }, { 120, 0.98f, 0.673834f },
                         { 126, 0.996667f, 0.875244f }, { 127, 1.0f, 1.0f } };
    for (const Row& row : rows)
    {
        EXPECT_NEAR(MVoice::velocityCurveValue(0, row.velocity), row.concave, 1e-6f) << row.velocity;
        EXPECT_NEAR(MVoice::velocityCurveValue(1, row.velocity), row.convex, 1e-6f) << row.velocity;
        EXPECT_EQ(MVoice::velocityCurveValue(7, row.velocity), MVoice::velocityCurveValue(1, row.velocity));
        EXPECT_EQ(MVoice::velocityCurveValue(2, row.velocity), float(row.velocity) / 127.0f);
    }
    EXPECT_EQ(MVoice::velocityCurveValue(0, 300), 1.0f);  // clamped

    VoiceRig rig;
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    EXPECT_EQ(rig.voice.getVelocityGain(), 1.0f);
    rig.voice.stop();

    rig.engine.getSettings().velocityCurve = 2;
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 0, 0));
    EXPECT_EQ(rig.voice.getVelocityGain(), EngineTables::gainTable()[1200]);  // -48 dB
    rig.voice.stop();

    rig.engine.getSettings().velocityHighDb = -6;  // the sum of low and high, +6 dB at the top
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    EXPECT_NEAR(rig.voice.getVelocityGain(), 1.9953f, 1e-4f);
    rig.voice.stop();

    // Ignoring velocity: full gain, reached by gliding from the velocity's level.
    rig.engine.getSettings().velocityHighDb = 0;
    rig.zone->getSettings().ignoreVelocity = 1;
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 0, 0));
    EXPECT_EQ(rig.voice.getVelocityGain(), 1.0f);
    const double first = rig.voice.getCurrentLeftGain();
    EXPECT_FLOAT_EQ(float(first), EngineTables::gainTable()[1200]);
    float l, r;
    rig.voice.render(l, r);
    EXPECT_NEAR(rig.voice.getCurrentLeftGain(), first + 0.01, 1e-12);
}

TEST(Voice, EnvelopeTraces)
{
    VoiceRig rig;
    float l, r;

    // Attack 0 reaches full level on the first frame.
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    EXPECT_TRUE(rig.voice.isAttackPhase());
    rig.voice.render(l, r);
    EXPECT_EQ(rig.voice.getEnvelopeLevel(), 1.0f);
    EXPECT_FALSE(rig.voice.isAttackPhase());

    // A fast release from full level ends on the 44th frame.
    rig.voice.fastRelease();
    EXPECT_EQ(rig.framesUntilStop(), 44);
    EXPECT_FALSE(rig.voice.isPlaying());
    EXPECT_FALSE(rig.voice.isFastRelease());

    // The zone's own release of 10 ms takes about 10 ms from full level.
    rig.zone->getSettings().release = 10.0f;
    rig.zone->updateCoefficients();
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    rig.voice.render(l, r);
    rig.voice.release();
    const int frames = rig.framesUntilStop();
    EXPECT_GE(frames, 430);
    EXPECT_LE(frames, 445);

    // A one-shot zone with release coefficient 0 stops on its first releasing frame.
    rig.zone->getSettings().playMode = 1;
    rig.zone->getSettings().release = 0.0f;
    rig.zone->updateCoefficients();
    ASSERT_EQ(rig.zone->getReleaseCoefficient(), 0.0f);
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    rig.voice.render(l, r);
    rig.voice.release();
    EXPECT_EQ(rig.framesUntilStop(), 1);

    // Decay toward the sustain level.
    rig.zone->getSettings().playMode = 0;
    rig.zone->getSettings().sustain = -6.0f;
    rig.zone->updateCoefficients();
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    for (int i = 0; i < 2000; ++i)
        rig.voice.render(l, r);
    EXPECT_NEAR(rig.voice.getEnvelopeLevel(), powf(10.0f, -6.0f / 20.0f), 1e-4f);
}

TEST(Voice, MemoryReadsMatchDoublePrecisionInterpolation)
{
    for (int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE(mode);
        VoiceRig rig(2000, 44100, 2, testSignal);
        rig.engine.getSettings().interpolation = mode;
        rig.zone->getSettings().start = 3;
        ASSERT_TRUE(rig.voice.start(rig.zone, 61, 127, 0));
        const double increment = rig.voice.getIncrement();
        ASSERT_NE(increment, 1.0);

        auto sample = [](int64_t i, int ch) { return i < 0 ? 0.0 : double(float(testSignal(i, ch))); };
        double position = 3.0;
        for (int frame = 0; frame < 1500; ++frame)
        {
            float l, r;
            ASSERT_TRUE(rig.voice.render(l, r));
            const double at = double(float(position));
            const int64_t i = int64_t(at);
            const double x = at - double(i);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double y0 = sample(i - 1, ch), y1 = sample(i, ch), y2 = sample(i + 1, ch), y3 = sample(i + 2, ch);
                double want;
                if (x == 0.0)
                    want = y1;
                else if (mode == 0)
                    want = y1 + (y2 - y1) * x;
                else if (mode == 1)
                    want = ((0.5 * (3 * (y1 - y2) - y0 + y3) * x + (y0 + 2 * y2 - 0.5 * (5 * y1 + y3))) * x
                            + 0.5 * (y2 - y0)) * x + y1;
                else
                {
                    const double z = x - 0.5, e1 = y1 + y2, o1 = y2 - y1, e2 = y0 + y3, o2 = y3 - y0;
                    const double c0 = e1 * 0.45868972 + e2 * 0.04131402, c1 = o1 * 0.48068026 + o2 * 0.17577925;
                    const double c2 = e1 * -0.246185 + e2 * 0.24614027, c3 = o1 * -0.36030924 + o2 * 0.10174986;
                    want = ((c3 * z + c2) * z + c1) * z + c0;
                }
                ASSERT_NEAR(ch == 0 ? l : r, want, 3e-6) << "frame " << frame;
            }
            position += increment;
        }
    }
}

TEST(Voice, InterpolatorCases)
{
    EXPECT_FLOAT_EQ(MVoice::interpolate4(0.5f, 0, 1, 1, 0, 1), 1.125f);
    EXPECT_FLOAT_EQ(MVoice::interpolate4(0.5f, 0, 1, 1, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(MVoice::interpolate4(0.5f, 0, 1, 1, 0, 2), 2 * 0.45868972f);
    EXPECT_EQ(MVoice::interpolate4(0.5f, 0, 1, 1, 0, 3), 0.0f);
    EXPECT_EQ(MVoice::interpolate4(0.25f, 9, 1, 1, 9, -1), 0.0f);
}

TEST(Voice, LoopWrapAndEnd)
{
    // File at 66,150 Hz on a 44,100 Hz engine: an increment of exactly 1.5.
    VoiceRig rig(3000, 66150);
    ZoneSettings& s = rig.zone->getSettings();
    s.playMode = 2;
    s.start = 1999;
    s.loopStart = 1000;
    s.loopEnd = 2000;
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    ASSERT_EQ(rig.voice.getIncrement(), 1.5);
    float l, r;
    ASSERT_TRUE(rig.voice.render(l, r));
    EXPECT_EQ(rig.voice.getPosition(), 1000.5);

    // A loop shorter than the increment keeps the position inside it.
    s.loopStart = 1000;
    s.loopEnd = 1001;
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_TRUE(rig.voice.render(l, r));
        ASSERT_GE(rig.voice.getPosition(), 1000.0);
        ASSERT_LT(rig.voice.getPosition(), 1001.0);
    }
    rig.voice.stop();

    // The voice stops on the frame whose advanced position reaches the end.
    VoiceRig plain;
    plain.zone->getSettings().end = 10;
    ASSERT_TRUE(plain.voice.start(plain.zone, 60, 127, 0));
    EXPECT_EQ(plain.framesUntilStop(), 10);
}

// A loop shorter than the increment (loop of 1 frame, increment 1.5). A
// single subtraction at the wrap would leave the position 0.5 frames further
// past the loop end at every frame: the voice would walk out of its loop,
// play the frames after it and stop at the zone's end (here within 4,000
// frames) although its file asks it to loop. The wrap therefore keeps the
// position's remainder inside the loop, so such a voice loops until it is
// released, as the same zone does when it streams (its blocks wrap with a
// remainder too). This is a deliberate difference in how such files end.
TEST(Voice, ALoopShorterThanTheIncrementLoopsUntilReleased)
{
    VoiceRig rig(3000, 66150);
    ZoneSettings& s = rig.zone->getSettings();
    s.playMode = 2;
    s.start = 0;
    s.loopStart = 1000;
    s.loopEnd = 1001;
    s.end = 2999;
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    ASSERT_EQ(rig.voice.getIncrement(), 1.5);
    float l, r;
    for (int frame = 0; frame < 20000; ++frame)
    {
        ASSERT_TRUE(rig.voice.render(l, r)) << "frame " << frame;
        ASSERT_LT(rig.voice.getPosition(), 1001.0) << "frame " << frame;
    }
    ASSERT_GE(rig.voice.getPosition(), 1000.0);
    rig.voice.release();
    EXPECT_GT(rig.framesUntilStop(), 0);
}

TEST(Voice, NonFinitePitchStopsTheVoice)
{
    {
        // A ratio beyond float (a tuning that names no pitch plays as none
        // instead: StoredSettingsBounds).
        VoiceRig rig;
        rig.zone->getSettings().rootNote = INT_MIN;
        rig.voice.start(rig.zone, 127, 127, 0);
        EXPECT_EQ(rig.framesUntilStop(5), 1);
        EXPECT_FALSE(rig.voice.isPlaying());
    }
    VoiceRig rig;
    EXPECT_FALSE(rig.voice.start(nullptr, 60, 100, 0));
}

TEST(Voice, StartDuringAStealPlaysAfterTheRelease)
{
    VoiceRig rig;
    MZone* second = rig.addZone(0);
    float l, r;

    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 3));
    EXPECT_EQ(rig.voice.getChannel(), 3);
    rig.voice.render(l, r);
    rig.voice.steal();
    EXPECT_TRUE(rig.voice.isStealPending());
    EXPECT_TRUE(rig.voice.isReleasing());
    EXPECT_FALSE(rig.voice.start(second, 64, 100, 0));
    EXPECT_TRUE(rig.voice.isQueuedNote(64, 5));  // queued on any channel
    EXPECT_FALSE(rig.voice.isQueuedNote(65, 0));
    // The steal releases with the fast coefficient, then the queued note starts.
    int frames = 0;
    while (rig.voice.getZone() != second && frames < 1000)
    {
        rig.voice.render(l, r);
        ++frames;
    }
    EXPECT_EQ(frames, 44);
    EXPECT_TRUE(rig.voice.isPlaying());
    EXPECT_EQ(rig.voice.getZone(), second);
    EXPECT_EQ(rig.voice.getNote(), 64);
    EXPECT_FALSE(rig.voice.isStealPending());
    EXPECT_FALSE(rig.voice.isReleasing());
    rig.voice.stop();

    // Cancelled: clearQueuedNote drops the start and the fast release with it.
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    rig.voice.render(l, r);
    rig.voice.steal();
    EXPECT_FALSE(rig.voice.start(second, 64, 100, 2));
    EXPECT_TRUE(rig.voice.isQueuedNote(64, 2));
    EXPECT_FALSE(rig.voice.isQueuedNote(64, 3));
    rig.voice.clearQueuedNote();
    EXPECT_FALSE(rig.voice.isQueuedNote(64, 2));
    frames = rig.framesUntilStop();
    EXPECT_GT(frames, 44);  // the zone's 100 ms release, not the fast one
    EXPECT_FALSE(rig.voice.isPlaying());
    EXPECT_EQ(rig.voice.getZone(), rig.zone);

    // A second steal stops at once and starts the queued note.
    ASSERT_TRUE(rig.voice.start(rig.zone, 60, 127, 0));
    rig.voice.steal();
    EXPECT_FALSE(rig.voice.start(second, 67, 100, 0));
    rig.voice.steal();
    EXPECT_TRUE(rig.voice.isPlaying());
    EXPECT_EQ(rig.voice.getZone(), second);
    EXPECT_EQ(rig.voice.getNote(), 67);
}

TEST(Voice, GlideAndLegato)
{
    VoiceRig rig(20000);
    InstrumentSettings& s = rig.engine.getSettings();
    s.playMode = 1;
    s.glideTime = 100.0f;
    ASSERT_EQ(rig.engine.getLastNote(), 60);
    ASSERT_TRUE(rig.voice.start(rig.zone, 64, 127, 0));
    const float startRatio = pitchTable()[2000];  // 2^(-4/12)
    EXPECT_EQ(rig.voice.getGlideRatio(), startRatio);
    EXPECT_FLOAT_EQ(rig.voice.getGlideStep(), (1.0f - startRatio) / 4410.0f);
    EXPECT_EQ(rig.voice.getIncrement(), double(float(rig.voice.getBaseRatio()) * startRatio));

    float l, r;
    int reached = 0;
    float previous = rig.voice.getGlideRatio();
    for (int frame = 1; frame <= 5000 && reached == 0; ++frame)
    {
        rig.voice.render(l, r);
        const float now = rig.voice.getGlideRatio();
        if (now == 1.0f)
            reached = frame;
        else
            ASSERT_NEAR(now - previous, rig.voice.getGlideStep(), 1e-6f) << frame;
        previous = now;
    }
    EXPECT_GE(reached, 4409);
    EXPECT_LE(reached, 4411);
    EXPECT_EQ(rig.voice.getIncrement(), double(float(rig.voice.getBaseRatio())));

    // Legato: a start on the playing voice glides to the new note and keeps
    // the sample going.
    s.playMode = 2;
    const double position = rig.voice.getPosition();
    ASSERT_TRUE(rig.voice.start(rig.zone, 67, 127, 0));
    EXPECT_EQ(rig.voice.getNote(), 67);
    EXPECT_EQ(rig.voice.getBaseNote(), 64);
    EXPECT_EQ(rig.voice.getPosition(), position);
    EXPECT_EQ(rig.voice.getGlideTarget(), pitchTable()[2700]);
    EXPECT_TRUE(rig.voice.isAttackPhase());
    rig.voice.stop();

    // Polyphonic mode never glides.
    s.playMode = 0;
    ASSERT_TRUE(rig.voice.start(rig.zone, 72, 127, 0));
    EXPECT_EQ(rig.voice.getGlideRatio(), 1.0f);
    EXPECT_EQ(rig.voice.getGlideTime(), 0.0f);
    rig.voice.render(l, r);
    EXPECT_EQ(rig.voice.getIncrement(), double(float(rig.voice.getBaseRatio())));
}

/*
 * Tests MEffectChain, a stereo chain that runs distortion, cabinet, delay, chorus and reverb on
 * each frame. Each test builds a chain at a sample rate and passes an InstrumentSettings record to
 * applySettings. It then checks stage state through the getters, or compares the output bit for
 * bit with the same stages (MAmpChannel, MStereoDelay, MChorus, juce::Reverb) driven by hand. A
 * tempo set through setTempo affects the delay only at the next applySettings. Several tests check
 * that applySettings leaves the caller's record alone, except when a reverb send rewrites it.
 */
#include "records/InstrumentSettings.h"
#include "InstrumentWriter.h"
#include "effects/MEffectChain.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace
{
// The engine's default effect values with every switch off.
InstrumentSettings defaultSettings()
{
    // Returned by value, so each test edits its own copy.
    return InstrumentWriter::defaultSettings();
}

// Each test takes a fresh chain so no delay line, filter or reverb tail carries over from another
// case. The rate is set before any settings are applied because delay lengths in samples are
// computed from it.
std::unique_ptr<MEffectChain> makeChain(double rate)
{
    auto chain = std::make_unique<MEffectChain>();
    chain->setSampleRate(rate);
    return chain;
}

// The chain's default room (size 0.6, damping 1, width 0.7, no freeze) at
// the given levels.
juce::Reverb::Parameters defaultRoom(float wet, float dry)
{
    // Built field by field to match what applySettings gives the reverb, so a standalone
    // juce::Reverb can be compared with the chain's.
    juce::Reverb::Parameters p;
    p.roomSize = 0.6f;
    p.damping = 1.0f;
    p.wetLevel = wet;
    p.dryLevel = dry;
    p.width = 0.7f;
    p.freezeMode = 0.0f;
    return p;
}

bool sameBits(float a, float b)
{
    // Compares bit patterns rather than using ==, so results that differ only in the sign of zero
    // count as different. The tests below demand identical output, not close output.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

TEST(EffectChain, ConstructedWithEverythingOff)
{
    MEffectChain chain;
    // 48 kHz, 120 BPM and a beat unit of 4 are what a chain holds before setSampleRate or setTempo
    // is called.
    EXPECT_EQ(chain.getSampleRate(), 48000.0);
    EXPECT_EQ(chain.getTempo(), 120.0f);
    EXPECT_EQ(chain.getBeatUnit(), 4);
    EXPECT_FALSE(chain.isDistortionOn() || chain.isCabinetOn() || chain.isDelayOn() || chain.isChorusOn()
                 || chain.isReverbOn());
}

TEST(EffectChain, DelayLengthsFromDivisionTempoAndBeatUnit)
{
    // Each row gives divisions, free time, tempo, beat unit and rate, and the delay lengths in
    // samples it expects. At 120 BPM division 3 is half a second, 0.5 × 44100 = 22050. A half-note
    // triplet is 2/3 of a 1 s half note, 29400. At 300 BPM a beat is 0.2 s, so the 1/64 row gives
    // 0.0125 × 96000 = 1200 and its triplet 800. Beat unit 8 turns division 3 at 120 BPM into 1 s,
    // 48000. A length over 8 s (12 s at 20 BPM, or a near-zero tempo) leaves the previous length
    // in place.
    struct Case
    {
        const char* what;
        int32_t left, right;
        float freeTime, bpm;
        int32_t unit;
        double rate;
        int32_t leftLength, rightLength;  // -1: kept from before (0.25 s)
    } const cases[] = {
        { "1/4 at 120", 3, 3, 0.25f, 120.0f, 4, 44100.0, 22050, 22050 },
        { "half-note triplet", 8, 8, 0.25f, 120.0f, 4, 44100.0, 29400, 29400 },
        { "1/1 at 20 BPM is 12 s", 1, 1, 0.3f, 20.0f, 4, 44100.0, -1, -1 },
        { "tempo 0 gives free time", 3, 5, 0.3f, 0.0f, 4, 44100.0, 13230, 13230 },
        { "tempo not a number gives free time", 3, 5, 0.3f, NAN, 4, 44100.0, 13230, 13230 },
        { "exactly 8 s accepted", 0, 0, 8.0f, 120.0f, 4, 44100.0, 352800, 352800 },
        { "8 s at 384 kHz stays in the buffer", 0, 0, 8.0f, 120.0f, 4, 384000.0, 1536000, 1536000 },
        { "only the left division", 3, 0, 0.3f, 120.0f, 4, 44100.0, 22050, 13230 },
        { "beat unit 8", 3, 0, 0.3f, 120.0f, 8, 48000.0, 48000, 14400 },
        { "out-of-range division is free time", 14, -1, 0.3f, 120.0f, 4, 44100.0, 13230, 13230 },
        { "free time not a number keeps the lengths", 0, 0, NAN, 120.0f, 4, 44100.0, -1, -1 },
        { "free time infinite keeps the lengths", 0, 3, INFINITY, 120.0f, 4, 44100.0, -1, 22050 },
        { "negative free time is no delay", 0, 0, -2.0f, 120.0f, 4, 44100.0, 0, 0 },
        { "beat unit negative is no delay", 3, 3, 0.3f, 120.0f, -4, 44100.0, 0, 0 },
        { "1/64 triplet at 300 BPM", 13, 7, 0.3f, 300.0f, 4, 96000.0, 800, 1200 },
        { "a tempo near zero is far too long", 1, 0, 0.3f, 1.0e-40f, 4, 44100.0, -1, 13230 },
    };
    for (const auto& c : cases)
    {
        auto chain = makeChain(c.rate);
        InstrumentSettings s = defaultSettings();
        s.delayEnabled = 1;
        chain->applySettings(s);
        // The first apply uses the default free time of 0.25 s, giving 11025 samples at 44.1 kHz.
        // Rows marked -1 expect this length to survive the second apply.
        const int32_t before = chain->getDelay().getLeftLength();
        ASSERT_EQ(before, static_cast<int32_t>(0.25f * static_cast<float>(c.rate))) << c.what;

        // setTempo alone changes no length. The new lengths appear at the following applySettings,
        // where a zero or NaN tempo falls back to free time (0.3 × 44100 = 13230).
        chain->setTempo(c.bpm, c.unit);
        s.delaySyncLeft = c.left;
        s.delaySyncRight = c.right;
        s.delayTime = c.freeTime;
        chain->applySettings(s);
        // A negative free time or beat unit gives a length of 0 rather than being rejected, while
        // NaN or infinite free time keeps the old length.
        EXPECT_EQ(chain->getDelay().getLeftLength(), c.leftLength < 0 ? before : c.leftLength) << c.what;
        EXPECT_EQ(chain->getDelay().getRightLength(), c.rightLength < 0 ? before : c.rightLength) << c.what;
    }
}

TEST(EffectChain, TempoAloneReappliesNothingAndAnOffDelayKeepsItsValues)
{
    auto chain = makeChain(44100.0);
    InstrumentSettings s = defaultSettings();
    s.delayEnabled = 1;
    s.delaySyncLeft = 3;
    s.delayFeedback = 0.3f;
    chain->applySettings(s);
    EXPECT_EQ(chain->getDelay().getLeftLength(), 22050);

    // Halving the tempo to 60 BPM would double a quarter-note delay, but without a new
    // applySettings the length stays 22050.
    chain->setTempo(60.0f, 4);
    EXPECT_EQ(chain->getDelay().getLeftLength(), 22050);

    // With the delay switch off, applySettings passes nothing to the delay, so feedback stays 0.3
    // and the length stays as it was.
    s.delayEnabled = 0;
    s.delayFeedback = 0.9f;
    chain->applySettings(s);
    EXPECT_FALSE(chain->isDelayOn());
    EXPECT_EQ(chain->getDelay().getFeedback(), 0.3f);
    EXPECT_EQ(chain->getDelay().getLeftLength(), 22050);

    // Switching back on applies the record at the stored 60 BPM: a quarter note is now 1 s, that
    // is 44100 samples, and feedback 0.9 arrives.
    s.delayEnabled = 1;
    chain->applySettings(s);
    EXPECT_EQ(chain->getDelay().getFeedback(), 0.9f);
    EXPECT_EQ(chain->getDelay().getLeftLength(), 44100);
}

TEST(EffectChain, ReverbSendRewritesTheRecordAndMatchesAPlainReverb)
{
    auto chain = makeChain(44100.0);
    InstrumentSettings s = defaultSettings();
    s.reverbSend = 0.3f;
    s.reverbSize = 0.2f;
    s.reverbMix = 0.9f;
    // A non-zero send turns the reverb on although reverbEnabled is 0. applySettings also writes
    // into the caller's record: mix takes the send, and size, damping and width take the chain's
    // default room.
    chain->applySettings(s);
    EXPECT_TRUE(chain->isReverbOn());
    EXPECT_EQ(s.reverbEnabled, 0);
    EXPECT_EQ(s.reverbMix, 0.3f);
    EXPECT_EQ(s.reverbDamping, 1.0f);
    EXPECT_EQ(s.reverbSize, 0.6f);
    EXPECT_EQ(s.reverbWidth, 0.7f);

    juce::Reverb plain;
    plain.setSampleRate(44100.0);
    plain.reset();
    // Wet 0.3 from the send and dry 0.7, that is 1 − send.
    plain.setParameters(defaultRoom(0.3f, 0.7f));

    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // 2000 frames of noise, then 18000 of silence, so the tail is compared too.
    for (int n = 0; n < 20000; ++n)
    {
        float l = n < 2000 ? noise(random) : 0.0f, r = n < 2000 ? noise(random) : 0.0f;
        float pl = l, pr = r;
        chain->processSample(l, r);
        plain.processStereo(&pl, &pr, 1);
        ASSERT_TRUE(sameBits(l, pl) && sameBits(r, pr)) << n;
    }

    // Send 0 with the switch off: no reverb, and the record stays.
    auto quiet = makeChain(44100.0);
    InstrumentSettings t = defaultSettings();
    t.reverbMix = 0.9f;
    quiet->applySettings(t);
    EXPECT_FALSE(quiet->isReverbOn());
    EXPECT_EQ(t.reverbMix, 0.9f);

    // With the switch on the send is not used and the record stays.
    InstrumentSettings u = defaultSettings();
    u.reverbEnabled = 1;
    u.reverbSend = 0.3f;
    quiet->applySettings(u);
    EXPECT_TRUE(quiet->isReverbOn());
    // 0.5 is the record's default mix; with the switch on it reaches the reverb as the wet level
    // and the send is ignored.
    EXPECT_EQ(u.reverbMix, 0.5f);
    EXPECT_EQ(quiet->getReverb().getParameters().wetLevel, 0.5f);
}

TEST(EffectChain, ReverbSendOutsideTheUnitRangeIsWrittenAsItIsAndOnlyTheReverbsLevelIsKeptInside)
{
    struct Case
    {
        float send;
        float wet;
    } const cases[] = { { 1.5f, 1.0f }, { 7.0f, 1.0f }, { 1.0e30f, 1.0f }, { 0.25f, 0.25f } };
    for (const auto& c : cases)
    {
        auto chain = makeChain(44100.0);
        InstrumentSettings s = defaultSettings();
        s.reverbSend = c.send;
        chain->applySettings(s);
        EXPECT_TRUE(chain->isReverbOn()) << c.send;
        EXPECT_EQ(s.reverbMix, c.send) << c.send;
        EXPECT_EQ(chain->getReverb().getParameters().wetLevel, c.wet) << c.send;
        EXPECT_EQ(chain->getReverb().getParameters().dryLevel, 1.0f - c.wet) << c.send;
    }
}

TEST(EffectChain, AllSwitchesOffPassesTheFrameUnchanged)
{
    auto chain = makeChain(44100.0);
    InstrumentSettings s = defaultSettings();
    // Everything runs with all stages on first, so delay, chorus and reverb hold state. Once
    // switched off, none of that tail may leak into the output.
    s.delayEnabled = s.chorusEnabled = s.reverbEnabled = s.distortionEnabled = s.cabinetEnabled = 1;
    chain->applySettings(s);
    for (int n = 0; n < 1000; ++n)
    {
        float l = 0.5f, r = -0.5f;
        chain->processSample(l, r);
    }
    s.delayEnabled = s.chorusEnabled = s.reverbEnabled = s.distortionEnabled = s.cabinetEnabled = 0;
    chain->applySettings(s);

    std::mt19937 random(9);
    // Noise up to ±2 also shows that a bypassed chain neither clamps nor scales values outside ±1.
    std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
    for (int n = 0; n < 10000; ++n)
    {
        const float inL = noise(random), inR = noise(random);
        float l = inL, r = inR;
        chain->processSample(l, r);
        ASSERT_TRUE(sameBits(l, inL) && sameBits(r, inR)) << n;
    }
}

TEST(EffectChain, StagesRunInTheirOrder)
{
    const double rate = 48000.0;
    auto chain = makeChain(rate);
    InstrumentSettings s = defaultSettings();
    s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
    s.distortionDrive = 0.4f;
    s.distortionGain = 0.9f;
    s.distortionMix = 0.7f;
    s.delayTime = 0.01f;
    s.delayFeedback = 0.6f;
    s.delayMix = 0.8f;
    s.chorusRate = 0.8f;
    s.chorusDepth = 0.7f;
    s.chorusMix = 0.6f;
    chain->applySettings(s);

    // The same stages driven one after the other.
    auto amps = std::make_unique<MAmpChannel[]>(4);  // distortion left, right; cabinet left, right
    // Each hand-driven channel is reset before use so its state matches a new chain's channels.
    for (int i = 0; i < 4; ++i)
        amps[i].resetAntiAliasFilter();
    for (int i = 0; i < 2; ++i)
    {
        amps[i].setDrive(0.4f, rate);
        amps[i].setInputGain(0.9f);
        amps[i].setMix(0.7f);
    }
    auto delay = std::make_unique<MStereoDelay>();
    delay->clear();
    // 480 steps at 48 kHz is 10 ms. The chain must ramp its delay mix over the same count for the
    // bits to match.
    delay->setMixRampSteps(480);
    delay->designFilters(rate);
    // 0.01 s at 48 kHz is 480 samples on each side.
    delay->setLeftTime(0.01f, rate);
    delay->setRightTime(0.01f, rate);
    delay->setFeedback(0.6f);
    delay->setMix(0.8f);
    MChorus chorus;
    chorus.setSampleRate(static_cast<float>(rate));
    chorus.getLeftOscillator().setFrequency(0.8f);
    // The right oscillator runs at 1.2 times the rate: 0.8 Hz gives 0.96 Hz, computed in double
    // and then narrowed to float.
    chorus.getRightOscillator().setFrequency(static_cast<float>(1.2 * 0.8f));
    chorus.setDepth(0.7f);
    chorus.setMix(0.6f);
    juce::Reverb reverb;
    reverb.setSampleRate(rate);
    // The reverb switch with no send gives wet 0.5 and dry 0.5.
    reverb.setParameters(defaultRoom(0.5f, 0.5f));

    std::mt19937 random(13);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int n = 0; n < 5000; ++n)
    {
        float l = noise(random), r = noise(random);
        float el = l, er = r;
        // The order checked is distortion, cabinet, delay, chorus, then reverb. Distortion and
        // cabinet are mono channels, one per side.
        amps[0].processDistortion(el);
        amps[1].processDistortion(er);
        amps[2].processCabinet(el);
        amps[3].processCabinet(er);
        delay->processSample(el, er);
        el = delay->getLeftOutput();
        er = delay->getRightOutput();
        chorus.processSample(el, er);
        reverb.processStereo(&el, &er, 1);
        chain->processSample(l, r);
        ASSERT_TRUE(sameBits(l, el) && sameBits(r, er)) << n;
    }
}

// Every stage on, settings changed between runs: runs of any length through
// process give the same bits as the same frames one at a time.
TEST(EffectChain, RunsGiveTheSameBitsAsSingleFrames)
{
    auto frames = makeChain(44100.0);
    auto runs = makeChain(44100.0);
    InstrumentSettings s = defaultSettings();
    s.delayEnabled = s.chorusEnabled = s.reverbEnabled = s.distortionEnabled = s.cabinetEnabled = 1;
    s.delayTime = 0.01f;
    s.delayFeedback = 0.5f;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // The lengths include 1, odd sizes and the full 4096-sample buffer; run % 6 cycles through
    // them twice over the 12 runs.
    const int lengths[] = { 1, 7, 512, 4096, 100, 3 };
    std::vector<float> l(4096), r(4096);
    for (int run = 0; run < 12; ++run)
    {
        // Drive steps 0.0 to 0.9 and then back to 0.0, and chorus mix grows by 0.05 per run up to
        // 0.55. Each run therefore starts with new targets while both chains process.
        s.distortionDrive = 0.1f * static_cast<float>(run % 10);
        s.chorusMix = 0.05f * static_cast<float>(run);
        // Each chain gets its own copy, since applySettings may write to the record it is given.
        InstrumentSettings copy = s;
        frames->applySettings(s);
        runs->applySettings(copy);
        const int n = lengths[run % 6];
        for (int i = 0; i < n; ++i)
        {
            l[static_cast<size_t>(i)] = noise(random);
            r[static_cast<size_t>(i)] = noise(random);
        }
        // el and er keep the input for the frame-by-frame chain, while process overwrites l and r
        // in place.
        std::vector<float> el(l.begin(), l.begin() + n), er(r.begin(), r.begin() + n);
        for (int i = 0; i < n; ++i)
            frames->processSample(el[static_cast<size_t>(i)], er[static_cast<size_t>(i)]);
        runs->process(l.data(), r.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(sameBits(l[static_cast<size_t>(i)], el[static_cast<size_t>(i)])
                        && sameBits(r[static_cast<size_t>(i)], er[static_cast<size_t>(i)]))
                << run << " " << i;
    }
}

TEST(EffectChain, CabinetFollowsItsOwnSwitch)
{
    auto chain = makeChain(44100.0);
    InstrumentSettings s = defaultSettings();
    s.cabinetEnabled = 1;
    chain->applySettings(s);
    EXPECT_TRUE(chain->isCabinetOn());
    EXPECT_FALSE(chain->isDistortionOn());
    MAmpChannel cabinet;
    // An impulse on the left only. For 600 frames the chain's left output must equal a fresh
    // cabinet channel's output, and the right must stay exactly 0.
    for (int n = 0; n < 600; ++n)
    {
        float l = n == 0 ? 1.0f : 0.0f, r = 0.0f;
        float expected = l;
        cabinet.processCabinet(expected);
        chain->processSample(l, r);
        ASSERT_TRUE(sameBits(l, expected)) << n;
        ASSERT_EQ(r, 0.0f) << n;
    }
    s.cabinetEnabled = 0;
    chain->applySettings(s);
    EXPECT_FALSE(chain->isCabinetOn());
}

TEST(EffectChain, NewRateKeepsDelayLengthsAndResetsTheChorus)
{
    auto chain = makeChain(44100.0);
    InstrumentSettings s = defaultSettings();
    s.delayEnabled = s.chorusEnabled = 1;
    s.delayTime = 0.5f;
    s.chorusRate = 0.3f;
    chain->applySettings(s);
    // The right oscillator is 1.2 × 0.3 = 0.36 Hz, compared with a float tolerance.
    EXPECT_EQ(chain->getChorus().getLeftOscillator().getFrequency(), 0.3f);
    EXPECT_FLOAT_EQ(chain->getChorus().getRightOscillator().getFrequency(), 0.36f);

    // A new rate keeps delay lengths in samples, so 22050 stays and is now about 0.23 s at 96 kHz.
    // It resets the chorus oscillators to 0.7 and 0.9 Hz, sizes the chorus line to 9600 samples
    // (0.1 s) and sets the delay low-pass to 12000 Hz.
    chain->setSampleRate(96000.0);
    EXPECT_EQ(chain->getDelay().getLeftLength(), 22050);
    EXPECT_EQ(chain->getDelay().getRightLength(), 22050);
    EXPECT_EQ(chain->getChorus().getLeftOscillator().getFrequency(), 0.7f);
    EXPECT_EQ(chain->getChorus().getRightOscillator().getFrequency(), 0.9f);
    EXPECT_EQ(chain->getChorus().getLeftLine().getLength(), 9600);
    EXPECT_FLOAT_EQ(chain->getDelay().getLeftLowPass().getFrequency(), 12000.0f);

    // Only a fresh apply recomputes lengths and rates: 0.5 s × 96000 = 48000.
    chain->applySettings(s);
    EXPECT_EQ(chain->getDelay().getLeftLength(), 48000);
    EXPECT_EQ(chain->getChorus().getLeftOscillator().getFrequency(), 0.3f);

    // Rates that cannot be used change nothing.
    for (double bad : { 0.0, -44100.0, double(NAN), double(INFINITY) })
    {
        // Zero, negative, NaN and infinite rates are ignored, and the last usable rate, 96000,
        // stays.
        chain->setSampleRate(bad);
        EXPECT_EQ(chain->getSampleRate(), 96000.0);
    }
}

TEST(EffectChain, ValuesReachTheStagesSanitisedAndTheRecordStays)
{
    struct Case
    {
        const char* what;
        float value;
        // Expected stage values for each input. NaN and infinity fall back to defaults, large
        // values clamp to each upper bound and negative ones to 0. The chorus rate bound of 22050
        // Hz is half of 44.1 kHz. The mix column is checked against both the chorus and the
        // distortion mix targets.
        float feedback, delayMix, chorusRate, depth, mix, size, damping, width, wet, gain;
    } const cases[] = {
        { "not a number takes the defaults", NAN, 0.01f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f, 1.0f, 0.7f, 0.5f, 0.7f },
        { "infinity takes the defaults", INFINITY, 0.01f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f, 1.0f, 0.7f, 0.5f, 0.7f },
        { "too large is clamped", 5.0e6f, 1.0f, 1.0f, 22050.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "negative is clamped", -3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto chain = makeChain(44100.0);
        InstrumentSettings s = defaultSettings();
        s.delayEnabled = s.chorusEnabled = s.reverbEnabled = s.distortionEnabled = 1;
        s.distortionDrive = s.distortionGain = s.distortionMix = c.value;
        s.delayFeedback = s.delayMix = c.value;
        s.chorusRate = s.chorusDepth = s.chorusMix = c.value;
        s.reverbSize = s.reverbDamping = s.reverbWidth = s.reverbMix = s.reverbSend = c.value;
        const InstrumentSettings before = s;
        chain->applySettings(s);
        // Compared byte by byte: no field is sanitised in the record itself, and with the reverb
        // switch on the send does not rewrite it either.
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << c.what;

        EXPECT_EQ(chain->getDelay().getFeedback(), c.feedback) << c.what;
        EXPECT_EQ(chain->getDelay().getMixTarget(), c.delayMix) << c.what;
        EXPECT_EQ(chain->getChorus().getLeftOscillator().getFrequency(), c.chorusRate) << c.what;
        // The right oscillator runs at 1.2 times the left, so only its upper bound of 22050 Hz is
        // checked.
        EXPECT_LE(chain->getChorus().getRightOscillator().getFrequency(), 22050.0f) << c.what;
        EXPECT_EQ(chain->getChorus().getDepthTarget(), c.depth) << c.what;
        EXPECT_EQ(chain->getChorus().getMixTarget(), c.mix) << c.what;
        for (int side = 0; side < 2; ++side)
        {
            EXPECT_EQ(chain->getDistortionChannel(side).getInputGainTarget(), c.gain) << c.what;
            EXPECT_EQ(chain->getDistortionChannel(side).getMixTarget(), c.mix) << c.what;
        }
        const auto p = chain->getReverb().getParameters();
        EXPECT_EQ(p.roomSize, c.size) << c.what;
        EXPECT_EQ(p.damping, c.damping) << c.what;
        EXPECT_EQ(p.width, c.width) << c.what;
        EXPECT_EQ(p.wetLevel, c.wet) << c.what;
        EXPECT_EQ(p.dryLevel, 1.0f - c.wet) << c.what;

        std::mt19937 random(17);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        // Whatever the stage values, 4000 frames of noise must give finite output.
        for (int n = 0; n < 4000; ++n)
        {
            float l = noise(random), r = noise(random);
            chain->processSample(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << c.what << " frame " << n;
        }
    }
}

TEST(EffectChain, ResetSilencesTheTails)
{
    auto chain = makeChain(44100.0);
    InstrumentSettings s = defaultSettings();
    s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
    s.delayFeedback = 0.8f;
    chain->applySettings(s);
    // 3000 frames of 0.9 with feedback 0.8 leave a tail in the delay, chorus and reverb.
    for (int n = 0; n < 3000; ++n)
    {
        float l = 0.9f, r = 0.9f;
        chain->processSample(l, r);
    }
    // reset clears the stored signal but not the switches: the delay is still on.
    chain->reset();
    EXPECT_TRUE(chain->isDelayOn());
    for (int n = 0; n < 3000; ++n)
    {
        // Silence in must give exact zeros from the first frame, so any leftover tail would show.
        float l = 0.0f, r = 0.0f;
        chain->processSample(l, r);
        ASSERT_EQ(l, 0.0f) << n;
        ASSERT_EQ(r, 0.0f) << n;
    }
}

// Values that are not finite numbers, from an instrument file's settings or
// from float sample data, never reach the host: the reader gives such a
// stored float its field's default, the render turns whatever is not a finite
// number into 0, and a filter or effect whose state became non-finite starts
// again from rest instead of keeping it for good.
#include "dsp/BiquadSection.h"
#include "InstrumentWriter.h"
#include "MInstrument.h"
#include "TempFolder.h"
#include "effects/MAmpChannel.h"
#include "effects/MChorus.h"
#include "effects/MEffectChain.h"
#include "effects/MStereoDelay.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Writer = InstrumentWriter;

// An instrument playing from memory, one constant float sample over every
// key, with every effect and the master filter on.
Writer::Instrument loudInstrument(const std::vector<float>& data)
{
    Writer::Instrument in;
    InstrumentSettings& s = in.settings;
    s.polyphony = s.storedPolyphony = 4;
    s.diskStreaming = s.storedDiskStreaming = 0;
    s.store16Bit = s.storedStore16Bit = 0;
    s.filterType = 1;
    s.filterCutoff = 0.5f;
    s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
    s.delayTime = 0.01f;
    s.delayFeedback = 0.5f;
    Writer::Sample sample;
    sample.data = data;
    in.samples["s"] = sample;
    Writer::Group g;
    g.name = "G";
    g.settings.active = 1;
    ZoneSettings z = Writer::loopedZoneSettings(60, static_cast<int64_t>(data.size()), 0);
    z.release = 5.0f;
    g.zones = {{"s", z}};
    in.groups = {g};
    return in;
}

// Frames of the main pair (and of one auxiliary pair) that are not finite
// numbers in a render of frames frames, the note held for the first half.
int nonFiniteFrames(MInstrument& engine, int frames)
{
    std::vector<std::vector<float>> out(4, std::vector<float>(static_cast<size_t>(frames)));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    engine.queueMidiEvent(0x90, 0, 60, 100, 0);
    engine.queueMidiEvent(0x80, 0, 60, 0, frames / 2);
    engine.render(pointers.data(), 4, frames);
    int bad = 0;
    for (const auto& channel : out)
        for (float v : channel)
            bad += std::isfinite(v) ? 0 : 1;
    return bad;
}

struct FloatField
{
    const char* name;
    float InstrumentSettings::*field;
    float fallback;
};

const FloatField instrumentFloats[] = {
    {"glide time", &InstrumentSettings::glideTime, 0.0f},
    {"gain", &InstrumentSettings::gain, 0.0f},
    {"pan", &InstrumentSettings::pan, 0.0f},
    {"LFO rate", &InstrumentSettings::lfoRate, 3.0f},
    {"LFO depth", &InstrumentSettings::lfoDepth, 0.0f},
    {"reverb send", &InstrumentSettings::reverbSend, 0.0f},
    {"filter cutoff", &InstrumentSettings::filterCutoff, 0.0f},
    {"distortion drive", &InstrumentSettings::distortionDrive, 1.0f},
    {"distortion gain", &InstrumentSettings::distortionGain, 0.7f},
    {"distortion mix", &InstrumentSettings::distortionMix, 0.5f},
    {"delay time", &InstrumentSettings::delayTime, 0.25f},
    {"delay feedback", &InstrumentSettings::delayFeedback, 0.01f},
    {"delay mix", &InstrumentSettings::delayMix, 0.5f},
    {"chorus rate", &InstrumentSettings::chorusRate, 0.5f},
    {"chorus depth", &InstrumentSettings::chorusDepth, 0.5f},
    {"chorus mix", &InstrumentSettings::chorusMix, 0.5f},
    {"reverb size", &InstrumentSettings::reverbSize, 0.6f},
    {"reverb damping", &InstrumentSettings::reverbDamping, 1.0f},
    {"reverb width", &InstrumentSettings::reverbWidth, 0.7f},
    {"reverb mix", &InstrumentSettings::reverbMix, 0.5f},
};

// An effect chain at 44.1 kHz with every effect on and a short, strongly fed
// back delay.
std::shared_ptr<MEffectChain> everyEffect()
{
    auto chain = std::make_shared<MEffectChain>();
    chain->setSampleRate(44100.0);
    InstrumentSettings s = InstrumentWriter::defaultSettings();
    s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
    s.delayTime = 0.005f;
    s.delayFeedback = 0.6f;
    chain->applySettings(s);
    return chain;
}
} // namespace

TEST(NonFiniteOutput, StoredInstrumentFloatsThatAreNotNumbersTakeTheirDefaultsAndPlayFinite)
{
    TempFolder temp;
    MInstrument engine;
    engine.setSampleRate(44100.0f);
    const float values[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (const FloatField& f : instrumentFloats)
        for (float value : values)
        {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(value));
            Writer::Instrument in = loudInstrument(std::vector<float>(4000, 0.5f));
            // The target that lets the depth reach the output.
            in.settings.lfoTarget = f.field == &InstrumentSettings::lfoDepth ? 2 : 1;
            in.settings.*(f.field) = value;
            const std::string path = temp.file("nonfinite.vrx");
            ASSERT_TRUE(Writer::write(path, in, true));
            ASSERT_TRUE(engine.load(path));
            EXPECT_EQ(engine.getSettings().*(f.field), f.fallback);
            EXPECT_EQ(nonFiniteFrames(engine, 2048), 0);
        }
}

TEST(NonFiniteOutput, ANonFiniteSampleLeavesOnlyFiniteOutputAndNothingStuck)
{
    // Float sample data that holds a NaN and infinities: the frames around
    // them become 0, and the filter and effects play on afterwards.
    std::vector<float> data(6000, 0.25f);
    data[100] = std::numeric_limits<float>::quiet_NaN();
    data[101] = std::numeric_limits<float>::infinity();
    data[3000] = -std::numeric_limits<float>::infinity();
    TempFolder temp;
    const std::string path = temp.file("nan-sample.vrx");
    ASSERT_TRUE(Writer::write(path, loudInstrument(data), true));
    MInstrument engine;
    engine.setSampleRate(44100.0f);
    ASSERT_TRUE(engine.load(path));
    EXPECT_EQ(nonFiniteFrames(engine, 8192), 0);

    // Whatever the first render left in the master filter and the effects, a
    // plain instrument loaded after it plays finite and audible sound.
    const std::string plain = temp.file("plain.vrx");
    ASSERT_TRUE(Writer::write(plain, loudInstrument(std::vector<float>(6000, 0.25f)), true));
    ASSERT_TRUE(engine.load(plain));
    std::vector<std::vector<float>> out(2, std::vector<float>(4096));
    float* pointers[2] = {out[0].data(), out[1].data()};
    engine.queueMidiEvent(0x90, 0, 60, 100, 0);
    engine.render(pointers, 2, 4096);
    float loudest = 0.0f;
    for (const auto& channel : out)
        for (float v : channel)
        {
            ASSERT_TRUE(std::isfinite(v));
            loudest = std::max(loudest, std::fabs(v));
        }
    EXPECT_GT(loudest, 0.05f);
}

// Each stage with state, fed from rest with one value that is not a finite
// number and then a signal, plays that signal exactly as the same stage fed 0
// in its place: nothing of the bad value stays.
TEST(NonFiniteOutput, AStageFedANonFiniteValueStartsAgainFromRest)
{
    struct Stage
    {
        const char* name;
        // Makes a fresh stage and returns its one-value process function.
        std::function<std::function<float(float)>()> make;
    };
    const Stage stages[] = {
        {"master filter section",
         [] {
             auto section = std::make_shared<BiquadSection>();
             designBiquad(*section, biquadLowPass, 1000.0, 44100.0, 1.0, 0.0);
             return std::function<float(float)>([section](float x) { return section->process(x); });
         }},
        {"delay wet filters",
         [] {
             auto filter = std::make_shared<MBiquadFilter>();
             filter->design(MBiquadFilter::lowPass, 12000.0, 44100.0, 0.70710677, 0.0);
             return std::function<float(float)>([filter](float x) { return filter->processSample(x); });
         }},
        {"stereo delay",
         [] {
             auto delay = std::make_shared<MStereoDelay>();
             delay->clear();
             delay->designFilters(44100.0);
             delay->setLeftTime(0.005f, 44100.0);
             delay->setRightTime(0.007f, 44100.0);
             delay->setFeedback(0.6f);
             return std::function<float(float)>([delay](float x) {
                 delay->processSample(x, x);
                 return delay->getLeftOutput() + delay->getRightOutput();
             });
         }},
        {"distortion",
         [] {
             auto channel = std::make_shared<MAmpChannel>();
             channel->setInputGain(1.0f);
             channel->setMix(1.0f);
             return std::function<float(float)>([channel](float x) {
                 channel->processDistortion(x);
                 return x;
             });
         }},
        {"chorus",
         [] {
             auto chorus = std::make_shared<MChorus>();
             return std::function<float(float)>([chorus](float x) {
                 float l = x, r = x;
                 chorus->processSample(l, r);
                 return l + r;
             });
         }},
        {"effect chain",
         [] {
             auto chain = everyEffect();
             return std::function<float(float)>([chain](float x) {
                 float l = x, r = x;
                 chain->processSample(l, r);
                 return l + r;
             });
         }},
        {"effect chain, in runs",
         [] {
             auto chain = everyEffect();
             return std::function<float(float)>([chain](float x) {
                 float l = x, r = x;
                 chain->process(&l, &r, 1);
                 return l + r;
             });
         }},
    };
    const float badValues[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
    for (const Stage& stage : stages)
        for (float bad : badValues)
        {
            SCOPED_TRACE(std::string(stage.name) + " " + std::to_string(bad));
            auto fed = stage.make();
            auto reference = stage.make();
            fed(bad);
            reference(0.0f);
            std::mt19937 random(11);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            for (int n = 0; n < 3000; ++n)
            {
                const float x = noise(random);
                const float got = fed(x);
                const float expected = reference(x);
                ASSERT_TRUE(std::isfinite(got)) << "frame " << n;
                ASSERT_EQ(got, expected) << "frame " << n;
            }
        }
}

// Numbers from an instrument file are outside input: the fields that set a
// level, and the tunings, are kept within what the plug-in's own controls can
// set, at load and on every write. A stored extreme plays exactly as the value
// it is bounded to (the end of the range for a level, the default for a
// tuning that names no pitch), and a normal instrument, whose values lie in
// the ranges, loads and plays exactly as stored.
#include "InstrumentWriter.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
#include "records/SettingsBounds.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Writer = InstrumentWriter;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinite = std::numeric_limits<float>::infinity();
constexpr int blockFrames = 512;
constexpr int blocks = 8;

// One looped sine over every key, played from memory with the clip off and
// no effect, so that every level reaches the output as it is.
Writer::Instrument plainInstrument()
{
    Writer::Instrument in;
    InstrumentSettings& s = in.settings;
    s.polyphony = s.storedPolyphony = 2;
    s.diskStreaming = s.storedDiskStreaming = 0;
    s.clipOutput = 0;
    s.lfoDepthSource = 0;
    s.lfoRate = 5.0f;
    Writer::Sample sine;
    for (int i = 0; i < 4000; ++i)
        sine.data.push_back(static_cast<float>(std::round(std::sin(i * 0.07) * 16000.0) / 32768.0));
    in.samples["sine"] = sine;
    Writer::Group g;
    g.name = "G";
    g.settings.active = 1;
    ZoneSettings z = Writer::loopedZoneSettings(60, 4000, 1000);
    g.zones = {{"sine", z}};
    in.groups = {g};
    return in;
}

// Both channels of the main pair while note 62 is held at full velocity.
std::vector<float> play(MInstrument& engine)
{
    std::vector<float> out;
    std::vector<float> left(blockFrames), right(blockFrames);
    float* pair[2] = {left.data(), right.data()};
    engine.queueMidiEvent(0x90, 0, 62, 127, 0);
    for (int b = 0; b < blocks; ++b)
    {
        engine.render(pair, 2, blockFrames);
        out.insert(out.end(), left.begin(), left.end());
        out.insert(out.end(), right.begin(), right.end());
    }
    engine.stopAllVoices();
    return out;
}

// On an engine of its own: the master gain's glide and the LFO's phase start
// from where a new engine has them.
std::vector<float> loadAndPlay(const Writer::Instrument& in, TempFolder& temp)
{
    const std::string path = temp.file("i.vrx");
    EXPECT_TRUE(Writer::write(path, in, true));
    MInstrument engine;
    EXPECT_TRUE(engine.load(path));
    return play(engine);
}

float peak(const std::vector<float>& samples)
{
    float most = 0.0f;
    for (float v : samples)
        most = std::max(most, std::fabs(v));
    return most;
}

using Change = std::function<void(Writer::Instrument&)>;

Change instrument(std::function<void(InstrumentSettings&)> change)
{
    return [change](Writer::Instrument& in) { change(in.settings); };
}

Change group(std::function<void(GroupSettings&)> change)
{
    return [change](Writer::Instrument& in) { change(in.groups[0].settings); };
}

Change zone(std::function<void(ZoneSettings&)> change)
{
    return [change](Writer::Instrument& in) { change(in.groups[0].zones[0].settings); };
}

struct Case
{
    const char* what;
    Change stored;      // the extreme value a file stores
    Change playsAs;     // the value it must play as
};
} // namespace

TEST(StoredSettingsBounds, ExtremeStoredValuesPlayAsTheirBound)
{
    const Case cases[] = {
        // Levels: no more than the host parameters and knobs can set.
        {"master gain 1000 dB", instrument([](auto& s) { s.gain = 1000.0f; }),
         instrument([](auto& s) { s.gain = 6.0f; })},
        {"master gain 6.5 dB", instrument([](auto& s) { s.gain = 6.5f; }),
         instrument([](auto& s) { s.gain = 6.0f; })},
        {"master gain infinite", instrument([](auto& s) { s.gain = infinite; }),
         instrument([](auto& s) { s.gain = 0.0f; })},
        {"volume LFO depth 3e38", instrument([](auto& s) { s.lfoTarget = 2; s.lfoDepth = 3e38f; }),
         instrument([](auto& s) { s.lfoTarget = 2; s.lfoDepth = 1.0f; })},
        {"volume LFO depth -3e38", instrument([](auto& s) { s.lfoTarget = 2; s.lfoDepth = -3e38f; }),
         instrument([](auto& s) { s.lfoTarget = 2; s.lfoDepth = 0.0f; })},
        {"pan LFO depth 1e9", instrument([](auto& s) { s.lfoTarget = 3; s.lfoDepth = 1e9f; }),
         instrument([](auto& s) { s.lfoTarget = 3; s.lfoDepth = 1.0f; })},
        {"pan 1000", instrument([](auto& s) { s.pan = 1000.0f; }), instrument([](auto& s) { s.pan = 1.0f; })},
        {"pan -1e30", instrument([](auto& s) { s.pan = -1e30f; }), instrument([](auto& s) { s.pan = -1.0f; })},
        {"velocity high -1000 dB", instrument([](auto& s) { s.velocityHighDb = -1000; }),
         instrument([](auto& s) { s.velocityHighDb = -30; })},
        {"velocity high +40 dB", instrument([](auto& s) { s.velocityHighDb = 40; }),
         instrument([](auto& s) { s.velocityHighDb = 0; })},
        {"velocity low +50 dB", instrument([](auto& s) { s.velocityLowDb = 50; }),
         instrument([](auto& s) { s.velocityLowDb = 0; })},
        {"group gain 1000 dB", group([](auto& g) { g.gain = 1000.0f; }), group([](auto& g) { g.gain = 6.0f; })},
        {"group gain not a number", group([](auto& g) { g.gain = notANumber; }), group([](auto& g) { g.gain = 0.0f; })},
        {"zone gain 120 dB", zone([](auto& z) { z.gain = 120.0f; }), zone([](auto& z) { z.gain = 24.0f; })},
        {"zone gain 24.5 dB", zone([](auto& z) { z.gain = 24.5f; }), zone([](auto& z) { z.gain = 24.0f; })},
        {"zone gain not a number", zone([](auto& z) { z.gain = notANumber; }), zone([](auto& z) { z.gain = 0.0f; })},
        {"zone gain -infinite", zone([](auto& z) { z.gain = -infinite; }), zone([](auto& z) { z.gain = 0.0f; })},
        // Tunings that name no pitch play as none, as every other field that
        // makes no sense takes its default.
        {"fine tune not a number", zone([](auto& z) { z.fineTune = notANumber; }), zone([](auto& z) { z.fineTune = 0; })},
        {"fine tune infinite", zone([](auto& z) { z.fineTune = infinite; }), zone([](auto& z) { z.fineTune = 0; })},
        {"fine tune 1e30 cents", zone([](auto& z) { z.fineTune = 1e30f; }), zone([](auto& z) { z.fineTune = 0; })},
        {"fine tune -1e30 cents", zone([](auto& z) { z.fineTune = -1e30f; }),
         zone([](auto& z) { z.fineTune = 0; })},
        {"fine tune 5000 cents", zone([](auto& z) { z.fineTune = 5000.0f; }),
         zone([](auto& z) { z.fineTune = 0; })},
        {"group tune not a number", group([](auto& g) { g.tune = notANumber; }), group([](auto& g) { g.tune = 0; })},
        {"group tune -infinite", group([](auto& g) { g.tune = -infinite; }), group([](auto& g) { g.tune = 0; })},
        {"group tune 1e30", group([](auto& g) { g.tune = 1e30f; }), group([](auto& g) { g.tune = 0; })},
        {"group tune 13 semitones", group([](auto& g) { g.tune = 13.0f; }), group([](auto& g) { g.tune = 0; })},
    };
    TempFolder temp;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Writer::Instrument stored = plainInstrument();
        c.stored(stored);
        Writer::Instrument bounded = plainInstrument();
        c.playsAs(bounded);
        const std::vector<float> extreme = loadAndPlay(stored, temp);
        const std::vector<float> expected = loadAndPlay(bounded, temp);
        EXPECT_GT(peak(extreme), 0.1f);
        EXPECT_LT(peak(extreme), 40.0f);
        ASSERT_EQ(extreme.size(), expected.size());
        EXPECT_EQ(std::memcmp(extreme.data(), expected.data(), extreme.size() * sizeof(float)), 0);
    }
}

TEST(StoredSettingsBounds, ANormalInstrumentLoadsAndPlaysAsStored)
{
    // Values inside every range, ends included, stay exactly as stored.
    Writer::Instrument in = plainInstrument();
    InstrumentSettings& s = in.settings;
    s.gain = 6.0f;
    s.pan = -0.3f;
    s.lfoTarget = 2;
    s.lfoDepth = 0.45f;
    s.lfoRate = 20.0f;
    s.glideTime = 250.0f;
    s.velocityLowDb = -60;
    s.velocityHighDb = -12;
    s.filterCutoff = 0.7f;
    s.delayTime = 8.0f;
    s.chorusRate = 1.0f;
    GroupSettings& g = in.groups[0].settings;
    g.gain = -4.5f;
    g.tune = -12.0f;
    g.pan = 0.25f;
    g.attackScale = 2.0f;
    ZoneSettings& z = in.groups[0].zones[0].settings;
    z.fineTune = -1200.0f;
    z.gain = 9.0f;

    TempFolder temp;
    MInstrument engine;
    const std::string path = temp.file("normal.vrx");
    ASSERT_TRUE(Writer::write(path, in, true));
    ASSERT_TRUE(engine.load(path));
    EXPECT_EQ(std::memcmp(&engine.getSettings(), &s, offsetof(InstrumentSettings, reserved192)), 0);
    EXPECT_EQ(std::memcmp(&engine.getGroup(0)->settings, &g, sizeof g), 0);
    EXPECT_EQ(std::memcmp(&engine.getGroup(0)->getZone(0)->getSettings().fineTune, &z.fineTune, sizeof(float)), 0);
    EXPECT_EQ(engine.getGroup(0)->getZone(0)->getSettings().gain, 9.0f);
    EXPECT_FLOAT_EQ(engine.getMasterGainTarget(), std::pow(10.0f, 6.0f / 20.0f));
}

TEST(StoredSettingsBounds, AZoneGainOf120DecibelsPlaysWithinTheBoundOfItsSample)
{
    // The zone gain has no control: a stored 120 dB would put the sample a
    // million times over full scale with the clip off. It plays at the
    // bound, +24 dB over the sample (the interpolation's overshoot aside).
    Writer::Instrument in = plainInstrument();
    in.groups[0].zones[0].settings.gain = 120.0f;
    TempFolder temp;
    const float sample = 16000.0f / 32768.0f;
    const float bound = sample * std::pow(10.0f, SettingsBounds::maxZoneGainDb / 20.0f);
    const float loudest = peak(loadAndPlay(in, temp));
    EXPECT_LE(loudest, bound * 1.05f);
    EXPECT_GE(loudest, bound * 0.95f);
}

TEST(StoredSettingsBounds, EveryWriteIsBoundedAsTheLoadIs)
{
    // Writers end with updateSettings or a group's zone update (the state
    // restore among them): what they apply, and what the records keep, is
    // bounded as a file's values are.
    TempFolder temp;
    MInstrument engine;
    const std::string path = temp.file("w.vrx");
    ASSERT_TRUE(Writer::write(path, plainInstrument(), true));
    ASSERT_TRUE(engine.load(path));

    InstrumentSettings& s = engine.getSettings();
    s.gain = 1000.0f;
    s.lfoDepth = 3e38f;
    s.pan = -7.0f;
    s.velocityHighDb = -90;
    engine.updateSettings();
    EXPECT_EQ(s.gain, SettingsBounds::maxGainDb);
    EXPECT_EQ(s.lfoDepth, 1.0f);
    EXPECT_EQ(s.pan, -1.0f);
    EXPECT_EQ(s.velocityHighDb, SettingsBounds::minVelocityHighDb);
    EXPECT_FLOAT_EQ(engine.getMasterGainTarget(), std::pow(10.0f, 6.0f / 20.0f));

    MGroup& group = *engine.getGroup(0);
    group.settings.gain = 500.0f;
    group.settings.tune = 1e30f;
    group.settings.releaseScale = notANumber;
    group.updateZones();
    EXPECT_EQ(group.settings.gain, SettingsBounds::maxGainDb);
    EXPECT_EQ(group.settings.tune, 0.0f);
    EXPECT_EQ(group.settings.releaseScale, 1.0f);
    EXPECT_FLOAT_EQ(group.getZone(0)->getGain(), std::pow(10.0f, 6.0f / 20.0f));

    // A held note with the master gain at its bound stays at it: the glide
    // toward the gain target ends there (master and group +6 dB, full
    // velocity +30 dB, the interpolation's overshoot).
    const std::vector<float> out = play(engine);
    EXPECT_LE(peak(out), 16000.0f / 32768.0f * std::pow(10.0f, 42.0f / 20.0f) * 1.3f);
    EXPECT_GE(peak(out), 16000.0f / 32768.0f * std::pow(10.0f, 42.0f / 20.0f) * 0.9f);
}

/*
 * Tests for MZone: loading defaults from a WAV file or an embedded block, clamping positions,
 * reading frames and looped crossfaded blocks, computing envelope, pan and gain coefficients, and
 * linking to groups, instruments and voices. ZoneFixture writes one synthetic block into a
 * container and makes any number of zones on it. Each block value encodes its frame index (left =
 * index, right = -index), so expected output can be computed from indices. Settings edited after
 * construction only take effect as checked here once finishLoad, updateCoefficients or group
 * updates run, so the tests call them in that order.
 */
#include "BinaryFile.h"
#include "EmbeddedBlockFixture.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "files/MSoundFile.h"
#include "streaming/MDSVoice.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
// A container holding one block whose values name their frames (left = index,
// right = -index), and zones made on it.
struct ZoneFixture
{
    // Container that the fixture's zones read their embedded block from.
    EmbeddedBlockFixture blocks;
    // Position of the block inside the container, as returned by append; every zone made by zone()
    // opens the block at this offset.
    int64_t offset = 0;
    // Block format code, kept so zone() can choose a matching storage plan.
    int32_t format;

    ZoneFixture(int32_t blockFormat, int32_t channels, int64_t frames, int32_t rate = 44100) : format(blockFormat)
    {
        // The block follows 13 padding bytes, so a zone that ignored the offset and read from the
        // container's start would fail the value checks.
        blocks.append(std::vector<uint8_t>(13, 0));
        offset = blocks.append(EmbeddedBlockFixture::block(format, rate, channels, frames));
        // The container is opened only after both appends, so zones see the finished data.
        blocks.open();
    }

    // Each call builds a new zone on the same block; the empty path makes the zone read the
    // container at offset instead of a sample file.
    std::unique_ptr<MZone> zone(bool streaming, int32_t blockFrames = 44100, MInstrument* instrument = nullptr)
    {
        MZone::MemoryPlan plan;
        plan.streaming = streaming;
        // The plan must store 16-bit data exactly when the block is format 2;
        // EmbeddedBlockOfTheWrongStorageFormatDoesNotLoad shows that a mismatch leaves the zone
        // unloaded.
        plan.store16Bit = format == 2;
        plan.blockFrames = blockFrames;
        return std::make_unique<MZone>(instrument, plan, std::string(), blocks.file(), offset);
    }
};

// The zone's settings for a loop, as the instrument reader would store them.
void setLoop(MZone& zone, int64_t start, int64_t loopStart, int64_t loopEnd, int32_t crossfade = 0)
{
    ZoneSettings& s = zone.getSettings();
    // Play mode 2 is the mode a sample file's smpl loop produces in
    // OpenTakesDefaultsFromTheSampleFile.
    s.playMode = 2;
    s.start = start;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.loopCrossfade = crossfade;
    // finishLoad clamps the new positions into the sample and, for a streaming zone, reloads the
    // preload from the new start.
    zone.finishLoad();
}

float coefficient(float ms, float rate)
{
    // One-pole coefficient for a time in milliseconds: 1 - exp(-1 / frames). For 10 ms at 48000,
    // frames = 480 and the result is about 0.0020812.
    return 1.0f - expf(-1.0f / (ms * rate / 1000.0f));
}

// One crossfaded int16 value: the fade of the block value toward the source value.
int16_t fadedShort(float v, float s, float c)
{
    // The block's int16 value weighted by 1 - c, truncated toward zero, is added to the source
    // value s, which is in -1..1 units and is scaled by 32768; the sum is truncated to int32 and
    // then narrowed to int16.
    const float w = std::trunc((1.0f - c) * v);
    return static_cast<int16_t>(static_cast<int32_t>(s * 32768.0f * c + w));
}
} // namespace

TEST(Zone, OpenTakesDefaultsFromTheSampleFile)
{
    TempFolder temp;
    std::vector<int32_t> samples(100);
    for (int i = 0; i < 100; ++i)
        samples[static_cast<size_t>(i)] = i * 10;
    // A 100-frame mono 16-bit WAV at 32000 Hz whose value at frame i is 10 * i; the smpl chunk
    // carries unity note 200 and one loop 10..20.
    WaveWriter wave = WaveWriter::pcm(16, 1, samples, 32000);
    wave.add("smpl", WaveWriter::smplPayload(200, { { 10, 20 } }));
    const std::string path = temp.file("looped.wav");
    ASSERT_TRUE(wave.write(path));

    MZone::MemoryPlan plan;
    plan.streaming = false;
    MZone zone(nullptr, plan, path, nullptr, 0);
    ASSERT_TRUE(zone.isLoaded());
    const ZoneSettings& s = zone.getSettings();
    // The end defaults to the last frame, 100 - 1.
    EXPECT_EQ(s.end, 99);
    EXPECT_EQ(s.playMode, 2);
    EXPECT_EQ(s.loopStart, 10);
    EXPECT_EQ(s.loopEnd, 20);
    EXPECT_EQ(s.rootNote, -56);  // the unity note's low byte, signed
    EXPECT_EQ(s.release, 100.0f);
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.keyHigh, 0);
    EXPECT_TRUE(zone.isMono());
    EXPECT_EQ(zone.getFramesHeld(), 100);
    EXPECT_FALSE(zone.getSoundFile()->isOpen());  // closed between uses

    float l, r;
    // Frame 7 holds 70, scaled by 1/32768; a mono zone returns the same value on both sides.
    zone.getFrame(7, l, r);
    EXPECT_EQ(l, 70.0f / 32768.0f);
    EXPECT_EQ(r, l);

    // A missing file leaves the zone unloaded, and reading from it yields silence.
    MZone missing(nullptr, plan, temp.file("none.wav"), nullptr, 0);
    EXPECT_FALSE(missing.isLoaded());
    missing.getFrame(0, l, r);
    EXPECT_EQ(l, 0.0f);

    // A zone without a group plays its own pan and gain.
    EXPECT_EQ(zone.getLeftPanGain(), 1.0f);
    EXPECT_EQ(zone.getGain(), 1.0f);
}

TEST(Zone, EmbeddedBlockOfTheWrongStorageFormatDoesNotLoad)
{
    // Format 4 (float) block read with a 16-bit storage plan.
    ZoneFixture floats(4, 2, 100);
    MZone::MemoryPlan plan;
    plan.streaming = false;
    plan.store16Bit = true;
    MZone zone(nullptr, plan, "", floats.blocks.file(), floats.offset);
    EXPECT_FALSE(zone.isLoaded());
    EXPECT_EQ(zone.getFramesHeld(), 0);
}

TEST(Zone, FinishLoadBringsPositionsInsideTheSample)
{
    struct Case
    {
        int64_t length, start, end, loopStart, loopEnd;
        int64_t wantStart, wantEnd, wantLoopStart, wantLoopEnd;
    };
    // Each row is sample length, given start, end, loop start, loop end, then the expected values.
    // The rows show these rules: positions past the sample clamp to its last frames, a start above
    // the loop start raises the loop start, an end below the loop end lowers the loop end, an
    // inverted or empty loop is made one frame long, and a one-frame sample gets end and loop end
    // 1.
    const Case cases[] = {
        { 10, 50, 100, 0, 0, 8, 9, 0, 1 },
        { 10, 0, 5, 0, 0, 0, 5, 0, 1 },
        { 10, -5, -1, -3, -2, 8, 9, 8, 9 },
        { 1, 0, 0, 0, 0, 0, 1, 0, 1 },
        { 1, 3, 7, 5, 9, 0, 1, 0, 1 },
        { 100, 10, 90, 20, 80, 10, 90, 20, 80 },
        { 100, 30, 90, 20, 80, 30, 90, 30, 80 },
        { 100, 10, 50, 20, 80, 10, 50, 20, 50 },
        { 100, 10, 90, 60, 40, 10, 90, 39, 40 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " start " << c.start << " end " << c.end
                                        << " loop " << c.loopStart << ".." << c.loopEnd);
        ZoneFixture fixture(4, 1, c.length);
        auto zone = fixture.zone(false);
        ASSERT_TRUE(zone->isLoaded());
        ZoneSettings& s = zone->getSettings();
        s.start = c.start;
        s.end = c.end;
        s.loopStart = c.loopStart;
        s.loopEnd = c.loopEnd;
        zone->finishLoad();
        EXPECT_EQ(s.start, c.wantStart);
        EXPECT_EQ(s.end, c.wantEnd);
        EXPECT_EQ(s.loopStart, c.wantLoopStart);
        EXPECT_EQ(s.loopEnd, c.wantLoopEnd);
    }
}

TEST(Zone, GetFrameClampsToTheFramesHeld)
{
    // Format 2 stereo block of 300 frames, held whole.
    ZoneFixture fixture(2, 2, 300);
    auto full = fixture.zone(false);
    float l, r;
    full->getFrame(299, l, r);
    EXPECT_EQ(l, 299.0f / 32768.0f);
    EXPECT_EQ(r, -299.0f / 32768.0f);
    // A frame past the held data repeats the last held frame, 299.
    full->getFrame(5000, l, r);
    EXPECT_EQ(l, 299.0f / 32768.0f);
    // A negative frame yields 0, the same value frame 0 holds.
    full->getFrame(-3, l, r);
    EXPECT_EQ(l, 0.0f);

    // A streaming zone holds B frames from its start frame.
    auto streaming = fixture.zone(true, 64);
    streaming->getSettings().start = 100;
    streaming->finishLoad();
    EXPECT_EQ(streaming->getFramesHeld(), 64);
    streaming->getFrame(0, l, r);
    EXPECT_EQ(l, 100.0f / 32768.0f);
    streaming->getFrame(64, l, r);
    EXPECT_EQ(l, 163.0f / 32768.0f);
}

TEST(Zone, TwoZonesOnOneBlockReadTheSameData)
{
    ZoneFixture fixture(4, 2, 500);
    auto a = fixture.zone(false);
    auto b = fixture.zone(false);
    auto c = fixture.zone(true, 128);
    ASSERT_TRUE(a->isLoaded() && b->isLoaded() && c->isLoaded());
    // Each zone opens its own sound file object even though both read the same block.
    EXPECT_NE(a->getSoundFile(), b->getSoundFile());
    for (int64_t i = 0; i < 500; ++i)
    {
        float al, ar, bl, br;
        a->getFrame(i, al, ar);
        b->getFrame(i, bl, br);
        ASSERT_EQ(al, bl);
        ASSERT_EQ(ar, br);
        // Float blocks hold the index unscaled, unlike the int16 blocks read above.
        ASSERT_EQ(al, static_cast<float>(i));
        // The streaming zone holds only its first 128 frames from start 0, so it is compared only
        // there.
        if (i < 128)
        {
            c->getFrame(i, bl, br);
            ASSERT_EQ(al, bl);
        }
    }
}

TEST(Zone, LoopedBlockReadWrapsAtTheLoop)
{
    ZoneFixture fixture(4, 2, 3000);
    // Loop 1000..2000 read into a 44100-frame block; the return value is the position the next
    // read continues from.
    auto zone = fixture.zone(true, 44100);
    setLoop(*zone, 0, 1000, 2000);
    std::vector<float> block(44100 * 2, -1.0f);

    // 500 frames to the loop end, 43 whole loops, 600 more.
    EXPECT_EQ(zone->readBlockLooped(1500, block.data()), 1600);
    // Block frame i is expected to hold frame 1500 + i until the loop end, then cycle through
    // 1000..1999, then run 1000..1599 in the partial final pass.
    for (int64_t i = 0; i < 44100; ++i)
    {
        int64_t want;
        if (i < 500)
            want = 1500 + i;
        else if (i < 500 + 43 * 1000)
            want = 1000 + (i - 500) % 1000;
        else
            want = 1000 + (i - 43500);
        ASSERT_EQ(block[size_t(2 * i)], float(want)) << "frame " << i;
        ASSERT_EQ(block[size_t(2 * i + 1)], -float(want)) << "frame " << i;
    }

    // A position already past the loop end is wrapped into the loop first.
    std::vector<float> wrapped(44100 * 2, -1.0f);
    // 2500 is wrapped back by one loop length to 1500, so the result equals the first read.
    EXPECT_EQ(zone->readBlockLooped(2500, wrapped.data()), 1600);
    EXPECT_EQ(wrapped, block);
}

TEST(Zone, BlockReadEdgeLoops)
{
    ZoneFixture fixture(4, 1, 3000);

    // A loop of one frame.
    auto one = fixture.zone(true, 44100);
    // With loop 1000..1001 the read delivers frames 0..999 and then frame 1000 for the rest of the
    // block, and the next position stays at 1000.
    setLoop(*one, 0, 1000, 1001);
    std::vector<float> block(44100, -1.0f);
    EXPECT_EQ(one->readBlockLooped(0, block.data()), 1000);
    for (int64_t i = 0; i < 44100; ++i)
        ASSERT_EQ(block[size_t(i)], float(std::min<int64_t>(i, 1000))) << "frame " << i;

    // Loop start equal to loop end reads as no loop.
    auto empty = fixture.zone(true, 4096);
    // These settings are written without finishLoad, so readBlockLooped sees the unclamped empty
    // loop.
    ZoneSettings& s = empty->getSettings();
    s.playMode = 2;
    s.loopStart = 1000;
    s.loopEnd = 1000;
    std::vector<float> plain(4096, -1.0f);
    // From 0 only 3000 frames exist in a 4096-frame block; the read stops at 3000 and leaves the
    // remaining values untouched at -1.
    EXPECT_EQ(empty->readBlockLooped(0, plain.data()), 4096 - 1096);  // 3000 frames exist
    EXPECT_EQ(plain[2999], 2999.0f);
    EXPECT_EQ(plain[3000], -1.0f);

    // Inverted loop: no loop either (and no division by zero or negative offsets).
    s.loopStart = 2000;
    s.loopEnd = 1000;
    // Read from 100 with loop 2000..1000, the block runs to the sample's end and the next position
    // is again 3000.
    EXPECT_EQ(empty->readBlockLooped(100, plain.data()), 3000);

    // Without a loop, near the end: only the frames that exist are delivered.
    auto tail = fixture.zone(true, 44100);
    std::vector<float> end(44100, -1.0f);
    // From 2900 only 100 frames remain, so block frames 0..99 hold 2900..2999 and the next
    // position is 3000.
    EXPECT_EQ(tail->readBlockLooped(2900, end.data()), 3000);
    EXPECT_EQ(end[99], 2999.0f);
    EXPECT_EQ(end[100], -1.0f);
}

TEST(Zone, CrossfadeLengthsAndSourceHolding)
{
    ZoneFixture fixture(4, 1, 60000);
    // Crossfade code and expected length in frames: codes 0, 1, 9 and -1 all give 4800, 2 gives
    // 9600, 3 gives 48000. Only positive codes switch the crossfade on, so code 9 is on with the
    // 4800-frame length.
    const std::pair<int32_t, int64_t> lengths[] = { { 0, 4800 }, { 1, 4800 }, { 2, 9600 }, { 3, 48000 }, { 9, 4800 }, { -1, 4800 } };
    auto zone = fixture.zone(true, 1024);
    for (auto [code, frames] : lengths)
    {
        zone->getSettings().loopCrossfade = code;
        EXPECT_EQ(zone->getCrossfadeLength(), frames) << code;
        EXPECT_EQ(zone->isCrossfadeOn(), code > 0) << code;
    }

    // Code 2 with loop start 5,000: the source stays silent, so the tail
    // fades out toward silence.
    setLoop(*zone, 0, 5000, 20000, 2);
    std::vector<float> block(1024, -1.0f);
    // The read starts 500 frames before the loop end, at 19500.
    const int64_t p = 20000 - 500;
    zone->readBlockLooped(p, block.data());
    for (int64_t i = 0; i < 500; ++i)
    {
        const float c = float(i) / 500.0f;
        // Over those 500 frames the fade weight rises from 0 by 1/500 per frame, mixing the block
        // value toward a source value of 0.
        ASSERT_EQ(block[size_t(i)], (1.0f - c) * float(p + i) + c * 0.0f) << i;
    }
    // The first wrapped frame is the loop start, read unfaded.
    EXPECT_EQ(block[500], 5000.0f);
}

TEST(Zone, CrossfadeFollowsTheFloatAndInt16Formulas)
{
    for (int32_t format : { 4, 2 })
    {
        SCOPED_TRACE(format == 4 ? "float" : "int16");
        ZoneFixture fixture(format, 2, 20000);
        // In int16 the block values v stay in integer steps while the source s is in float units,
        // so one index step of the source is 1/32768.
        const float unit = format == 2 ? 1.0f / 32768.0f : 1.0f;  // source value of one index step

        // Checks block frame `frame` on both channels as the fade of sample frame rawFrame toward
        // sample frame sourceFrame with weight c, using the float formula or fadedShort.
        auto expectFaded = [&](const void* data, int64_t frame, int64_t rawFrame, int64_t sourceFrame, float c) {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float sign = ch == 0 ? 1.0f : -1.0f;
                const float v = sign * float(rawFrame);
                const float s = sign * float(sourceFrame) * unit;
                if (format == 4)
                    ASSERT_EQ(static_cast<const float*>(data)[2 * frame + ch], (1.0f - c) * v + c * s) << frame;
                else
                    ASSERT_EQ(static_cast<const int16_t*>(data)[2 * frame + ch], fadedShort(v, s, c)) << frame;
            }
        };
        // With weight 0 the float formula gives the raw value and fadedShort gives it truncated,
        // so the raw check reuses the faded one.
        auto expectRaw = [&](const void* data, int64_t frame, int64_t rawFrame) { expectFaded(data, frame, rawFrame, 0, 0.0f); };

        // Loop shorter than the crossfade (1,000 < 4,800): every pass fades whole.
        {
            auto zone = fixture.zone(true, 4096);
            // Loop 5000..6000 with code 1, so the fade source is the 4800 frames before the loop
            // start, 200..4999.
            setLoop(*zone, 0, 5000, 6000, 1);
            std::vector<float> f(4096 * 2);
            std::vector<int16_t> s(4096 * 2);
            void* data = format == 4 ? static_cast<void*>(f.data()) : static_cast<void*>(s.data());
            // From 5500: 500 frames to the loop end, three 1000-frame passes, then 596 more, so
            // the next position is 5000 + 596.
            EXPECT_EQ(zone->readBlockLooped(5500, data), 5596);
            for (int64_t i = 0; i < 500; ++i)  // the first 500 frames, all faded
                expectFaded(data, i, 5500 + i, 5000 - 4800 + (4800 - 500 + i), float(i) / 500.0f);
            for (int pass = 0; pass < 3; ++pass)
                for (int64_t i = 0; i < 1000; ++i)
                    expectFaded(data, 500 + pass * 1000 + i, 5000 + i, 200 + 3800 + i, float(i) / 1000.0f);
            // The final partial pass is not faded.
            for (int64_t i = 0; i < 596; ++i)
                expectRaw(data, 3500 + i, 5000 + i);
        }

        // Loop longer than the crossfade: only its last X frames fade.
        {
            auto zone = fixture.zone(true, 16384);
            // Loop 5000..16000 is 11000 frames long, longer than the 4800-frame crossfade.
            setLoop(*zone, 0, 5000, 16000, 1);
            std::vector<float> f(16384 * 2);
            std::vector<int16_t> s(16384 * 2);
            void* data = format == 4 ? static_cast<void*>(f.data()) : static_cast<void*>(s.data());
            // From 5000 in a 16384-frame block: 11000 frames to the loop end, then 5384 wrapped
            // frames, so the next position is 10384.
            EXPECT_EQ(zone->readBlockLooped(5000, data), 10384);
            // Loop frames 5000..11199 come out raw; only 11200..15999 fade toward 200..4999, and
            // the wrapped frames after block index 11000 are raw again.
            for (int64_t i = 0; i < 6200; ++i)
                expectRaw(data, i, 5000 + i);
            for (int64_t i = 0; i < 4800; ++i)
                expectFaded(data, 6200 + i, 11200 + i, 200 + i, float(i) / 4800.0f);
            for (int64_t i = 0; i < 5384; ++i)
                expectRaw(data, 11000 + i, 5000 + i);
        }
    }
}

TEST(Zone, ABlockStartingAtTheLoopEndReadsOneCrossfadedPass)
{
    // Loop 10,000 .. 11,000 and blocks of exactly its length: the block read
    // at the loop start ends at the loop end untouched, and the block read
    // there is one whole pass, faded over its 1,000 frames toward the frames
    // before the loop start.
    ZoneFixture fixture(4, 1, 20000);
    auto zone = fixture.zone(true, 1000);
    setLoop(*zone, 10000, 10000, 11000, 1);
    std::vector<float> block(1000, -1.0f);
    // A block that ends exactly at the loop end returns 11000 unwrapped.
    EXPECT_EQ(zone->readBlockLooped(10000, block.data()), 11000);
    for (int64_t i = 0; i < 1000; ++i)
        ASSERT_EQ(block[size_t(i)], float(10000 + i)) << i;

    // Reading from the loop end wraps to 10000 and fades the whole 1000-frame pass toward source
    // frames 9000..9999, which end at the loop start.
    EXPECT_EQ(zone->readBlockLooped(11000, block.data()), 10000);
    for (int64_t i = 0; i < 1000; ++i)
    {
        const float c = float(i) / 1000.0f;
        ASSERT_EQ(block[size_t(i)], (1.0f - c) * float(10000 + i) + c * float(9000 + i)) << i;
    }
    // Halfway through the pass the weight is 0.5, mixing frames 10500 and 9500.
    EXPECT_EQ(block[500], 0.5f * 10500.0f + 0.5f * 9500.0f);

    // The voice's first refill after a preload that ends at the loop end
    // starts there.
    EXPECT_EQ(MDSVoice::primedFilePosition(zone->getSettings(), 1000), 11000);
}

TEST(Zone, APreloadHoldsNoMoreThanItsSampleAndReadsAsAFullBlock)
{
    // The preload holds only the sample frames its first block is made of,
    // yet every frame reads as readBlockLooped fills a whole block from the
    // start frame: wrapped at the loop, whole passes crossfaded, the rest raw.
    struct Case
    {
        const char* what;
        int64_t sampleFrames;
        int32_t blockFrames;
        int32_t playMode;
        int64_t start, loopStart, loopEnd;
        int32_t crossfade;
    } const cases[] = {
        {"one frame, no loop, huge block", 1, 1 << 20, 0, 0, 0, 0, 0},
        {"one frame looped", 1, 65536, 2, 0, 0, 1, 1},
        {"short sample, no loop", 300, 4096, 0, 20, 0, 0, 0},
        {"short loop repeated many times", 9000, 8192, 2, 0, 5000, 6000, 1},
        {"loop longer than the crossfade", 20000, 16384, 2, 0, 5000, 16000, 1},
        {"start inside a long loop, one partial pass", 120000, 4096, 2, 99000, 0, 100000, 1},
        {"start past the loop end", 3000, 1024, 2, 2900, 100, 700, 2},
        {"start at the loop end", 20000, 1000, 2, 11000, 10000, 11000, 1},
        {"block ending at the loop end", 20000, 1000, 2, 10000, 10000, 11000, 1},
        {"loop without crossfade", 3000, 4096, 2, 10, 100, 400, 0},
        {"long sample, no wrap", 100000, 4096, 2, 300, 50000, 90000, 3},
    };
    for (int32_t format : {4, 2})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (format == 4 ? ", float" : ", int16"));
            ZoneFixture fixture(format, 2, c.sampleFrames, 44100);
            auto zone = fixture.zone(true, c.blockFrames);
            ASSERT_TRUE(zone->isLoaded());
            ZoneSettings& z = zone->getSettings();
            z.playMode = c.playMode;
            z.start = c.start;
            // End set to the last sample frame so only the block's own wrapping limits the read.
            z.end = c.sampleFrames - 1;
            z.loopStart = c.loopStart;
            z.loopEnd = c.loopEnd;
            z.loopCrossfade = c.crossfade;
            zone->finishLoad();
            // The preload never holds more than one block or the whole sample, and holds at least
            // one frame.
            EXPECT_LE(zone->getFramesHeld(), std::min<int64_t>(c.blockFrames, c.sampleFrames));
            EXPECT_GT(zone->getFramesHeld(), 0);

            const size_t values = static_cast<size_t>(c.blockFrames) * 2;
            std::vector<float> floats(values, 0.0f);
            std::vector<int16_t> shorts(values, 0);
            void* block = format == 4 ? static_cast<void*>(floats.data()) : static_cast<void*>(shorts.data());
            // The block read from the start frame is the reference that every getFrame result must
            // match.
            zone->readBlockLooped(z.start, block);
            // Three frames past the block are read too; they must repeat the block's last frame,
            // just as getFrame clamps past the held data.
            for (int64_t i = 0; i < c.blockFrames + 3; ++i)
            {
                const int64_t at = std::min<int64_t>(i, c.blockFrames - 1);
                float left = 0.0f, right = 0.0f;
                zone->getFrame(i, left, right);
                // int16 reference values are scaled by 1/32768, the scale getFrame applies to
                // int16 data.
                const float wantLeft = format == 4 ? floats[size_t(2 * at)] : shorts[size_t(2 * at)] / 32768.0f;
                const float wantRight =
                    format == 4 ? floats[size_t(2 * at + 1)] : shorts[size_t(2 * at + 1)] / 32768.0f;
                ASSERT_EQ(left, wantLeft) << "frame " << i;
                ASSERT_EQ(right, wantRight) << "frame " << i;
            }
        }
}

TEST(Zone, CoefficientCases)
{
    GroupSettings group = MGroup::defaultSettings();
    // Zone settings at zero except a 100 ms release.
    auto zoneSettings = [] {
        ZoneSettings z {};
        z.release = 100.0f;
        return z;
    };

    {
        ZoneSettings z = zoneSettings();
        z.attack = 10.0f;
        const auto c = MZone::computeCoefficients(z, &group, 48000.0);
        EXPECT_NEAR(c.attack, 0.0020812f, 1e-7f);
        EXPECT_EQ(c.attack, coefficient(10.0f, 48000.0f));
        EXPECT_EQ(c.decay, 0.0f);        // sustain 0 dB, decay 0: stays at full level
        EXPECT_EQ(c.sustainLevel, 1.0f);
        EXPECT_EQ(c.release, coefficient(100.0f, 48000.0f));
    }
    {
        ZoneSettings z = zoneSettings();
        z.sustain = -6.0f;
        z.release = 0.0f;
        const auto c = MZone::computeCoefficients(z, &group, 44100.0);
        // A zero attack gives coefficient 1, while zero decay and zero release each count as 1 ms.
        EXPECT_EQ(c.attack, 1.0f);
        EXPECT_EQ(c.decay, coefficient(1.0f, 44100.0f));
        EXPECT_EQ(c.release, coefficient(1.0f, 44100.0f));
        // -6 dB sustain becomes the linear level 10^(-6/20), about 0.501.
        EXPECT_EQ(c.sustainLevel, powf(10.0f, -6.0f / 20.0f));
        z.playMode = 1;  // one-shot keeps a release coefficient of 0
        EXPECT_EQ(MZone::computeCoefficients(z, &group, 44100.0).release, 0.0f);
    }

    struct SustainCase
    {
        float zoneDb, scale, wantDb;
    };
    // Each case gives zone sustain dB, group sustain scale and the expected dB, compared as a
    // linear level 10^(dB/20).
    for (const SustainCase& s : { SustainCase { -40, 2.0f, -10 }, SustainCase { 0, 0.0f, -30 },
                                  SustainCase { -10, 1.5f, 0 } })
    {
        ZoneSettings z = zoneSettings();
        z.sustain = s.zoneDb;
        GroupSettings g = group;
        g.sustainScale = s.scale;
        EXPECT_FLOAT_EQ(MZone::computeCoefficients(z, &g, 44100.0).sustainLevel, powf(10.0f, s.wantDb / 20.0f))
            << s.zoneDb << " x " << s.scale;
    }

    struct PanCase
    {
        float zonePan, groupPan, left, right;
    };
    // The cases show the zone and group pan added and clamped to -1..1, with left gain min(1, 1 -
    // pan) and right gain min(1, 1 + pan): 0.8 + 0.5 clamps to 1 and gives left 0, and -0.5 gives
    // right 0.5.
    for (const PanCase& p : { PanCase { 0.8f, 0.5f, 0.0f, 1.0f }, PanCase { 0.5f, 0.7f, 0.0f, 1.0f },
                              PanCase { -0.5f, 0.0f, 1.0f, 0.5f }, PanCase { 0.25f, 0.0f, 0.75f, 1.0f },
                              PanCase { -0.9f, -0.9f, 1.0f, 0.0f } })
    {
        ZoneSettings z = zoneSettings();
        z.pan = p.zonePan;
        GroupSettings g = group;
        g.pan = p.groupPan;
        const auto c = MZone::computeCoefficients(z, &g, 44100.0);
        EXPECT_FLOAT_EQ(c.leftPanGain, p.left) << p.zonePan << " + " << p.groupPan;
        EXPECT_FLOAT_EQ(c.rightPanGain, p.right) << p.zonePan << " + " << p.groupPan;
    }

    {
        ZoneSettings z = zoneSettings();
        z.gain = 12.0f;
        GroupSettings g = group;
        g.gain = -30.0f;
        // A group gain of -30 dB silences the zone even with +12 dB of zone gain, while at -29.9
        // the two add as dB.
        EXPECT_EQ(MZone::computeCoefficients(z, &g, 44100.0).gain, 0.0f);
        g.gain = -29.9f;
        EXPECT_EQ(MZone::computeCoefficients(z, &g, 44100.0).gain, powf(10.0f, (12.0f - 29.9f) / 20.0f));
        // Without a group only the zone's gain applies.
        EXPECT_EQ(MZone::computeCoefficients(z, nullptr, 44100.0).gain, powf(10.0f, 12.0f / 20.0f));
    }
    {
        // The group scales the times.
        ZoneSettings z = zoneSettings();
        z.attack = 5.0f;
        z.decay = 20.0f;
        GroupSettings g = group;
        g.attackScale = 2.0f;
        g.decayScale = 0.5f;
        g.releaseScale = 3.0f;
        const auto c = MZone::computeCoefficients(z, &g, 44100.0);
        // Attack 5 ms × 2 = 10 ms, decay 20 ms × 0.5 = 10 ms, release 100 ms × 3 = 300 ms.
        EXPECT_EQ(c.attack, coefficient(10.0f, 44100.0f));
        EXPECT_EQ(c.decay, coefficient(10.0f, 44100.0f));
        EXPECT_EQ(c.release, coefficient(300.0f, 44100.0f));
    }
}

TEST(Zone, NonFiniteStoredValuesCountAsZero)
{
    for (float bad : { NAN, INFINITY, -INFINITY })
    {
        ZoneSettings z {};
        z.attack = z.decay = z.sustain = z.release = z.gain = z.pan = bad;
        GroupSettings g = MGroup::defaultSettings();
        g.gain = g.pan = bad;
        g.attackScale = g.sustainScale = bad;
        const auto c = MZone::computeCoefficients(z, &g, 44100.0);
        for (float v : { c.attack, c.decay, c.release, c.sustainLevel, c.leftPanGain, c.rightPanGain, c.gain })
            EXPECT_TRUE(std::isfinite(v)) << bad;
        // A non-finite attack gives coefficient 1, the same as a zero attack, and a non-finite pan
        // gives full gain on both sides.
        EXPECT_EQ(c.attack, 1.0f);
        EXPECT_EQ(c.release, coefficient(1.0f, 44100.0f));  // a release that ends
        EXPECT_EQ(c.leftPanGain, 1.0f);
        EXPECT_EQ(c.rightPanGain, 1.0f);
    }
}

TEST(Zone, GroupLinkAndSampleRateReachTheCoefficients)
{
    ZoneFixture fixture(4, 1, 100);
    MInstrument engine;
    // The rate reaches the zone through the instrument pointer given at construction.
    engine.setSampleRate(48000.0f);
    auto owned = fixture.zone(false, 44100, &engine);
    MZone* zone = owned.get();
    zone->getSettings().attack = 10.0f;
    zone->updateCoefficients();
    EXPECT_EQ(zone->getAttackCoefficient(), coefficient(10.0f, 48000.0f));

    MGroup group;
    group.settings.attackScale = 2.0f;
    group.settings.gain = -30.0f;
    // The group takes ownership of the zone, so the raw pointer stays valid while the unique_ptr
    // gives it up; adding the zone recomputes its coefficients with the group's doubled attack and
    // -30 dB gain.
    ASSERT_TRUE(group.addZone(owned.release()));
    EXPECT_EQ(zone->getGroup(), &group);
    EXPECT_EQ(zone->getAttackCoefficient(), coefficient(20.0f, 48000.0f));
    EXPECT_EQ(zone->getGain(), 0.0f);

    group.settings.gain = 0.0f;
    engine.setSampleRate(44100.0f);  // the engine's groups are not this one
    // updateZones recomputes this group's zones with the instrument's new rate and the restored
    // gain.
    group.updateZones();
    EXPECT_EQ(zone->getAttackCoefficient(), coefficient(20.0f, 44100.0f));
    EXPECT_EQ(zone->getGain(), 1.0f);
    group.clearZones();
}

TEST(Zone, DeletionStopsVoicesAndDropsQueuedNotes)
{
    ZoneFixture fixture(4, 1, 1000);
    MInstrument engine;
    // Streaming is switched off before createVoices, and both zones are made non-streaming.
    engine.getSettings().diskStreaming = 0;
    engine.createVoices();
    auto zone = fixture.zone(false, 44100, &engine);
    auto other = fixture.zone(false, 44100, &engine);
    ASSERT_GE(engine.getNumVoices(), 2);
    MVoice* stolen = engine.getVoice(0);
    MVoice* playing = engine.getVoice(1);
    ASSERT_TRUE(stolen->start(other.get(), 60, 100, 0));
    ASSERT_TRUE(playing->start(other.get(), 62, 100, 0));
    // After the steal, a start on the stolen voice fails and queues the zone instead of playing
    // it.
    stolen->steal();
    EXPECT_FALSE(stolen->start(zone.get(), 64, 100, 0));  // queued behind the steal
    EXPECT_EQ(stolen->getQueuedZone(), zone.get());

    // Destroying the zone is expected to stop the stolen voice, clear its pending steal and its
    // queued zone, and stop the voice playing the other zone as well.
    zone.reset();
    EXPECT_FALSE(stolen->isPlaying());
    EXPECT_FALSE(stolen->isStealPending());
    EXPECT_EQ(stolen->getQueuedZone(), nullptr);
    EXPECT_FALSE(playing->isPlaying());
}

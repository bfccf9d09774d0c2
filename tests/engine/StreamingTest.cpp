// Disk streaming: the streaming voice against the memory voice on the same
// sample, the first refill positions, loops and crossfades on the streaming
// path, the shared thread's lifecycle across engines, and a stress run of
// notes, steals and loads while engines come and go.
#include "InstrumentWriter.h"
#include "streaming/MDSVoice.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "streaming/MStreamingThread.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "Polling.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
constexpr int renderBlock = 64;
constexpr float pcmScale = 1.0f / 32768.0f;

// A 16-bit ramp with a distinct value in every frame of each channel (up to
// 60,000 frames), the right channel different from the left.
int32_t rampValue(int64_t frame, int channel)
{
    return channel == 0 ? static_cast<int32_t>((frame * 7) % 60000) - 30000
                        : static_cast<int32_t>((frame * 13 + 777) % 60000) - 30000;
}

std::vector<int32_t> ramp(int64_t frames, int channels)
{
    std::vector<int32_t> samples(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(i * channels + c)] = rampValue(i, c);
    return samples;
}

// Makes the frames around the loop's seams agree, so that interpolating from
// memory (which reads past the loop end and before the loop start) sees the
// same neighbours as the stream (which holds the wrapped frames).
void makeSeamless(std::vector<int32_t>& samples, int channels, int64_t loopStart, int64_t loopEnd)
{
    auto at = [&](int64_t frame, int c) -> int32_t& { return samples[static_cast<size_t>(frame * channels + c)]; };
    for (int c = 0; c < channels; ++c)
    {
        at(loopStart - 1, c) = at(loopEnd - 1, c);
        at(loopEnd, c) = at(loopStart, c);
        at(loopEnd + 1, c) = at(loopStart + 1, c);
    }
}

std::string writeWave(const TempFolder& folder, const std::string& name, const std::vector<int32_t>& samples,
                      int channels, uint32_t rate)
{
    const std::string path = folder.file(name);
    WaveWriter::pcm(16, channels, samples, rate).write(path);
    return path;
}

// One engine, its pool built for streaming or for memory, zones on WAVE files
// answering every note at root 60 with a flat envelope, so that the output is
// the sample itself (velocity 127, gains 1, no effects).
struct Rig
{
    Rig(bool streaming, int32_t blockFrames, bool store16Bit, int polyphony = 2, int interpolation = 2)
    {
        engine = std::make_unique<MInstrument>();
        InstrumentSettings& s = engine->getSettings();
        s.diskStreaming = s.storedDiskStreaming = streaming ? 1 : 0;
        s.streamBufferFrames = s.storedStreamBufferFrames = blockFrames;
        s.store16Bit = s.storedStore16Bit = store16Bit ? 1 : 0;
        s.polyphony = s.storedPolyphony = polyphony;
        engine->createVoices();
        s.interpolation = interpolation;
    }

    static void flat(ZoneSettings& z)
    {
        z.rootNote = 60;
        z.keyLow = 0;
        z.keyHigh = 127;
        z.velocityLow = 0;
        z.velocityHigh = 127;
        z.attack = 0.0f;
        z.decay = 0.0f;
        z.sustain = 0.0f;
        z.release = 10.0f;
    }

    // A zone with the engine's memory plan.
    MZone* addZone(const std::string& path, const std::function<void(ZoneSettings&)>& tweak = {})
    {
        auto* zone = new MZone(engine.get(), path, nullptr, 0);
        EXPECT_TRUE(zone->isLoaded());
        flat(zone->getSettings());
        if (tweak)
            tweak(zone->getSettings());
        zone->finishLoad();
        engine->getGroup(0)->addZone(zone);
        return zone;
    }

    // Renders frames frames in blocks (left, right interleaved); serve: the
    // test serves the refills itself after every block, so no refill is late.
    std::vector<float> render(int frames, bool serve = true)
    {
        std::vector<float> result;
        result.reserve(static_cast<size_t>(frames) * 2);
        std::vector<float> left(renderBlock), right(renderBlock);
        float* outputs[2] = {left.data(), right.data()};
        for (int done = 0; done < frames; done += renderBlock)
        {
            engine->render(outputs, 2, renderBlock);
            if (serve)
                engine->processStreamRequests();
            for (int i = 0; i < renderBlock && done + i < frames; ++i)
            {
                result.push_back(left[static_cast<size_t>(i)]);
                result.push_back(right[static_cast<size_t>(i)]);
            }
        }
        return result;
    }

    MDSVoice* streamingVoice(int index = 0) const { return dynamic_cast<MDSVoice*>(engine->getVoice(index)); }

    void noteOn(int note) { engine->queueMidiEvent(0x90, 0, static_cast<uint8_t>(note), 127, 0); }

    std::unique_ptr<MInstrument> engine;
};

void expectSameOutput(const std::vector<float>& expected, const std::vector<float>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
        {
            ADD_FAILURE() << "first difference at frame " << i / 2 << (i % 2 ? " right" : " left") << ": "
                          << expected[i] << " from memory, " << actual[i] << " streamed";
            return;
        }
}

bool anySound(const std::vector<float>& output)
{
    for (float v : output)
        if (v != 0.0f)
            return true;
    return false;
}

//==============================================================================
struct LoopCase
{
    const char* name;
    int64_t start;
    int32_t playMode;
    int64_t loopStart;
    int64_t loopEnd;
};

constexpr int64_t sampleFrames = 9000;
constexpr int32_t smallBlock = 256;

const LoopCase loopCases[] = {
    {"NoLoopFrom37", 37, 0, 0, 0},
    {"Loop1000To5000From100", 100, 2, 1000, 5000},
    // The loop ends inside the preload: the preload itself wraps and the first
    // refill starts inside the loop.
    {"LoopEndingInsideThePreload", 0, 2, 50, 200},
};

struct IncrementCase
{
    const char* name;
    uint32_t fileRate;  // against the engine's 44.1 kHz
    int interpolation;
};

const IncrementCase incrementCases[] = {
    {"Increment1", 44100, 2},
    {"Increment1_5Linear", 66150, 0},
    {"Increment1_5Cubic", 66150, 1},
    {"Increment1_5Optimal", 66150, 2},
};

using EqualityParam = std::tuple<int /*channels*/, bool /*16-bit*/, int /*loop case*/, int /*increment case*/>;

class StreamedEqualsMemory : public ::testing::TestWithParam<EqualityParam>
{
};

std::string equalityCaseName(const ::testing::TestParamInfo<EqualityParam>& info)
{
    return std::string(std::get<0>(info.param) == 1 ? "Mono" : "Stereo")
         + (std::get<1>(info.param) ? "Short" : "Float") + loopCases[std::get<2>(info.param)].name
         + incrementCases[std::get<3>(info.param)].name;
}

std::vector<float> renderRamp(bool streaming, const EqualityParam& param, const std::string& path)
{
    const auto [channels, store16Bit, loopIndex, incrementIndex] = param;
    (void)channels;
    const LoopCase& loop = loopCases[loopIndex];
    Rig rig(streaming, smallBlock, store16Bit, 2, incrementCases[incrementIndex].interpolation);
    rig.addZone(path, [&](ZoneSettings& z) {
        z.start = loop.start;
        z.end = sampleFrames - 3;
        z.playMode = loop.playMode;
        z.loopStart = loop.loopStart;
        z.loopEnd = loop.playMode == 2 ? loop.loopEnd : sampleFrames - 3;
    });
    rig.noteOn(60);
    const std::vector<float> output = rig.render(12000);
    if (streaming)
    {
        MDSVoice* voice = rig.streamingVoice();
        EXPECT_NE(voice, nullptr);
        if (voice != nullptr)
        {
            EXPECT_TRUE(voice->isStreaming());
            EXPECT_EQ(voice->getUnderrunCount(), 0u);
            EXPECT_GT(voice->getRefillCount(), 20u);
        }
    }
    return output;
}
} // namespace

TEST_P(StreamedEqualsMemory, SameOutputThroughManyTurnsOfTheRing)
{
    const auto [channels, store16Bit, loopIndex, incrementIndex] = GetParam();
    (void)store16Bit;
    const LoopCase& loop = loopCases[loopIndex];
    TempFolder folder;
    std::vector<int32_t> samples = ramp(sampleFrames, channels);
    if (loop.playMode == 2)
        makeSeamless(samples, channels, loop.loopStart, loop.loopEnd);
    const std::string path = writeWave(folder, "ramp.wav", samples, channels, incrementCases[incrementIndex].fileRate);

    const std::vector<float> memory = renderRamp(false, GetParam(), path);
    const std::vector<float> streamed = renderRamp(true, GetParam(), path);
    ASSERT_TRUE(anySound(memory));
    expectSameOutput(memory, streamed);
}

INSTANTIATE_TEST_SUITE_P(
    Streaming, StreamedEqualsMemory,
    ::testing::Combine(::testing::Values(1, 2), ::testing::Bool(), ::testing::Range(0, 3), ::testing::Range(0, 4)),
    equalityCaseName);

//==============================================================================
// Where the two renders read different frames, by the design both keep: at a
// loop end memory interpolates with the frames after the loop end (and, after
// a wrap, the frame before the loop start), the stream with the wrapped
// frames; at the sample's end memory repeats the last frame where the stream
// reads silence. Everywhere else, every interpolation, the two are equal.
TEST(Streaming, StreamedEqualsMemoryExceptWhereTheyReadDifferentFrames)
{
    constexpr int64_t frames = 9000;
    struct Case
    {
        const char* name;
        // The file's rate against the engine's 44.1 kHz.
        uint32_t fileRate;
        int32_t playMode;
        int64_t loopStart, loopEnd, end;
        int renderFrames;
    } const cases[] = {
        // A voice stops before it plays a frame whose reads reach past the
        // sample's last frame unless it reads less than one frame per frame.
        { "ToTheSampleEndSlowly", 13230, 0, 0, 0, frames - 1, 30100 },
        { "LoopThatIsNotSeamless", 66150, 2, 1000, 5000, frames - 3, 12000 },
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        const std::string path = writeWave(folder, std::string(c.name) + ".wav", ramp(frames, 1), 1, c.fileRate);
        for (int interpolation : { 0, 1, 2 })
        {
            SCOPED_TRACE(std::string(c.name) + " interpolation " + std::to_string(interpolation));
            auto render = [&](bool streaming) {
                Rig rig(streaming, smallBlock, true, 2, interpolation);
                rig.addZone(path, [&](ZoneSettings& z) {
                    z.start = 36;
                    z.end = c.end;
                    z.playMode = c.playMode;
                    z.loopStart = c.loopStart;
                    z.loopEnd = c.playMode == 2 ? c.loopEnd : c.end;
                });
                rig.noteOn(60);
                return rig.render(c.renderFrames);
            };
            const std::vector<float> memory = render(false);
            const std::vector<float> streamed = render(true);
            ASSERT_EQ(memory.size(), streamed.size());
            // The memory voice's positions, frame by frame (its increment is
            // the rate ratio in single precision), and whether its reads
            // there leave the frames the stream holds in their place.
            const double increment = static_cast<double>(static_cast<float>(c.fileRate / 44100.0));
            const bool fourPoint = interpolation != 0;
            double position = 36.0;
            bool wrapped = false;
            int differing = 0;
            for (size_t k = 0; 2 * k < memory.size() && position < static_cast<double>(c.end); ++k)
            {
                const double at = static_cast<double>(static_cast<float>(position));
                const int64_t i = static_cast<int64_t>(at);
                const bool between = at != static_cast<double>(i);
                bool differ = false;
                if (between && c.playMode == 2)
                    differ = i + 1 >= c.loopEnd || (fourPoint && (i + 2 >= c.loopEnd || (wrapped && i - 1 < c.loopStart)));
                if (between && c.playMode == 0)
                    differ = fourPoint && i + 2 >= frames;
                if (memory[2 * k] != streamed[2 * k])
                {
                    EXPECT_TRUE(differ) << "frame " << k << " at " << at;
                    ++differing;
                }
                position += increment;
                if (c.playMode == 2 && position >= static_cast<double>(c.loopEnd))
                {
                    position -= static_cast<double>(c.loopEnd - c.loopStart);
                    wrapped = true;
                }
            }
            // The differences are real where the two read different frames.
            if (c.playMode == 2 || fourPoint)
            {
                EXPECT_GT(differing, 0);
            }
        }
    }
}

//==============================================================================
TEST(Streaming, PrimedFilePositions)
{
    struct Case
    {
        int64_t start, blockFrames;
        int32_t playMode;
        int64_t loopStart, loopEnd, expected;
    } cases[] = {
        {0, 44100, 0, 0, 0, 44100},
        {500, 256, 0, 0, 0, 756},
        // The loop's end lies inside the preload: 1000 + (44100 - 21000) mod 20000.
        {0, 44100, 2, 1000, 21000, 4100},
        // The preload ends exactly at the loop end: the position stays at the
        // loop end, which the block read wraps to the loop start.
        {0, 256, 2, 100, 256, 256},
        {0, 256, 2, 1000, 2000, 256},
        // A start after the loop end is brought into the loop first.
        {5000, 64, 2, 100, 200, 100 + (5000 - 200 + 64) % 100},
        // A loop that ends before it starts is no loop.
        {10, 64, 2, 300, 200, 74},
    };
    for (const Case& c : cases)
    {
        ZoneSettings z {};
        z.start = c.start;
        z.playMode = c.playMode;
        z.loopStart = c.loopStart;
        z.loopEnd = c.loopEnd;
        EXPECT_EQ(MDSVoice::primedFilePosition(z, c.blockFrames), c.expected)
            << "start " << c.start << " B " << c.blockFrames << " loop " << c.loopStart << ".." << c.loopEnd;
    }
}

TEST(Streaming, FirstRefillsFollowThePreloadAndLeavingABlockRefillsIt)
{
    TempFolder folder;
    const std::string path = writeWave(folder, "long.wav", ramp(200000, 1), 1, 44100);
    Rig rig(true, 44100, true, 1);
    rig.addZone(path, [](ZoneSettings& z) { z.end = 199990; });
    rig.noteOn(60);
    rig.render(renderBlock);
    MDSVoice* voice = rig.streamingVoice();
    ASSERT_NE(voice, nullptr);
    ASSERT_TRUE(voice->isStreaming());
    EXPECT_EQ(voice->getCurrentBlock(), -1);
    // Priming asked for both blocks: frames 44100.. and 88200...
    EXPECT_EQ(voice->getRequestedCount(), 2u);
    rig.engine->processStreamRequests();
    EXPECT_EQ(voice->getFilePosition(), 3 * 44100);
    float l = 0, r = 0;
    voice->readFrame(0, l, r, true);
    EXPECT_EQ(l, rampValue(44100, 0) * pcmScale);

    // Into block 1 (frames 88200..): leaving block 0 asks for it again, and it
    // receives frames 132300..176399.
    rig.render(2 * 44100 + 100);
    EXPECT_EQ(voice->getCurrentBlock(), 1);
    EXPECT_EQ(voice->getFilePosition(), 4 * 44100);
    voice->readFrame(0, l, r, true);
    EXPECT_EQ(l, rampValue(132300, 0) * pcmScale);
    voice->readFrame(44099, l, r, true);
    EXPECT_EQ(l, rampValue(176399, 0) * pcmScale);
    EXPECT_EQ(voice->getUnderrunCount(), 0u);
}

TEST(Streaming, FirstRefillOfALoopEndingInsideThePreloadStartsInTheLoop)
{
    TempFolder folder;
    const std::string path = writeWave(folder, "loop.wav", ramp(30000, 1), 1, 44100);
    Rig rig(true, 44100, true, 1);
    rig.addZone(path, [](ZoneSettings& z) {
        z.end = 29990;
        z.playMode = 2;
        z.loopStart = 1000;
        z.loopEnd = 21000;
    });
    rig.noteOn(60);
    rig.render(renderBlock);
    MDSVoice* voice = rig.streamingVoice();
    ASSERT_NE(voice, nullptr);
    rig.engine->processStreamRequests();
    float l = 0, r = 0;
    voice->readFrame(0, l, r, true);
    EXPECT_EQ(l, rampValue(4100, 0) * pcmScale);
}

TEST(Streaming, LoopCrossfadeAppliesOnTheStreamingPath)
{
    // The stream plays exactly what the zone's block reads deliver, crossfades
    // included, block after block.
    for (const int channels : {1, 2})
        for (const bool store16Bit : {true, false})
        {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + (store16Bit ? "16-bit" : "float"));
            TempFolder folder;
            const std::string path = writeWave(folder, "xfade.wav", ramp(30000, channels), channels, 44100);
            auto tweak = [](ZoneSettings& z) {
                Rig::flat(z);
                z.end = 29990;
                z.playMode = 2;
                z.loopStart = 6000;
                z.loopEnd = 16000;
                z.loopCrossfade = 1;
            };
            Rig rig(true, smallBlock, store16Bit, 1);
            rig.addZone(path, tweak);
            rig.noteOn(60);
            const std::vector<float> streamed = rig.render(40000);

            MZone::MemoryPlan plan;
            plan.streaming = true;
            plan.store16Bit = store16Bit;
            plan.blockFrames = smallBlock;
            MZone reference(nullptr, plan, path, nullptr, 0);
            tweak(reference.getSettings());
            reference.finishLoad();
            std::vector<float> expected;
            std::vector<int16_t> shorts(smallBlock * 2);
            std::vector<float> floats(smallBlock * 2);
            bool faded = false;
            int64_t p = reference.getSettings().start;
            for (int64_t frame = 0; frame < 40000; frame += smallBlock)
            {
                const int64_t from = p;
                p = reference.readBlockLooped(p, store16Bit ? static_cast<void*>(shorts.data()) : floats.data());
                for (int i = 0; i < smallBlock; ++i)
                {
                    float v[2];
                    for (int c = 0; c < channels; ++c)
                    {
                        const size_t at = static_cast<size_t>(i * channels + c);
                        v[c] = store16Bit ? shorts[at] * pcmScale : floats[at];
                    }
                    expected.push_back(v[0]);
                    expected.push_back(channels == 2 ? v[1] : v[0]);
                    // Inside the loop's last 4,800 frames the data differs from the file.
                    const int64_t fileFrame = from + i < 16000 ? from + i : -1;
                    if (fileFrame >= 16000 - 4800 + 10 && v[0] != rampValue(fileFrame, 0) * pcmScale)
                        faded = true;
                }
            }
            expected.resize(streamed.size());
            EXPECT_TRUE(faded) << "the fixture does not show a crossfade";
            expectSameOutput(expected, streamed);
        }
}

TEST(Streaming, AStoppedVoiceIsNotServed)
{
    TempFolder folder;
    const std::string path = writeWave(folder, "ramp.wav", ramp(sampleFrames, 1), 1, 44100);
    Rig rig(true, smallBlock, true, 2);
    rig.addZone(path);
    MDSVoice* voice = rig.streamingVoice();
    ASSERT_NE(voice, nullptr);
    {
        // The streaming thread's pass over this engine waits meanwhile: the
        // start's requests are still pending when the voice stops.
        std::lock_guard<std::mutex> pass(rig.engine->getStreamPassLock());
        rig.noteOn(60);
        rig.render(renderBlock, false);
        ASSERT_TRUE(voice->isStreaming());
        ASSERT_TRUE(voice->hasPendingRefills());
        rig.engine->stopAllVoices();
    }
    rig.engine->processStreamRequests();
    EXPECT_EQ(voice->getRefillCount(), 0u);
    EXPECT_TRUE(voice->hasPendingRefills());

    // A new start primes it again and is served.
    rig.noteOn(60);
    rig.render(renderBlock);
    EXPECT_GE(voice->getRefillCount(), 2u);
}

TEST(Streaming, LegatoRestartContinuesTheStream)
{
    TempFolder folder;
    const std::string path = writeWave(folder, "ramp.wav", ramp(sampleFrames, 1), 1, 44100);
    Rig rig(true, smallBlock, true, 2);
    rig.engine->getSettings().playMode = 2;
    rig.addZone(path, [](ZoneSettings& z) { z.end = sampleFrames - 3; });
    rig.noteOn(60);
    rig.render(1000);
    MDSVoice* voice = rig.streamingVoice();
    ASSERT_NE(voice, nullptr);
    const double position = voice->getStreamPosition();
    const uint64_t requested = voice->getRequestedCount();
    ASSERT_GT(position, smallBlock);
    rig.noteOn(62);
    rig.render(renderBlock);
    EXPECT_GT(voice->getStreamPosition(), position);
    EXPECT_GE(voice->getRequestedCount(), requested);
    EXPECT_EQ(voice->getNote(), 62);
    EXPECT_FALSE(rig.engine->getVoice(1)->isPlaying());
}

TEST(Streaming, ARestartNeverFillsABlockFromThePreviousZone)
{
    // One voice: a note on zone A, then a note on zone B steals it before any
    // of A's refills were served. Every block then holds B's frames.
    TempFolder folder;
    std::vector<int32_t> other = ramp(sampleFrames, 1);
    for (int32_t& v : other)
        v = -v;
    const std::string pathA = writeWave(folder, "a.wav", ramp(sampleFrames, 1), 1, 44100);
    const std::string pathB = writeWave(folder, "b.wav", other, 1, 44100);
    Rig rig(true, smallBlock, true, 1);
    rig.addZone(pathA, [](ZoneSettings& z) {
        z.keyHigh = 63;
        z.end = sampleFrames - 3;
    });
    MZone* zoneB = rig.addZone(pathB, [](ZoneSettings& z) {
        z.keyLow = 64;
        z.end = sampleFrames - 3;
    });
    rig.noteOn(60);
    rig.render(renderBlock, false);
    rig.noteOn(70);
    // The steal's fast release ends within the block; the queued note starts.
    rig.render(2 * renderBlock, false);
    MDSVoice* voice = rig.streamingVoice();
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->getZone(), zoneB);
    rig.engine->processStreamRequests();
    EXPECT_FALSE(voice->hasPendingRefills());
    float l = 0, r = 0;
    voice->readFrame(0, l, r, true);
    EXPECT_EQ(l, -rampValue(smallBlock, 0) * pcmScale);
    // And on through the ring.
    rig.render(3 * smallBlock);
    const int64_t segment = voice->getSegment();
    ASSERT_GE(segment, 2);
    voice->readFrame(5, l, r, false);
    EXPECT_EQ(l, -rampValue(segment * smallBlock + 5, 0) * pcmScale);
    voice->readFrame(5, l, r, true);
    EXPECT_EQ(l, -rampValue((segment + 1) * smallBlock + 5, 0) * pcmScale);
}

TEST(Streaming, WhetherAVoiceStreamsIsItsOwnType)
{
    TempFolder folder;
    const std::string path = writeWave(folder, "ramp.wav", ramp(sampleFrames, 2), 2, 44100);
    auto zoneTweak = [](ZoneSettings& z) { z.end = sampleFrames - 3; };

    Rig memory(false, smallBlock, true);
    memory.addZone(path, zoneTweak);
    memory.noteOn(60);
    const std::vector<float> expected = memory.render(5000);
    EXPECT_EQ(memory.streamingVoice(), nullptr) << "streaming off builds memory voices";

    // Memory voices play memory zones whole even when the setting says
    // streaming (a load writes the settings before it rebuilds the pool).
    Rig flippedOn(false, smallBlock, true);
    flippedOn.addZone(path, zoneTweak);
    flippedOn.engine->getSettings().diskStreaming = 1;
    flippedOn.noteOn(60);
    expectSameOutput(expected, flippedOn.render(5000));

    // Streaming voices go on being served when the setting is switched off.
    Rig flippedOff(true, smallBlock, true);
    flippedOff.addZone(path, zoneTweak);
    flippedOff.noteOn(60);
    flippedOff.render(renderBlock);
    flippedOff.engine->getSettings().diskStreaming = 0;
    std::vector<float> streamed = flippedOff.render(5000 - renderBlock);
    std::vector<float> head(expected.begin(), expected.begin() + 2 * renderBlock);
    head.insert(head.end(), streamed.begin(), streamed.end());
    expectSameOutput(expected, head);
}

TEST(Streaming, ZonesTheVoiceCannotStream)
{
    TempFolder folder;
    const std::string path = writeWave(folder, "ramp.wav", ramp(sampleFrames, 1), 1, 44100);
    Rig rig(true, smallBlock, true, 1);
    MDSVoice* voice = rig.streamingVoice();
    ASSERT_NE(voice, nullptr);

    // A streaming zone with other blocks than the voice's: no start, nothing read.
    for (const auto& [frames, store16Bit] : {std::pair<int32_t, bool> {512, true}, {smallBlock, false}})
    {
        MZone::MemoryPlan plan;
        plan.streaming = true;
        plan.store16Bit = store16Bit;
        plan.blockFrames = frames;
        MZone other(nullptr, plan, path, nullptr, 0);
        Rig::flat(other.getSettings());
        other.finishLoad();
        ASSERT_TRUE(other.isLoaded());
        EXPECT_FALSE(voice->start(&other, 60, 127, 0));
        EXPECT_FALSE(voice->isPlaying());
    }

    // A three-channel sample does not load, so it never reaches a voice.
    std::vector<int32_t> three(3 * 1000, 1000);
    const std::string threePath = writeWave(folder, "three.wav", three, 3, 44100);
    MZone threeChannels(rig.engine.get(), threePath, nullptr, 0);
    EXPECT_FALSE(threeChannels.isLoaded());
    EXPECT_FALSE(voice->start(&threeChannels, 60, 127, 0));

    // A zone held whole in memory plays from memory.
    MZone::MemoryPlan whole;
    whole.streaming = false;
    MZone memoryZone(nullptr, whole, path, nullptr, 0);
    Rig::flat(memoryZone.getSettings());
    memoryZone.getSettings().end = sampleFrames - 3;
    memoryZone.finishLoad();
    ASSERT_TRUE(voice->start(&memoryZone, 60, 127, 0));
    EXPECT_FALSE(voice->isStreaming());
    float l = 0, r = 0;
    for (int i = 0; i < 1000; ++i)
        voice->render(l, r);
    EXPECT_EQ(l, rampValue(999, 0) * pcmScale);
    voice->stop();
}

TEST(Streaming, ReadsStayInsideTheBlocksWhateverTheIncrement)
{
    // Small blocks, an increment of 8 (the file's rate is eight times the
    // engine's) and a loop whose end lies before the start; the streaming
    // thread serves on its own and falls behind. Nothing may be read or
    // written outside the blocks (checked by the sanitizers).
    TempFolder folder;
    for (const int channels : {1, 2})
        for (const bool store16Bit : {true, false})
            for (const bool loopBeforeStart : {true, false})
            {
                const std::string path = writeWave(folder, "fast" + std::to_string(channels) + ".wav",
                                                   ramp(20000, channels), channels, 352800);
                Rig rig(true, 64, store16Bit, 4);
                MZone* zone = rig.addZone(path);
                if (loopBeforeStart)
                {
                    // Set after the load's clamps, as no stored file could.
                    ZoneSettings& z = zone->getSettings();
                    z.start = 3000;
                    z.end = 19990;
                    z.playMode = 2;
                    z.loopStart = 100;
                    z.loopEnd = 200;
                }
                rig.noteOn(60);
                rig.noteOn(72);  // and 16 frames per frame
                rig.render(3000, false);
                for (int i = 0; i < rig.engine->getNumVoices(); ++i)
                {
                    MDSVoice* voice = rig.streamingVoice(i);
                    ASSERT_NE(voice, nullptr);
                    EXPECT_LT(voice->getSegment(), int64_t(1) << 40);
                }
            }
}

//==============================================================================
// Host blocks of 512 frames, a voice reading two sample frames per output
// frame, and the streaming thread getting its turn only between host blocks
// (the worst it can do in time): the voice's blocks must hold what one host
// block plays between two refills.
TEST(Streaming, BlocksLastBetweenRefillsWhateverBlockSizeTheFileAsks)
{
    constexpr int hostBlock = 512;
    constexpr int64_t frames = 60000;
    TempFolder folder;
    const std::string path = writeWave(folder, "ramp.wav", ramp(frames, 1), 1, 88200);
    auto zoneTweak = [](ZoneSettings& z) { z.end = frames - 3; };

    Rig memory(false, 256, true, 1);
    memory.addZone(path, zoneTweak);

    // Renders host blocks with the streaming thread kept out during each one
    // and one pass after it; the output and the underruns after every block.
    auto play = [&](Rig& rig, int blocks, std::vector<uint64_t>* underruns) {
        std::vector<float> result;
        std::vector<float> left(hostBlock), right(hostBlock);
        float* outputs[2] = { left.data(), right.data() };
        rig.noteOn(60);
        for (int b = 0; b < blocks; ++b)
        {
            {
                std::lock_guard<std::mutex> pass(rig.engine->getStreamPassLock());
                rig.engine->render(outputs, 2, hostBlock);
            }
            rig.engine->processStreamRequests();
            for (int i = 0; i < hostBlock; ++i)
            {
                result.push_back(left[static_cast<size_t>(i)]);
                result.push_back(right[static_cast<size_t>(i)]);
            }
            if (underruns != nullptr)
                underruns->push_back(rig.streamingVoice()->getUnderrunCount());
        }
        return result;
    };
    const std::vector<float> expected = play(memory, 40, nullptr);

    // The host's block known before the load: the zones read blocks of twice
    // its size (the file asks for 256 frames), and nothing is ever late.
    {
        Rig rig(true, 256, true, 1);
        rig.engine->setMaximumBlockSize(hostBlock);
        MZone* zone = rig.addZone(path, zoneTweak);
        rig.engine->createVoices();  // as a load builds its pool
        EXPECT_EQ(zone->getBlockFrames(), 2 * hostBlock);
        std::vector<uint64_t> underruns;
        expectSameOutput(expected, play(rig, 40, &underruns));
        EXPECT_EQ(underruns.back(), 0u);
    }
    // Known only once the instrument is loaded: the ring grows to hold two
    // host blocks ahead. Only a note's first host block, longer than its
    // preload, can be late.
    {
        Rig rig(true, 256, true, 1);
        rig.addZone(path, zoneTweak);
        rig.engine->setMaximumBlockSize(hostBlock);
        ASSERT_NE(rig.streamingVoice(), nullptr);
        EXPECT_EQ(rig.streamingVoice()->getRingBlocks(), MInstrument::streamRingBlocks(256, hostBlock));
        EXPECT_GE(rig.streamingVoice()->getRingBlocks() - 1, 2 * hostBlock / 256);
        std::vector<uint64_t> underruns;
        const std::vector<float> streamed = play(rig, 40, &underruns);
        EXPECT_EQ(underruns.back(), underruns.front());
        const size_t firstBlock = 2 * hostBlock;
        expectSameOutput(std::vector<float>(expected.begin() + firstBlock + 2, expected.end()),
                         std::vector<float>(streamed.begin() + firstBlock + 2, streamed.end()));
    }
    // Two blocks of 256 frames, as the file asks, fall behind in every host block.
    {
        Rig rig(true, 256, true, 1);
        rig.addZone(path, zoneTweak);
        std::vector<uint64_t> underruns;
        play(rig, 40, &underruns);
        EXPECT_GT(underruns.back(), underruns.front() + 20);
    }
}

// A voice started again and again on two zones while the streaming thread
// serves it on its own: no refill read for one start is ever played by
// another (the zones hold a constant of opposite signs).
TEST(Streaming, RestartsWhileTheThreadServesNeverPlayAnotherStartsBlocks)
{
    constexpr int64_t frames = 20000;
    TempFolder folder;
    std::vector<int32_t> up(frames, 8192), down(frames, -8192);
    const std::string upPath = writeWave(folder, "up.wav", up, 1, 44100);
    const std::string downPath = writeWave(folder, "down.wav", down, 1, 44100);
    Rig rig(true, 64, true, 1);
    MZone* zones[2] = { rig.addZone(upPath, [](ZoneSettings& z) { z.end = frames - 3; }),
                        rig.addZone(downPath, [](ZoneSettings& z) { z.end = frames - 3; }) };
    MDSVoice* voice = rig.streamingVoice();
    ASSERT_NE(voice, nullptr);
    std::vector<float> left(256), right(256);
    float* outputs[2] = { left.data(), right.data() };
    int sounding = 0;
    for (int start = 0; start < 600; ++start)
    {
        const int which = start % 2;
        // The test's thread is the audio thread here.
        voice->stop();
        ASSERT_TRUE(voice->start(zones[which], 60, 127, 0));
        // Far enough into the ring that most reads are of served blocks.
        for (int b = 0; b < 3; ++b)
        {
            rig.engine->render(outputs, 2, 256);
            for (float v : left)
            {
                if (v != 0.0f)
                    ++sounding;
                ASSERT_TRUE(which == 0 ? v >= 0.0f : v <= 0.0f) << "start " << start << " played " << v;
            }
        }
    }
    EXPECT_GT(sounding, 0);
}

//==============================================================================
TEST(Streaming, TwoEnginesShareOneThreadAndTheLastStopsIt)
{
    const int32_t enginesBefore = MStreamingThread::engineCount();
    TempFolder folder;
    const std::string path = writeWave(folder, "ramp.wav", ramp(sampleFrames, 1), 1, 44100);
    auto a = std::make_unique<Rig>(true, smallBlock, true, 2);
    auto b = std::make_unique<Rig>(true, smallBlock, true, 2);
    EXPECT_EQ(MStreamingThread::engineCount(), enginesBefore + 2);
    EXPECT_TRUE(MStreamingThread::isRunning());
    for (Rig* rig : {a.get(), b.get()})
    {
        rig->addZone(path, [](ZoneSettings& z) { z.end = sampleFrames - 3; });
        rig->noteOn(60);
        rig->render(renderBlock, false);
    }
    // Only the thread serves here.
    EXPECT_TRUE(Polling::until([&] { return !a->streamingVoice()->hasPendingRefills(); }));
    EXPECT_TRUE(Polling::until([&] { return !b->streamingVoice()->hasPendingRefills(); }));

    a.reset();
    EXPECT_TRUE(MStreamingThread::isRunning());
    MDSVoice* voice = b->streamingVoice();
    for (int turn = 0; turn < 10; ++turn)
    {
        b->render(smallBlock / 2, false);
        ASSERT_TRUE(Polling::until([&] { return !voice->hasPendingRefills(); })) << "turn " << turn;
    }
    EXPECT_GT(voice->getRefillCount(), 2u);

    b.reset();
    EXPECT_EQ(MStreamingThread::engineCount(), enginesBefore);
    if (enginesBefore == 0)
    {
        EXPECT_FALSE(MStreamingThread::isRunning()) << "the last engine joins the thread";
        MInstrument fresh;
        EXPECT_TRUE(MStreamingThread::isRunning()) << "a new engine starts a new thread";
    }
}

TEST(Streaming, WithStreamingOffTheThreadHasNothingToServe)
{
    TempFolder folder;
    const std::string path = writeWave(folder, "ramp.wav", ramp(sampleFrames, 1), 1, 44100);
    Rig rig(false, smallBlock, true, 2);
    for (int i = 0; i < rig.engine->getNumVoices(); ++i)
        EXPECT_EQ(rig.streamingVoice(i), nullptr);
    rig.addZone(path, [](ZoneSettings& z) { z.end = sampleFrames - 3; });
    rig.noteOn(60);
    EXPECT_TRUE(anySound(rig.render(2000)));
}

TEST(Streaming, NotesStealsAndLoadsWhileEnginesComeAndGo)
{
    TempFolder folder;
    // Two instruments that stream with small blocks, one with samples beside
    // it and one with embedded samples.
    std::string paths[2];
    for (int k = 0; k < 2; ++k)
    {
        InstrumentWriter::Instrument in;
        in.settings.storedDiskStreaming = 1;
        in.settings.storedStreamBufferFrames = 64;
        in.settings.storedPolyphony = 3;
        in.settings.storedStore16Bit = k == 0 ? 1 : 0;
        InstrumentWriter::Group group;
        group.name = "G";
        for (int z = 0; z < 2; ++z)
        {
            InstrumentWriter::Sample sample;
            sample.channels = 1 + z;
            const int64_t frames = 3000;
            for (int64_t i = 0; i < frames * sample.channels; ++i)
                sample.data.push_back(static_cast<float>((i % 200) - 100) / 256.0f);
            const std::string name = "s" + std::to_string(z) + ".wav";
            in.samples[name] = sample;
            InstrumentWriter::Zone zone;
            zone.sampleName = name;
            zone.settings = InstrumentWriter::zoneSettings(60, z == 0 ? 0 : 64, z == 0 ? 63 : 127, 0, 127, frames);
            zone.settings.playMode = z == 0 ? 2 : 0;
            zone.settings.loopStart = 500;
            zone.settings.loopEnd = 700;
            zone.settings.loopCrossfade = z == 0 ? 1 : 0;
            group.zones.push_back(zone);
        }
        in.groups.push_back(group);
        paths[k] = folder.file(k == 0 ? "plain/a.vrx" : "embedded/b.vrx");
        ASSERT_TRUE(InstrumentWriter::write(paths[k], in, k == 1));
    }

    MInstrument engine;
    ASSERT_TRUE(engine.load(paths[0]));
    std::atomic<bool> done { false };

    std::thread audio([&] {
        std::mt19937 random(7);
        std::vector<float> left(renderBlock), right(renderBlock);
        float* outputs[2] = {left.data(), right.data()};
        for (int block = 0; block < 1500; ++block)
        {
            const uint8_t note = static_cast<uint8_t>(36 + random() % 60);
            engine.queueMidiEvent(0x90, 0, note, 100, static_cast<int32_t>(random() % renderBlock));
            if (random() % 2)
                engine.queueMidiEvent(0x80, 0, static_cast<uint8_t>(36 + random() % 60), 0, 10);
            engine.render(outputs, 2, renderBlock);
        }
        done = true;
    });
    std::thread loader([&] {
        for (int i = 0; !done && i < 12; ++i)
        {
            engine.load(paths[(i + 1) % 2]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread churn([&] {
        for (int i = 0; !done && i < 12; ++i)
        {
            auto other = std::make_unique<MInstrument>();
            other->load(paths[i % 2]);
            other->queueMidiEvent(0x90, 0, 60, 100, 0);
            std::vector<float> left(renderBlock), right(renderBlock);
            float* outputs[2] = {left.data(), right.data()};
            for (int block = 0; block < 20; ++block)
                other->render(outputs, 2, renderBlock);
        }
    });
    audio.join();
    loader.join();
    churn.join();
    EXPECT_TRUE(MStreamingThread::isRunning());
}

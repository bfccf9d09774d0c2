/*
 * Tests of how MWaveFile reads PCM wave files. Each test builds a file with WaveWriter, writes it
 * into a TempFolder and opens it with MWaveFile::open. It then checks the getters and what
 * readShort and readFloat deliver against values worked out by hand. Reads depend on state that
 * open, seek, read, close and reopen share: seek sets a frame position, each read moves it forward
 * by the frames delivered, and while the file is closed reads deliver nothing. The tests cover
 * sample conversion, clamping reads to the data, sampler-chunk fields, chunk walking, reopen
 * rules, file names, two threads and the embedded block format.
 */
#include "files/MWaveFile.h"
#include "files/EmbeddedSampleHeader.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <gtest/gtest.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// One bit width with three vectors that run in step: entry i of stored must give entry i of
// asShort and entry i of asFloat, so all three must stay the same length.
struct ConversionCase
{
    int bits;
    std::vector<int32_t> stored;      // as written to the file
    std::vector<int16_t> asShort;     // expected int16 storage
    std::vector<float> asFloat;       // expected float storage
};

// Expected results per width. For 8-bit, 128 is zero: 129 gives (129-128)*256 = 256 as int16 and
// 1/128 = 0.0078125 as float, and 0 gives -32768 and -1.0. For 16-bit, float is v/32768. In the
// 32-bit row, 16777217 rounds to 16777216 as float, giving 1/128, while as int16 it gives
// 16777217/65536 = 256. INT_MIN+1 rounds to -2^31 and reads as exactly -1.0.
std::vector<ConversionCase> conversionCases()
{
    return {
        { 8, { 0, 1, 127, 128, 129, 255 },
          { -32768, -32512, -256, 0, 256, 32512 },
          { -1.0f, -0.9921875f, -0.0078125f, 0.0f, 0.0078125f, 0.9921875f } },
        { 16, { -32768, -32767, -1, 0, 1, 32767 },
          { -32768, -32767, -1, 0, 1, 32767 },
          { -1.0f, -0.999969482421875f, -1.0f / 32768, 0.0f, 1.0f / 32768, 0.999969482421875f } },
        // 24-bit into int16 divides by 256 truncating toward zero: -1 and -255 give 0.
        { 24, { -8388608, -8388607, -257, -256, -255, -1, 0, 255, 256, 8388607 },
          { -32768, -32767, -1, -1, 0, 0, 0, 0, 1, 32767 },
          { -1.0f, -8388607.0f / 8388608, -257.0f / 8388608, -256.0f / 8388608, -255.0f / 8388608,
            -1.0f / 8388608, 0.0f, 255.0f / 8388608, 256.0f / 8388608, 8388607.0f / 8388608 } },
        // 32-bit into int16: v / 65536 truncated toward zero. As float the value
        // is rounded to single precision first: INT_MAX becomes exactly 1.0.
        { 32, { INT_MIN, INT_MIN + 1, -65537, -65536, -65535, -1, 0, 65535, 65536, 16777217, INT_MAX },
          { -32768, -32767, -1, -1, 0, 0, 0, 0, 1, 256, 32767 },
          { -1.0f, -1.0f, -65537.0f / 2147483648.0f, -1.0f / 32768, -65535.0f / 2147483648.0f,
            -1.0f / 2147483648.0f, 0.0f, 65535.0f / 2147483648.0f, 1.0f / 32768, 16777216.0f / 2147483648.0f, 1.0f } },
    };
}

// Writes the file and returns its path so callers can pass it straight to open. A failed write is
// recorded as a non-fatal failure, and reusing a name overwrites the earlier file.
std::string writeFile(const TempFolder& folder, const std::string& name, const WaveWriter& w)
{
    const std::string path = folder.file(name);
    EXPECT_TRUE(w.write(path));
    return path;
}

// Interleaved stereo ramp in which left rises and right falls by 64 per frame. Frame 0 is -3200000
// and 3199993. At frame 100009, left reaches 3200576, still well inside the 24-bit range of
// ±8388608.
std::vector<int32_t> rampStereo24(int frames)
{
    std::vector<int32_t> samples;
    // Two values per frame.
    samples.reserve(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
    {
        samples.push_back(i * 64 - 3200000);        // distinct in int16 storage too
        samples.push_back(-(i * 64) + 3200000 - 7);
    }
    return samples;
}
} // namespace

// Every width is tried both as mono and as stereo, with each format read from the start of the
// data.
TEST(WaveFile, ConvertsEveryWidthAndLayoutToBothStorageFormats)
{
    TempFolder folder;
    for (const ConversionCase& c : conversionCases())
    {
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE("bits " + std::to_string(c.bits) + " channels " + std::to_string(channels));
            // Stereo files hold the values as left, and reversed as right.
            std::vector<int32_t> stored;
            std::vector<int16_t> wantShort;
            std::vector<float> wantFloat;
            // n counts frames. In stereo the file holds 2n values, but getLength must still report
            // n.
            const size_t n = c.stored.size();
            for (size_t i = 0; i < n; ++i)
            {
                stored.push_back(c.stored[i]);
                wantShort.push_back(c.asShort[i]);
                wantFloat.push_back(c.asFloat[i]);
                if (channels == 2)
                {
                    // Pairing a value with its mirror entry means swapped or repeated channels
                    // would show up as mismatches.
                    stored.push_back(c.stored[n - 1 - i]);
                    wantShort.push_back(c.asShort[n - 1 - i]);
                    wantFloat.push_back(c.asFloat[n - 1 - i]);
                }
            }
            const std::string path = writeFile(folder, "c.wav", WaveWriter::pcm(c.bits, channels, stored, 48000));

            MWaveFile wave;
            ASSERT_TRUE(wave.open(path, nullptr, 0));
            EXPECT_EQ(wave.getSampleRate(), 48000);
            EXPECT_EQ(wave.getNumChannels(), channels);
            // Whole bytes per sample, for example 24 bits gives 3.
            EXPECT_EQ(wave.getBytesPerSample(), c.bits / 8);
            ASSERT_EQ(wave.getLength(), static_cast<int64_t>(n));

            std::vector<int16_t> shorts(stored.size() + 2, 12345);
            wave.seek(0);
            EXPECT_EQ(wave.readShort(shorts.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
            EXPECT_EQ(std::vector<int16_t>(shorts.begin(), shorts.begin() + static_cast<long>(stored.size())), wantShort);
            EXPECT_EQ(shorts[stored.size()], 12345) << "wrote past the frames read";

            std::vector<float> floats(stored.size(), 99.0f);
            wave.seek(0);
            EXPECT_EQ(wave.readFloat(floats.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
            // Compared exactly, since each expected float is a power-of-two fraction that the
            // conversion must hit exactly.
            for (size_t i = 0; i < stored.size(); ++i)
                EXPECT_EQ(floats[i], wantFloat[i]) << "value " << i;
        }
    }
}

// 8-bit data is unsigned with 128 as the midpoint. Here 200 values of 128 in stereo make 100
// frames that must read as exact zeros in both formats.
TEST(WaveFile, EightBitSilenceReadsAsZeroInBothFormats)
{
    TempFolder folder;
    const std::string path = writeFile(folder, "s.wav", WaveWriter::pcm(8, 2, std::vector<int32_t>(200, 128)));
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    std::vector<int16_t> shorts(200, 1);
    std::vector<float> floats(200, 1.0f);
    EXPECT_EQ(wave.readShort(shorts.data(), 100), 100);
    wave.seek(0);
    EXPECT_EQ(wave.readFloat(floats.data(), 100), 100);
    EXPECT_EQ(shorts, std::vector<int16_t>(200, 0));
    EXPECT_EQ(floats, std::vector<float>(200, 0.0f));
}

TEST(WaveFile, LongReadsCrossPieceSeamsWithoutLosingFrames)
{
    // 24-bit stereo has 6-byte frames: the reader converts 44,100 frames per
    // piece, so 100,000 frames are read as 44,100 + 44,100 + 11,800.
    TempFolder folder;
    const int frames = 100000;
    const std::vector<int32_t> stored = rampStereo24(frames + 10);
    const std::string path = writeFile(folder, "long.wav", WaveWriter::pcm(24, 2, stored));
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    ASSERT_EQ(wave.getLength(), frames + 10);

    // Sized to exactly frames*2 values with no slack, so a piece that overran its share would
    // write outside the vector.
    std::vector<float> floats(frames * 2);
    EXPECT_EQ(wave.readFloat(floats.data(), frames), frames);
    std::vector<int16_t> shorts(frames * 2);
    wave.seek(0);
    EXPECT_EQ(wave.readShort(shorts.data(), frames), frames);
    // Frames on both sides of each 44,100-frame piece boundary, where a lost or repeated frame
    // would show.
    for (int i : { 0, 44099, 44100, 44101, 88199, 88200, 88201, frames - 1 })
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t k = static_cast<size_t>(i) * 2 + static_cast<size_t>(ch);
            EXPECT_EQ(floats[k], static_cast<float>(stored[k]) / 8388608.0f) << "frame " << i;
            // Integer division truncates toward zero, matching the 24-bit to int16 rule in
            // conversionCases.
            EXPECT_EQ(shorts[k], static_cast<int16_t>(stored[k] / 256)) << "frame " << i;
        }
    }
    // The read position follows the frames read.
    float next[2] = {};
    // After readShort delivered 100,000 frames the position is frame 100,000, whose left value is
    // stored[200000].
    EXPECT_EQ(wave.readFloat(next, 1), 1);
    EXPECT_EQ(next[0], static_cast<float>(stored[frames * 2]) / 8388608.0f);
}

TEST(WaveFile, ReadsStopAtTheEndOfTheData)
{
    TempFolder folder;
    // A chunk after the data must never be read as samples.
    WaveWriter w = WaveWriter::pcm(16, 2, { 1, 2, 3, 4, 5, 6 });
    w.add("LIST", std::vector<uint8_t>(64, 0x7F));
    const std::string path = writeFile(folder, "end.wav", w);
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    ASSERT_EQ(wave.getLength(), 3);

    std::vector<int16_t> shorts(20, -9);
    // From frame 1 only frames 1 and 2 remain, so asking for 10 gives 2. Those fill shorts[0..3]
    // with 3,4,5,6 and leave shorts[4] at -9.
    wave.seek(1);
    EXPECT_EQ(wave.readShort(shorts.data(), 10), 2);
    EXPECT_EQ(shorts[0], 3);
    EXPECT_EQ(shorts[3], 6);
    EXPECT_EQ(shorts[4], -9);
    // The position is now 3, the end of the data, so nothing more is delivered.
    EXPECT_EQ(wave.readShort(shorts.data(), 10), 0);

    std::vector<float> floats(20, -9.0f);
    wave.seek(2);
    // One stereo frame fills floats[0] and floats[1] only, so floats[2] keeps its -9.
    EXPECT_EQ(wave.readFloat(floats.data(), 10), 1);
    EXPECT_EQ(floats[2], -9.0f);

    // Outside the data nothing is delivered.
    wave.seek(3);
    EXPECT_EQ(wave.readFloat(floats.data(), 1), 0);
    // A negative position, a position past the end, a null destination and a zero or negative
    // count each deliver 0 frames.
    wave.seek(-1);
    EXPECT_EQ(wave.readFloat(floats.data(), 1), 0);
    wave.seek(1000);
    EXPECT_EQ(wave.readShort(shorts.data(), 1), 0);
    EXPECT_EQ(wave.readShort(nullptr, 1), 0);
    wave.seek(0);
    EXPECT_EQ(wave.readShort(shorts.data(), 0), 0);
    EXPECT_EQ(wave.readShort(shorts.data(), -5), 0);
}

TEST(WaveFile, LengthIsClampedToTheBytesInTheFile)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        int64_t declared;       // data size field
        size_t bytesInFile;     // 16-bit stereo: 4 bytes a frame
        int64_t length;
    };
    // Length is the smaller of the declared size and the bytes present, divided by 4 and rounded
    // down. For example 39 gives 9, and 42 present gives 10 with two stray bytes. 0xFFFFFFFF falls
    // back to the 40 bytes present, giving 10.
    const Case cases[] = {
        { "exact", 40, 40, 10 },
        { "declared larger than the file", 4000, 40, 10 },
        { "size left open", 0xFFFFFFFF, 40, 10 },
        { "size not a whole number of frames", 39, 40, 9 },
        { "partial last frame in the file", 4000, 42, 10 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WaveWriter w = WaveWriter::pcm(16, 2, {});
        // The data payload is replaced directly, so the file holds exactly bytesInFile data bytes
        // whatever size is declared.
        w.find("data")->payload.assign(c.bytesInFile, 0x11);
        w.find("data")->declaredSize = c.declared;
        w.find("data")->pad = false;
        const std::string path = writeFile(folder, "clamp.wav", w);
        MWaveFile wave;
        ASSERT_TRUE(wave.open(path, nullptr, 0));
        EXPECT_EQ(wave.getLength(), c.length);
        std::vector<int16_t> shorts(200);
        // Asking for 100 frames delivers only the clamped length.
        EXPECT_EQ(wave.readShort(shorts.data(), 100), c.length);
    }
}

TEST(WaveFile, SamplerChunkGivesRootNoteAndFirstLoop)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> smpl;
        bool loop;
        int64_t start, end;
        int root;
    };
    // The root note keeps only the low byte (0x1234 gives 0x34). Zero or negative loop counts give
    // no loop and loop points of 0, and stored loop points are returned signed and unchanged.
    const std::vector<Case> cases = {
        { "two loops: the first is taken", WaveWriter::smplPayload(0x1234, { { 10, 90 }, { 20, 30 } }), true, 10, 90, 0x34 },
        { "zero loops", WaveWriter::smplPayload(64, {}), false, 0, 0, 64 },
        { "negative loop count", WaveWriter::smplPayload(64, { { 10, 90 } }, -1000), false, 0, 0, 64 },
        { "loop points are signed and kept as stored", WaveWriter::smplPayload(61, { { -5, 2000000 } }), true, -5, 2000000, 61 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WaveWriter w = WaveWriter::pcm(16, 1, std::vector<int32_t>(100, 7));
        w.insert(1, { "smpl", c.smpl });
        const std::string path = writeFile(folder, "smpl.wav", w);
        MWaveFile wave;
        ASSERT_TRUE(wave.open(path, nullptr, 0));
        EXPECT_TRUE(wave.hasSampleChunk());
        EXPECT_EQ(wave.hasLoop(), c.loop);
        EXPECT_EQ(wave.getLoopStart(), c.start);
        EXPECT_EQ(wave.getLoopEnd(), c.end);
        EXPECT_EQ(wave.getRootNote(), c.root);
    }

    // Without a smpl chunk there is no loop and the root note is 0.
    MWaveFile plain;
    const std::string path = writeFile(folder, "plain.wav", WaveWriter::pcm(16, 1, { 1, 2 }));
    ASSERT_TRUE(plain.open(path, nullptr, 0));
    EXPECT_FALSE(plain.hasSampleChunk());
    EXPECT_FALSE(plain.hasLoop());
    EXPECT_EQ(plain.getRootNote(), 0);
}

TEST(WaveFile, SamplerFieldsAreTakenOnlyWhereTheChunkHoldsThem)
{
    TempFolder folder;
    const std::vector<uint8_t> full = WaveWriter::smplPayload(72, { { 100, 200 } });
    // The full sampler payload with one loop record is 60 bytes. The cases below keep prefixes of
    // it.
    ASSERT_EQ(full.size(), 60u);
    struct Case
    {
        size_t size;
        int root;
        bool loop;
    };
    // The root note needs bytes 12..15, the loop count bytes 28..31 and the
    // first loop record bytes 36..59.
    const Case cases[] = { { 0, 0, false }, { 12, 0, false }, { 16, 72, false }, { 32, 72, false },
                           { 36, 72, false }, { 59, 72, false }, { 60, 72, true } };
    // Size 36 holds the loop count but not the loop record, so it gives no loop. Every prefix must
    // still let all 100 frames be read, proving a short smpl chunk ahead of fmt does not derail
    // the walk.
    for (const Case& c : cases)
    {
        SCOPED_TRACE("smpl size " + std::to_string(c.size));
        WaveWriter w = WaveWriter::pcm(16, 1, std::vector<int32_t>(100, 7));
        w.insert(0, { "smpl", std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(c.size)) });
        const std::string path = writeFile(folder, "smpl.wav", w);
        MWaveFile wave;
        ASSERT_TRUE(wave.open(path, nullptr, 0));
        EXPECT_TRUE(wave.hasSampleChunk());
        EXPECT_EQ(wave.getRootNote(), c.root);
        EXPECT_EQ(wave.hasLoop(), c.loop);
        EXPECT_EQ(wave.getLoopStart(), c.loop ? 100 : 0);
        EXPECT_EQ(wave.getLoopEnd(), c.loop ? 200 : 0);
        std::vector<int16_t> shorts(100);
        EXPECT_EQ(wave.readShort(shorts.data(), 100), 100);
        EXPECT_EQ(shorts[99], 7);
    }
}

TEST(WaveFile, OtherChunksAndPadBytesAreSteppedOver)
{
    TempFolder folder;
    const std::vector<int32_t> samples = { 100, -100, 200, -200 };
    struct Case
    {
        const char* name;
        WaveWriter file;
    };
    // Each case starts from the same two-frame stereo file and applies one edit. Whatever the
    // edit, the same four values must read back.
    auto build = [&](auto&& edit) {
        WaveWriter w = WaveWriter::pcm(16, 2, samples);
        edit(w);
        return w;
    };
    const std::vector<Case> cases = {
        { "odd chunk before fmt", build([](WaveWriter& w) { w.insert(0, { "junk", { 1, 2, 3 } }); }) },
        { "odd chunk between fmt and data", build([](WaveWriter& w) { w.insert(1, { "odd ", { 9 } }); }) },
        { "cue and inst chunks", build([](WaveWriter& w) {
              w.insert(1, { "cue ", WaveWriter::cuePayload() });
              w.insert(0, { "inst", WaveWriter::instPayload() });
          }) },
        { "empty chunks", build([](WaveWriter& w) { w.insert(0, { "fact", {} }); w.insert(2, { "LIST", {} }); }) },
        { "larger fmt chunk", build([](WaveWriter& w) {
              WaveWriter::Format f;
              f.payloadSize = 18;
              // An 18-byte fmt payload: the walk must step over the two extra bytes to reach the
              // data.
              w.find("fmt ")->payload = WaveWriter::fmtPayload(f);
          }) },
        { "block align 0 stands for channels x bytes per sample", build([](WaveWriter& w) {
              WaveWriter::Format f;
              f.blockAlign = 0;
              w.find("fmt ")->payload = WaveWriter::fmtPayload(f);
          }) },
        { "odd data chunk followed by a chunk", build([](WaveWriter& w) {
              // The data chunk becomes 9 bytes. 9/4 still gives 2 frames, and the smpl chunk must
              // be found after the odd byte.
              w.find("data")->payload.push_back(0x55); // a stray byte after the last frame
              w.add("smpl", WaveWriter::smplPayload(50, {}));
          }) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(folder, "skip.wav", c.file);
        MWaveFile wave;
        ASSERT_TRUE(wave.open(path, nullptr, 0));
        EXPECT_EQ(wave.getNumChannels(), 2);
        ASSERT_EQ(wave.getLength(), 2);
        int16_t shorts[4] = {};
        EXPECT_EQ(wave.readShort(shorts, 2), 2);
        EXPECT_EQ(std::vector<int16_t>(shorts, shorts + 4), std::vector<int16_t>({ 100, -100, 200, -200 }));
    }
    // The sampler chunk after an odd data chunk was found past the pad byte.
    MWaveFile wave;
    // cases.back() is the odd data case. A root note of 50 shows the smpl chunk after it was
    // reached.
    ASSERT_TRUE(wave.open(writeFile(folder, "skip.wav", cases.back().file), nullptr, 0));
    EXPECT_TRUE(wave.hasSampleChunk());
    EXPECT_EQ(wave.getRootNote(), 50);
}

TEST(WaveFile, RiffSizeEndsTheChunkWalk)
{
    // Chunks that lie beyond the RIFF size are not part of the file.
    TempFolder folder;
    WaveWriter w = WaveWriter::pcm(16, 1, { 1, 2, 3, 4 });
    w.add("smpl", WaveWriter::smplPayload(70, {}));
    // 4 for the WAVE id, 8+16 for the fmt header and payload, and 8+8 for the data header and four
    // 16-bit samples: 44 bytes. That ends exactly where smpl begins, and getSize is expected to
    // report this same 44.
    w.riffSize = 4 + 8 + 16 + 8 + 8;
    MWaveFile wave;
    ASSERT_TRUE(wave.open(writeFile(folder, "riff.wav", w), nullptr, 0));
    EXPECT_EQ(wave.getLength(), 4);
    EXPECT_FALSE(wave.hasSampleChunk());
    EXPECT_EQ(wave.getSize(), 44);
}

TEST(WaveFile, DefaultsBeforeOpenAndNothingReadWhileClosed)
{
    MWaveFile wave;
    EXPECT_FALSE(wave.isOpen());
    // Before any open, the getters return 44100 Hz, two channels, length 0 and an empty path. With
    // no path, reopen fails.
    EXPECT_EQ(wave.getSampleRate(), 44100);
    EXPECT_EQ(wave.getNumChannels(), 2);
    EXPECT_EQ(wave.getLength(), 0);
    EXPECT_EQ(wave.getPath(), "");
    EXPECT_FALSE(wave.reopen());
    int16_t s[4] = {};
    float f[4] = {};
    wave.seek(0);
    EXPECT_EQ(wave.readShort(s, 2), 0);
    EXPECT_EQ(wave.readFloat(f, 2), 0);
}

TEST(WaveFile, CloseAndReopenKeepTheMetadataAndThePosition)
{
    TempFolder folder;
    WaveWriter w = WaveWriter::pcm(16, 1, { 10, 20, 30, 40, 50 }, 22050);
    w.add("smpl", WaveWriter::smplPayload(48, { { 1, 4 } }));
    const std::string path = writeFile(folder, "re.wav", w);
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    wave.close();
    EXPECT_FALSE(wave.isOpen());
    // close keeps the path, length and rate. A read after close delivers 0 frames even with a
    // valid position.
    EXPECT_EQ(wave.getPath(), path);
    EXPECT_EQ(wave.getLength(), 5);
    EXPECT_EQ(wave.getSampleRate(), 22050);
    int16_t s[5] = {};
    wave.seek(2);
    EXPECT_EQ(wave.readShort(s, 1), 0);

    ASSERT_TRUE(wave.reopen());
    // A second reopen while open succeeds without changing anything.
    EXPECT_TRUE(wave.reopen()); // already open: nothing to do
    wave.seek(3);
    // Five frames from position 3 exist only as frames 3 and 4, so 2 frames (40, 50) are
    // delivered.
    EXPECT_EQ(wave.readShort(s, 5), 2);
    EXPECT_EQ(s[0], 40);
    EXPECT_EQ(s[1], 50);
}

TEST(WaveFile, ReopenOfAChangedFile)
{
    TempFolder folder;
    const std::string path = folder.file("changing.wav");
    WaveWriter first = WaveWriter::pcm(16, 2, { 1, 2, 3, 4, 5, 6 }, 44100);
    first.add("smpl", WaveWriter::smplPayload(60, { { 0, 2 } }));
    ASSERT_TRUE(first.write(path));
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    wave.close();

    // Same shape, new samples and new loop points: it opens and reads the new
    // samples, but the metadata of the first open stays.
    WaveWriter same = WaveWriter::pcm(16, 2, { 7, 8, 9, 10, 11, 12 }, 44100);
    same.add("smpl", WaveWriter::smplPayload(70, { { 1, 3 } }));
    ASSERT_TRUE(same.write(path));
    ASSERT_TRUE(wave.reopen());
    int16_t s[2] = {};
    EXPECT_EQ(wave.readShort(s, 1), 1);
    EXPECT_EQ(s[0], 7);
    EXPECT_EQ(wave.getRootNote(), 60);
    EXPECT_EQ(wave.getLoopEnd(), 2);
    wave.close();

    // Each file differs from the first in one property. reopen must refuse it, stay closed and
    // keep the first file's metadata: 2 channels, 44100 Hz, 2 bytes per sample and 3 frames.
    const std::vector<WaveWriter> others = {
        WaveWriter::pcm(16, 1, { 1, 2, 3, 4, 5, 6 }, 44100),       // channels
        WaveWriter::pcm(16, 2, { 1, 2, 3, 4, 5, 6 }, 48000),       // rate
        WaveWriter::pcm(24, 2, { 1, 2, 3, 4, 5, 6 }, 44100),       // width
        WaveWriter::pcm(16, 2, { 1, 2, 3, 4 }, 44100),             // length
        WaveWriter::pcm(16, 2, { 1, 2, 3, 4, 5, 6 }, 44100).insert(0, { "LIST", { 1, 2 } }), // data offset
    };
    for (size_t i = 0; i < others.size(); ++i)
    {
        SCOPED_TRACE("change " + std::to_string(i));
        ASSERT_TRUE(others[i].write(path));
        EXPECT_FALSE(wave.reopen());
        EXPECT_FALSE(wave.isOpen());
        EXPECT_EQ(wave.getNumChannels(), 2);
        EXPECT_EQ(wave.getSampleRate(), 44100);
        EXPECT_EQ(wave.getBytesPerSample(), 2);
        EXPECT_EQ(wave.getLength(), 3);
        EXPECT_EQ(wave.readShort(s, 1), 0);
    }

    // Once the file is back as it was, reopening works again.
    ASSERT_TRUE(first.write(path));
    // With the original bytes back, reopen succeeds. Once the file is removed, a later reopen
    // fails.
    EXPECT_TRUE(wave.reopen());
    std::remove(path.c_str());
    wave.close();
    EXPECT_FALSE(wave.reopen());
}

TEST(WaveFile, ReopenOfAnUnchangedFileWalksNoChunks)
{
    // Thousands of empty chunks before the data: only the first open walks them.
    TempFolder folder;
    WaveWriter w = WaveWriter::pcm(16, 1, { 10, 20, 30, 40, 50 }, 44100);
    for (int i = 0; i < 5000; ++i)
        w.insert(1, { "junk", {} });
    const std::string path = writeFile(folder, "chunks.wav", w);
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    // getParseCount counts chunk walks. It stays at 1 over ten close/reopen cycles, so an
    // unchanged file is not walked again.
    EXPECT_EQ(wave.getParseCount(), 1u);
    for (int i = 0; i < 10; ++i)
    {
        wave.close();
        ASSERT_TRUE(wave.reopen());
        int16_t s[2] = {};
        wave.seek(3);
        EXPECT_EQ(wave.readShort(s, 2), 2);
        EXPECT_EQ(s[0], 40);
        EXPECT_EQ(s[1], 50);
    }
    EXPECT_EQ(wave.getParseCount(), 1u);

    // Written again (here one frame longer): parsed again, and refused since
    // its shape changed.
    wave.close();
    // The same name gives the same path, so reopen sees a changed file at the path it remembers.
    ASSERT_TRUE(writeFile(folder, "chunks.wav", WaveWriter::pcm(16, 1, { 1, 2, 3, 4, 5, 6 }, 44100)) == path);
    EXPECT_FALSE(wave.reopen());
}

TEST(WaveFile, FileNameIsTheTextAfterTheLastSeparator)
{
    TempFolder folder;
    const std::string path = writeFile(folder, "Piano C3.wav", WaveWriter::pcm(16, 1, { 1 }));
    MWaveFile wave;
    // Empty before any open.
    EXPECT_EQ(wave.getFileName(), "");
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    EXPECT_EQ(wave.getFileName(), "Piano C3.wav");

    // Backslash-separated names as instruments carry them (they open on every
    // system because both separators are accepted).
    const std::string nested = folder.file("Samples/Strings/Long/Viola A2.wav");
    ASSERT_TRUE(WaveWriter::pcm(16, 1, { 1 }).write(nested));
    // Same file as nested, but named with backslashes. Both separator kinds must be split, leaving
    // "Viola A2.wav".
    std::string backslashed = folder.path() + "\\Samples\\Strings\\Long\\Viola A2.wav";
    MWaveFile wave2;
    ASSERT_TRUE(wave2.open(backslashed, nullptr, 0));
    EXPECT_EQ(wave2.getFileName(), "Viola A2.wav");

    // A path without a separator leaves the cached name as it was.
    MWaveFile bare;
    // Fails to open and has no separator, so the name stays empty.
    EXPECT_FALSE(bare.open("no-such-file.wav", nullptr, 0));
    EXPECT_EQ(bare.getFileName(), "");
}

TEST(WaveFile, ReadersOnTwoThreadsDoNotShareConversionBuffers)
{
    TempFolder folder;
    // 60,000 frames exceeds one 44,100-frame piece, so each read converts at least two pieces.
    const int frames = 60000; // more than one piece
    const std::vector<int32_t> a = rampStereo24(frames);
    std::vector<int32_t> b(a.size());
    // B is A negated, so a value from the other thread's file would not match and would be
    // counted.
    for (size_t i = 0; i < a.size(); ++i)
        b[i] = -a[i];
    const std::string pathA = writeFile(folder, "a.wav", WaveWriter::pcm(24, 2, a));
    const std::string pathB = writeFile(folder, "b.wav", WaveWriter::pcm(24, 2, b));

    auto reader = [&](const std::string& path, const std::vector<int32_t>& expected, int& mismatches) {
        MWaveFile wave;
        std::vector<float> out(expected.size());
        for (int round = 0; round < 8; ++round)
        {
            // In the first round nothing has been opened, so reopen fails and open is tried. Later
            // rounds reopen the remembered path.
            if (!wave.reopen() && !wave.open(path, nullptr, 0))
            {
                // Failures are counted in a plain int per thread and checked after join.
                ++mismatches;
                return;
            }
            wave.seek(0);
            if (wave.readFloat(out.data(), frames) != frames)
                ++mismatches;
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i] != static_cast<float>(expected[i]) / 8388608.0f)
                    ++mismatches;
            wave.close();
        }
    };
    int badA = 0, badB = 0;
    std::thread t1(reader, std::cref(pathA), std::cref(a), std::ref(badA));
    std::thread t2(reader, std::cref(pathB), std::cref(b), std::ref(badB));
    t1.join();
    t2.join();
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
}

TEST(WaveFile, WritesItselfAsAnEmbeddedBlock)
{
    TempFolder folder;
    const std::string path = writeFile(folder, "e.wav", WaveWriter::pcm(24, 2, { -256, 256, 8388607, -8388608 }, 32000));
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    wave.close();

    struct Case
    {
        int32_t code;
        size_t bytes;
    };
    // Code 2 writes int16 (24-byte header plus 2 frames × 2 channels × 2 bytes = 32), code 4
    // writes float (24 + 16 = 40), and code 3 writes only the 24-byte header.
    for (const Case c : { Case { 2, 24 + 2 * 2 * 2 }, Case { 4, 24 + 2 * 2 * 4 }, Case { 3, 24 } })
    {
        SCOPED_TRACE("code " + std::to_string(c.code));
        const std::string out = folder.file("block.bin");
        std::FILE* f = std::fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(wave.writeEmbedded(f, c.code));
        std::fclose(f);
        EXPECT_FALSE(wave.isOpen()) << "the source is closed again";

        std::vector<uint8_t> bytes(200);
        f = std::fopen(out.c_str(), "rb");
        // Reads up to 200 bytes and shrinks to what was read, so the size check compares the exact
        // block length.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        ASSERT_EQ(bytes.size(), c.bytes);
        EmbeddedSampleHeader h {};
        // The header is copied from the start of the block, and the samples are read from byte 24
        // onward.
        std::memcpy(&h, bytes.data(), sizeof h);
        EXPECT_EQ(h.format, c.code);
        EXPECT_EQ(h.sampleRate, 32000);
        EXPECT_EQ(h.channels, 2);
        EXPECT_EQ(h.frames, 2);
        if (c.code == 2)
        {
            int16_t v[4];
            std::memcpy(v, bytes.data() + 24, sizeof v);
            // 24-bit to int16 divides by 256: -256 and 256 give -1 and 1, and the extremes give
            // 32767 and -32768.
            EXPECT_EQ(std::vector<int16_t>(v, v + 4), std::vector<int16_t>({ -1, 1, 32767, -32768 }));
        }
        if (c.code == 4)
        {
            float v[4];
            std::memcpy(v, bytes.data() + 24, sizeof v);
            // Float samples are v/8388608: -256 gives -256/8388608, and -8388608 gives exactly
            // -1.0.
            EXPECT_EQ(v[0], -256.0f / 8388608);
            EXPECT_EQ(v[3], -1.0f);
        }
    }
}

/*
 * Tests MEmbeddedSoundFile, which reads sample frames from a block inside a larger file shared
 * through BinaryFile. A block is a 24-byte header followed by interleaved frames. The tests write
 * blocks with MWaveFile::writeEmbedded or EmbeddedBlockFixture and check the raw bytes. They then
 * open each block at its offset and check header fields, frame positions and reads. Opening
 * requires the storage format given to the constructor, and reads stay within the block's own
 * frames.
 */
#include "BinaryFile.h"
#include "EmbeddedBlockFixture.h"
#include "files/EmbeddedSampleHeader.h"
#include "files/MEmbeddedSoundFile.h"
#include "files/MWaveFile.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace
{
// Reads the whole file one byte at a time. A file that cannot be opened gives an empty vector,
// which the size check below then fails on.
std::vector<uint8_t> readAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
    {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

// Reads a T at a byte offset in host byte order through memcpy, so the offset need not be aligned;
// the caller keeps offset + sizeof(T) within the vector.
template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
} // namespace

TEST(EmbeddedSoundFile, WaveWrittenAsBlockReadsBackAtItsBytePositions)
{
    TempFolder temp;
    std::vector<int32_t> samples;
    // 50 stereo frames. The left value is f × 100, except frame 0, which holds −32768. The right
    // value is −f × 100 − 1, so the two values in each frame differ.
    for (int f = 0; f < 50; ++f)
    {
        samples.push_back(f == 0 ? -32768 : f * 100);
        samples.push_back(-f * 100 - 1);
    }
    const std::string wavePath = temp.file("source.wav");
    ASSERT_TRUE(WaveWriter::pcm(16, 2, samples, 22050).write(wavePath));

    MWaveFile wave;
    ASSERT_TRUE(wave.open(wavePath, nullptr, 0));
    wave.close();

    const std::string containerPath = temp.file("container.bin");
    std::FILE* out = std::fopen(containerPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::vector<uint8_t> lead(1000, 0xAB);
    std::fwrite(lead.data(), 1, lead.size(), out);
    // Format 2 writes int16 frames and format 4 writes floats. The first block starts after 1000
    // filler bytes, so its offsets do not start at 0.
    ASSERT_TRUE(wave.writeEmbedded(out, 2));
    const long secondBlock = std::ftell(out);
    ASSERT_TRUE(wave.writeEmbedded(out, 4));
    std::fclose(out);

    const std::vector<uint8_t> bytes = readAll(containerPath);
    // Each block is its 24-byte header plus 50 frames × 2 channels × 2 or 4 bytes, that is 224 and
    // 424 bytes after the filler.
    ASSERT_EQ(bytes.size(), 1000u + (24 + 50 * 2 * 2) + (24 + 50 * 2 * 4));
    EXPECT_EQ(secondBlock, 1000 + 24 + 200);
    // Header layout as written: format at +0, rate at +4, channels at +8 and the frame count as
    // int64 at +16.
    EXPECT_EQ(at<int32_t>(bytes, 1000), 2);
    EXPECT_EQ(at<int32_t>(bytes, 1004), 22050);
    EXPECT_EQ(at<int32_t>(bytes, 1008), 2);
    EXPECT_EQ(at<int64_t>(bytes, 1016), 50);
    // Frame 10 of a stereo format-2 block at offset 1000 lies at byte 1064.
    EXPECT_EQ(at<int16_t>(bytes, 1064), 1000);
    EXPECT_EQ(at<int16_t>(bytes, 1066), -1001);

    BinaryFile container(containerPath);
    MEmbeddedSoundFile block(2);
    // The path is empty, so the data comes only from the shared file at the given offset.
    ASSERT_TRUE(block.open("", &container, 1000));
    EXPECT_TRUE(block.isOpen());
    EXPECT_EQ(block.getSampleRate(), 22050);
    EXPECT_EQ(block.getNumChannels(), 2);
    EXPECT_EQ(block.getLength(), 50);
    EXPECT_EQ(block.getBytesPerSample(), 2);
    EXPECT_EQ(block.getSize(), 24 + 200);
    EXPECT_EQ(block.framePosition(10), 1064);
    EXPECT_FALSE(block.hasLoop());
    EXPECT_FALSE(block.hasSampleChunk());
    EXPECT_EQ(block.getPath(), "");

    int16_t frame[2] = {};
    block.seek(10);
    EXPECT_EQ(block.readShort(frame, 1), 1);
    EXPECT_EQ(frame[0], 1000);
    EXPECT_EQ(frame[1], -1001);

    // A format-2 block read as float: every value exactly value / 32768.
    float asFloat[4] = {};
    block.seek(0);
    EXPECT_EQ(block.readFloat(asFloat, 2), 2);
    // Frame 0's left −32768 becomes exactly −1, and its right −1 becomes −1/32768. Dividing by a
    // power of two keeps both values exact.
    EXPECT_EQ(asFloat[0], -1.0f);
    EXPECT_EQ(asFloat[1], -1.0f / 32768.0f);
    EXPECT_EQ(asFloat[2], 100.0f / 32768.0f);

    // The float block written from the same file holds the same values.
    MEmbeddedSoundFile floats(4);
    ASSERT_TRUE(floats.open("", &container, secondBlock));
    float f10[2] = {};
    floats.seek(10);
    EXPECT_EQ(floats.readFloat(f10, 1), 1);
    EXPECT_EQ(f10[0], 1000.0f / 32768.0f);
    EXPECT_EQ(f10[1], -1001.0f / 32768.0f);
    // Preset to 7 so a read that delivers nothing can be seen to leave the buffer unwritten.
    int16_t none[2] = { 7, 7 };
    EXPECT_EQ(floats.readShort(none, 1), 0);  // no conversion from float blocks
    EXPECT_EQ(none[0], 7);
}

TEST(EmbeddedSoundFile, MonoFloatBlockOfThreeFramesTakes36Bytes)
{
    EmbeddedBlockFixture fixture;
    // A mono float block of 3 frames is 24 + 3 × 1 × 4 = 36 bytes, and as the fixture's only block
    // it makes up the whole file.
    const int64_t offset = fixture.append(EmbeddedBlockFixture::block(4, 44100, 1, 3));
    ASSERT_NE(fixture.open(), nullptr);
    EXPECT_EQ(fixture.bytes().size(), 36u);
    MEmbeddedSoundFile block(4);
    // The path given is not used for the data; the block still opens from the fixture's file.
    ASSERT_TRUE(block.open("ignored/path.wav", fixture.file(), offset));
    EXPECT_EQ(block.getSize(), 36);
    float values[3] = {};
    EXPECT_EQ(block.readFloat(values, 3), 3);
    EXPECT_EQ(values[2], 2.0f);
}

TEST(EmbeddedSoundFile, MalformedHeadersDoNotOpen)
{
    const int64_t huge = std::numeric_limits<int64_t>::max();
    struct Case
    {
        const char* what;
        int32_t format, rate, channels;
        int64_t frames;
        int32_t expected;   // storage format code the block must have
        int64_t dataBytes;  // bytes of frames actually present after the header
    };
    // Each row writes a header after 7 filler bytes, so the offset is odd, followed by the row's
    // data bytes. Rejected cases are: a format other than the one the block was built for, and
    // channels other than 1 or 2. Also rejected are a rate or frame count of 0 or below, and data
    // one frame short (4 stereo int16 frames need 16 bytes, only 12 present). The last is a frame
    // count whose byte size does not fit in int64.
    const Case cases[] = {
        { "format 3", 3, 44100, 1, 4, 0, 12 },
        { "format 0", 0, 44100, 1, 4, 0, 0 },
        { "float block, int16 instrument", 4, 44100, 1, 4, 2, 16 },
        { "int16 block, float instrument", 2, 44100, 1, 4, 4, 8 },
        { "no channels", 2, 44100, 0, 4, 2, 8 },
        { "three channels", 2, 44100, 3, 4, 2, 24 },
        { "negative channels", 2, 44100, -2, 4, 2, 16 },
        { "rate 0", 2, 0, 1, 4, 2, 8 },
        { "negative rate", 2, -44100, 1, 4, 2, 8 },
        { "no frames", 2, 44100, 1, 0, 2, 0 },
        { "negative frames", 2, 44100, 1, -4, 2, 8 },
        { "one frame missing", 2, 44100, 2, 4, 2, 12 },
        { "frames overflow the size", 4, 44100, 2, huge / 4, 4, 64 },
        { "largest frame count", 2, 44100, 1, huge, 2, 64 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EmbeddedBlockFixture fixture;
        fixture.append(std::vector<uint8_t>(7, 0));
        const int64_t offset = fixture.append(EmbeddedBlockFixture::header(c.format, c.rate, c.channels, c.frames));
        fixture.append(std::vector<uint8_t>(static_cast<size_t>(c.dataBytes), 0x11));
        ASSERT_NE(fixture.open(), nullptr);
        MEmbeddedSoundFile block(c.expected);
        EXPECT_FALSE(block.open("", fixture.file(), offset));
        EXPECT_FALSE(block.isOpen());
        int16_t s[8] = {};
        // A block that failed to open delivers no frames.
        EXPECT_EQ(block.readShort(s, 4), 0);
    }

    // Where the header itself is not there.
    EmbeddedBlockFixture fixture;
    // A 24-byte header for one mono int16 frame, followed by its 2 bytes: 26 bytes in all.
    fixture.append(EmbeddedBlockFixture::header(2, 44100, 1, 1));
    fixture.append({ 0, 0 });
    ASSERT_NE(fixture.open(), nullptr);
    MEmbeddedSoundFile block(2);
    EXPECT_FALSE(block.open("", nullptr, 0));
    EXPECT_FALSE(block.open("", fixture.file(), -1));
    EXPECT_FALSE(block.open("", fixture.file(), 10));      // header runs past the end
    EXPECT_FALSE(block.open("", fixture.file(), 26));      // at the end
    EXPECT_FALSE(block.open("", fixture.file(), huge));
    // The same object still opens after the failed attempts.
    EXPECT_TRUE(block.open("", fixture.file(), 0));        // and the real one opens
}

TEST(EmbeddedSoundFile, ReadsStayInsideTheBlock)
{
    EmbeddedBlockFixture fixture;
    // 5 stereo int16 frames with the fixture's default values, where frame 3 left reads as 3 and
    // frame 4 right as −4.
    const int64_t offset = fixture.append(EmbeddedBlockFixture::block(2, 44100, 2, 5));
    // The next block's bytes follow directly; they must never be read as this block's.
    fixture.append(EmbeddedBlockFixture::block(2, 44100, 2, 5, [](int64_t, int) { return 999.0; }));
    ASSERT_NE(fixture.open(), nullptr);
    MEmbeddedSoundFile block(2);
    ASSERT_TRUE(block.open("", fixture.file(), offset));

    int16_t values[20];
    std::fill(std::begin(values), std::end(values), int16_t(-7));
    block.seek(3);
    // Ten frames are asked for from frame 3, but only frames 3 and 4 remain, so 2 are delivered.
    EXPECT_EQ(block.readShort(values, 10), 2);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[3], -4);
    EXPECT_EQ(values[4], -7);  // untouched past what was delivered
    // After that read the position is at the end, so nothing more comes.
    EXPECT_EQ(block.readShort(values, 1), 0);

    float f[4] = {};
    // Positions at and past the end, before the start and at the largest int64 all read nothing in
    // either format.
    for (int64_t outside : { int64_t(5), int64_t(6), int64_t(-1), std::numeric_limits<int64_t>::max() })
    {
        block.seek(outside);
        EXPECT_EQ(block.readShort(values, 1), 0);
        EXPECT_EQ(block.readFloat(f, 1), 0);
    }
    // Reads seek for themselves: another user moving the shared file between
    // a seek and the read changes nothing.
    block.seek(1);
    fixture.file()->seek(0);
    EXPECT_EQ(block.readShort(values, 1), 1);
    EXPECT_EQ(values[0], 1);
}

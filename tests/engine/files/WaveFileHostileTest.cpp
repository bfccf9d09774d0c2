#include "files/MWaveFile.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <gtest/gtest.h>
#include <functional>
#include <vector>

// Files that must not open, and files built to break a reader: every one
// either fails to open or opens with a length that the file really holds, and
// reading it never goes outside the file or the destination.
namespace
{
std::vector<int32_t> someSamples(size_t count)
{
    std::vector<int32_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int32_t>(i * 97) - 1000;
    return s;
}

WaveWriter withFormat(const std::function<void(WaveWriter::Format&)>& edit)
{
    WaveWriter::Format f;
    edit(f);
    WaveWriter w;
    w.add("fmt ", WaveWriter::fmtPayload(f));
    w.add("data", WaveWriter::samplePayload(16, someSamples(64)));
    return w;
}

// Opens the bytes as a file and reads everything the reader says it holds,
// in both formats; checks that what it claims fits the file.
bool openAndDrain(const TempFolder& folder, const std::vector<uint8_t>& bytes)
{
    const std::string path = folder.file("hostile.wav");
    EXPECT_TRUE(WaveWriter::writeBytes(path, bytes));
    MWaveFile wave;
    if (!wave.open(path, nullptr, 0))
    {
        EXPECT_FALSE(wave.isOpen());
        return false;
    }
    const int64_t length = wave.getLength();
    const int channels = wave.getNumChannels();
    EXPECT_GT(length, 0);
    EXPECT_TRUE(channels == 1 || channels == 2);
    EXPECT_LE(wave.getDataOffset() + length * channels * wave.getBytesPerSample(), static_cast<int64_t>(bytes.size()));
    std::vector<int16_t> shorts(static_cast<size_t>(length + 4) * 2, 0);
    std::vector<float> floats(static_cast<size_t>(length + 4) * 2, 0.0f);
    EXPECT_EQ(wave.readShort(shorts.data(), length + 4), length);
    wave.seek(0);
    EXPECT_EQ(wave.readFloat(floats.data(), length + 4), length);
    wave.close();
    EXPECT_TRUE(wave.reopen());
    return true;
}
} // namespace

TEST(WaveFileRejects, FilesOutsideTheSupportedFormat)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        WaveWriter file;
    };
    const std::vector<Case> cases = {
        { "floating-point tag 3", withFormat([](auto& f) { f.tag = 3; f.bitsPerSample = 32; }) },
        { "extensible tag 0xFFFE", withFormat([](auto& f) { f.tag = 0xFFFE; f.payloadSize = 40; }) },
        { "compressed tag 2", withFormat([](auto& f) { f.tag = 2; }) },
        { "no channels", withFormat([](auto& f) { f.channels = 0; }) },
        { "three channels", withFormat([](auto& f) { f.channels = 3; }) },
        { "12 bits", withFormat([](auto& f) { f.bitsPerSample = 12; }) },
        { "0 bits", withFormat([](auto& f) { f.bitsPerSample = 0; }) },
        { "64 bits", withFormat([](auto& f) { f.bitsPerSample = 64; }) },
        { "rate 0", withFormat([](auto& f) { f.sampleRate = 0; }) },
        { "negative rate", withFormat([](auto& f) { f.sampleRate = 0x80000000u; }) },
        { "block align too small", withFormat([](auto& f) { f.blockAlign = 3; }) },
        { "block align too large", withFormat([](auto& f) { f.blockAlign = 8; }) },
        { "block align for mono", withFormat([](auto& f) { f.blockAlign = 2; }) },
        { "fmt chunk of 14 bytes", withFormat([](auto& f) { f.payloadSize = 14; }) },
        { "fmt chunk empty", withFormat([](auto& f) { f.payloadSize = 0; }) },
        { "no fmt chunk", WaveWriter().add("data", WaveWriter::samplePayload(16, someSamples(8))) },
        { "no data chunk", WaveWriter().add("fmt ", WaveWriter::fmtPayload({})).add("LIST", { 1, 2, 3, 4 }) },
        { "data before fmt", [] {
              WaveWriter w;
              w.add("data", WaveWriter::samplePayload(16, someSamples(8)));
              w.add("fmt ", WaveWriter::fmtPayload({}));
              return w;
          }() },
        { "data, fmt, data", [] {
              WaveWriter w;
              w.add("data", WaveWriter::samplePayload(16, someSamples(8)));
              w.add("fmt ", WaveWriter::fmtPayload({}));
              w.add("data", WaveWriter::samplePayload(16, someSamples(8)));
              return w;
          }() },
        { "no frames", WaveWriter::pcm(16, 2, {}) },
        { "less than one frame", WaveWriter::pcm(16, 2, { 5 }) },
        { "not RIFF", [] { WaveWriter w = WaveWriter::pcm(16, 2, someSamples(8)); w.riffId = "RIFX"; return w; }() },
        { "not WAVE", [] { WaveWriter w = WaveWriter::pcm(16, 2, someSamples(8)); w.waveId = "AVI "; return w; }() },
        { "RIFF size 4: no chunks", [] { WaveWriter w = WaveWriter::pcm(16, 2, someSamples(8)); w.riffSize = 4; return w; }() },
        { "RIFF size 0", [] { WaveWriter w = WaveWriter::pcm(16, 2, someSamples(8)); w.riffSize = 0; return w; }() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(openAndDrain(folder, c.file.bytes()));
    }
    for (const std::string& path : { std::string(), folder.file("missing.wav"), folder.path() })
    {
        MWaveFile wave;
        EXPECT_FALSE(wave.open(path, nullptr, 0)) << path;
    }
}

TEST(WaveFileHostile, EveryTruncationOfAValidFile)
{
    // A file with every kind of chunk before its data, cut after each byte of
    // its header and the first frames.
    TempFolder folder;
    WaveWriter w = WaveWriter::pcm(24, 2, someSamples(40));
    w.insert(0, { "junk", { 1, 2, 3 } });
    w.insert(1, { "smpl", WaveWriter::smplPayload(60, { { 2, 10 }, { 3, 4 } }) });
    w.insert(3, { "cue ", WaveWriter::cuePayload() });
    w.insert(3, { "inst", WaveWriter::instPayload() });
    const std::vector<uint8_t> full = w.bytes();
    const size_t dataPayload = full.size() - 40 * 3;
    for (size_t cut = 0; cut <= full.size(); ++cut)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(cut));
        const bool opened = openAndDrain(folder, part);
        // Only a cut that leaves at least one whole frame opens.
        EXPECT_EQ(opened, cut >= dataPayload + 6);
    }
}

TEST(WaveFileHostile, SizesThatLieAboutTheFile)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        const char* chunk;
        int64_t declared;
        bool opens;
    };
    const Case cases[] = {
        { "negative fmt size", "fmt ", -16, false },
        { "fmt size past the end", "fmt ", 0x7FFFFFFF, false },
        { "fmt size 0x80000000", "fmt ", 0x80000000, false },
        { "negative unknown chunk before fmt", "junk", -8, false },
        { "huge unknown chunk before fmt", "junk", 0x7FFFFFF0, false },
        { "unknown chunk size -1", "junk", 0xFFFFFFFF, false },
        // After the data a broken chunk just ends the walk.
        { "negative smpl after data", "smpl", -60, true },
        { "huge smpl after data", "smpl", 0x7FFFFFFF, true },
        { "huge data size", "data", 0x7FFFFFFF, true },
        { "data size -1", "data", 0xFFFFFFFF, true },
        { "data size -3 (odd)", "data", 0xFFFFFFFD, true },
        { "data size 0", "data", 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WaveWriter w = WaveWriter::pcm(16, 2, someSamples(32));
        w.insert(0, { "junk", std::vector<uint8_t>(10, 0xAA) });
        w.add("smpl", WaveWriter::smplPayload(60, { { 0, 4 } }));
        w.find(c.chunk)->declaredSize = c.declared;
        EXPECT_EQ(openAndDrain(folder, w.bytes()), c.opens);
    }

    // RIFF sizes that do not match the file.
    for (int64_t riff : { int64_t(0xFFFFFFFF), int64_t(0x7FFFFFFF), int64_t(5), int64_t(12), int64_t(28), int64_t(29) })
    {
        SCOPED_TRACE("RIFF size " + std::to_string(riff));
        WaveWriter w = WaveWriter::pcm(16, 2, someSamples(32));
        w.riffSize = riff;
        // The "fmt " chunk ends 28 bytes after the RIFF size field's end: a
        // RIFF size up to there ends the walk before the data chunk.
        EXPECT_EQ(openAndDrain(folder, w.bytes()), riff >= 29);
    }
}

TEST(WaveFileHostile, ManyTinyChunksEndTheWalk)
{
    // Thousands of empty chunks: the walk moves forward each time and ends.
    TempFolder folder;
    WaveWriter w = WaveWriter::pcm(8, 1, someSamples(16));
    for (int i = 0; i < 5000; ++i)
        w.insert(0, { "zero", {} });
    EXPECT_TRUE(openAndDrain(folder, w.bytes()));
    // And a file that is nothing but chunk headers.
    WaveWriter empty;
    for (int i = 0; i < 5000; ++i)
        empty.add("zero", {});
    EXPECT_FALSE(openAndDrain(folder, empty.bytes()));
}

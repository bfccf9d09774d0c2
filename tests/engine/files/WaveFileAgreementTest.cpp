/*
 * Checks the wave reader against JUCE's WAVE reader on files that the sox command-line tool
 * generates, for 8, 16, 24 and 32 bits in mono and stereo. For each file both readers give length,
 * channels, rate and bit depth, then every decoded value is compared, first as floats and then,
 * after a seek back to the start, as 16-bit integers. A second test writes a smpl chunk with the
 * test writer and compares root note and first loop with JUCE's metadata keys. The sox test skips
 * itself when the tool cannot be run.
 */
#include "files/MWaveFile.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Decoded values agree with an independent WAVE reader on files that a tool
// we did not write produced.
namespace
{
// std::system returns 0 only when the shell runs sox and sox exits cleanly; the redirection
// discards its output.
bool haveSox()
{
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

// Returns null when JUCE cannot parse the file, which the test asserts against before using it.
std::unique_ptr<juce::AudioFormatReader> independentReader(const std::string& path)
{
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(
        format.createReaderFor(new juce::FileInputStream(juce::File(path)), true));
}
} // namespace

TEST(WaveFileAgreement, SoxFilesDecodeAsTheIndependentReaderDecodesThem)
{
    if (!haveSox())
        GTEST_SKIP() << "sox is not installed";
    TempFolder folder;
    for (int bits : { 8, 16, 24, 32 })
    {
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE("bits " + std::to_string(bits) + " channels " + std::to_string(channels));
            const std::string path = folder.file("sox-" + std::to_string(bits) + "-" + std::to_string(channels) + ".wav");
            // Plain integer PCM headers (not the extensible form), full-range
            // noise mixed with a tone, repeatable and without dither.
            const std::string encoding = bits == 8 ? "unsigned-integer" : "signed-integer";
            // -R makes the noise repeatable and -D turns off dither, so runs give the same file.
            // 0.25 seconds at 32000 Hz is 8000 frames, hence the check for more than 7000.
            const std::string command = "sox -R -D -n -r 32000 -c " + std::to_string(channels) + " -b " + std::to_string(bits)
                + " -e " + encoding + " -t wavpcm '" + path + "' synth 0.25 whitenoise synth sine amod 300 >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;

            auto reference = independentReader(path);
            ASSERT_NE(reference, nullptr);
            MWaveFile wave;
            ASSERT_TRUE(wave.open(path, nullptr, 0));
            ASSERT_EQ(wave.getLength(), reference->lengthInSamples);
            ASSERT_EQ(wave.getNumChannels(), static_cast<int>(reference->numChannels));
            EXPECT_EQ(wave.getSampleRate(), static_cast<int>(reference->sampleRate));
            EXPECT_EQ(wave.getBytesPerSample() * 8, static_cast<int>(reference->bitsPerSample));
            const int frames = static_cast<int>(wave.getLength());
            ASSERT_GT(frames, 7000);

            juce::AudioBuffer<float> refFloat(channels, frames);
            ASSERT_TRUE(reference->read(&refFloat, 0, frames, 0, true, true));
            std::vector<int> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
            int* refInt[] = { left.data(), right.data() };
            // Reads the same frames as left-aligned 32-bit integers. For mono only the first
            // pointer is used.
            ASSERT_TRUE(reference->read(refInt, channels, 0, frames, false));

            std::vector<float> floats(static_cast<size_t>(frames * channels));
            std::vector<int16_t> shorts(static_cast<size_t>(frames * channels));
            ASSERT_EQ(wave.readFloat(floats.data(), frames), frames);
            // readFloat moved the position to the end, so without this seek readShort would start
            // past the last frame.
            wave.seek(0);
            ASSERT_EQ(wave.readShort(shorts.data(), frames), frames);

            int floatMismatches = 0, shortMismatches = 0;
            int nonZero = 0, nearFullScale = 0;
            for (int i = 0; i < frames; ++i)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    const size_t k = static_cast<size_t>(i * channels + ch);
                    const float want = refFloat.getSample(ch, i);
                    floatMismatches += floats[k] != want;
                    // The independent reader's integers are left-aligned 32-bit
                    // values: int16 storage is that value / 65536, truncated.
                    shortMismatches += shorts[k] != static_cast<int16_t>(refInt[ch][i] / 65536);
                    nonZero += floats[k] != 0.0f;
                    nearFullScale += std::abs(floats[k]) > 0.9f;
                }
            }
            EXPECT_EQ(floatMismatches, 0);
            EXPECT_EQ(shortMismatches, 0);
            // At least 90 % of the values must be non-zero, and some must exceed 0.9. A
            // near-silent file cannot pass by matching zeros.
            EXPECT_GT(nonZero, frames * channels * 9 / 10);
            EXPECT_GT(nearFullScale, 0) << "the file should reach near full scale";
        }
    }
}

TEST(WaveFileAgreement, SamplerMetadataAsTheIndependentReaderSeesIt)
{
    TempFolder folder;
    WaveWriter w = WaveWriter::pcm(16, 2, std::vector<int32_t>(2000, 3));
    // Root note 67 with two loops. Only the first loop is compared, through JUCE's Loop0 keys.
    w.insert(0, { "smpl", WaveWriter::smplPayload(67, { { 100, 1500 }, { 7, 9 } }) });
    const std::string path = folder.file("meta.wav");
    ASSERT_TRUE(w.write(path));

    auto reference = independentReader(path);
    ASSERT_NE(reference, nullptr);
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    const juce::StringPairArray& meta = reference->metadataValues;
    EXPECT_EQ(wave.getRootNote(), meta.getValue("MidiUnityNote", "").getIntValue());
    // hasLoop must agree with whether JUCE counts any sample loops.
    EXPECT_EQ(wave.hasLoop(), meta.getValue("NumSampleLoops", "0").getIntValue() > 0);
    EXPECT_EQ(wave.getLoopStart(), meta.getValue("Loop0Start", "").getLargeIntValue());
    EXPECT_EQ(wave.getLoopEnd(), meta.getValue("Loop0End", "").getLargeIntValue());
    EXPECT_EQ(wave.getLength(), reference->lengthInSamples);
}

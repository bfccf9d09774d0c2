#pragma once
#include "BinaryFile.h"
#include "files/MSoundFile.h"
#include <atomic>
#include <cstdint>
#include <string>

// A RIFF/WAVE sample file on disk: integer PCM (8-bit unsigned, 16-, 24- and
// 32-bit signed), one or two channels, with the root note and the first loop
// from an optional "smpl" chunk. The file is not kept open between uses: the
// owner opens it, reads and closes it, and every later use reopens it by path,
// which parses the header again. The first successful parse fixes the
// reader's metadata; a later parse that finds another shape fails. A reopen
// of a file that has not changed since its last parse (the same file, size and
// modification time) does not parse it again: it seeks straight to the data.
class MWaveFile : public MSoundFile
{
public:
    MWaveFile() = default;
    ~MWaveFile() override;

    // Conversions pass through a scratch buffer of this many bytes (one second
    // of 24-bit stereo at 44.1 kHz), one per reading thread; longer reads are
    // done in pieces of whole frames that fit it.
    static constexpr int64_t scratchBytes = 264600;

    bool open(const std::string& path, BinaryFile* container, int64_t offset) override;
    bool reopen() override;
    void close() override;

    int64_t readShort(int16_t* destination, int64_t frames) override;
    int64_t readFloat(float* destination, int64_t frames) override;
    void seek(int64_t frame) override;

    bool isOpen() const override { return openFlag.load(std::memory_order_acquire); }
    int32_t getSampleRate() const override { return sampleRate; }
    int32_t getNumChannels() const override { return channels; }
    int64_t getLength() const override { return length; }
    int64_t getSize() const override { return riffSize; }
    int32_t getBytesPerSample() const override { return bytesPerSample; }
    std::string getPath() const override { return path; }

    bool hasSampleChunk() const override { return samplerChunk; }
    bool hasLoop() const override { return loopFlag; }
    int64_t getLoopStart() const override { return loopStart; }
    int64_t getLoopEnd() const override { return loopEnd; }
    uint8_t getRootNote() const override { return rootNote; }

    // Byte position of the first sample byte in the file.
    int64_t getDataOffset() const { return dataOffset; }
    // Times the header was parsed (tests and benchmarks).
    uint64_t getParseCount() const { return parses.load(std::memory_order_relaxed); }

private:
    struct Header;
    bool parse(Header& header);
    template <typename T, typename Convert>
    int64_t readConverted(T* destination, int64_t frames, Convert convert);

    BinaryFile file;
    int64_t dataOffset = 0;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    std::atomic<bool> openFlag { false };
    bool samplerChunk = false;
    bool loopFlag = false;
    int32_t bytesPerSample = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    uint64_t blockAlign = 0;
    uint32_t riffSize = 0;
    int64_t length = 0;
    uint8_t rootNote = 0;
    std::string path;

    // Set by the first successful parse; later parses must match it.
    bool parsedOnce = false;
    // The file as the last successful parse saw it.
    BinaryFile::Stamp parsedStamp;
    std::atomic<uint64_t> parses { 0 };
    // Read position in frames from the first frame of the data.
    int64_t position = 0;
};

#pragma once
#include "files/EmbeddedSampleHeader.h"
#include "files/MSoundFile.h"
#include <cstdint>
#include <string>

class BinaryFile;

// One sample block stored inside the instrument file: a 24-byte
// EmbeddedSampleHeader followed by frames x channels samples of the header's
// format (2 = int16, 4 = float), interleaved, little-endian.
//
// The instrument file (the container) is shared by every block of the
// instrument and stays open while the instrument lives; this class never opens
// or closes it. Every read seeks the container itself, from the frame position
// this object keeps, so a seek and its read cannot be separated by another
// block's use of the shared stream. Reads never run outside the block.
class MEmbeddedSoundFile : public MSoundFile
{
public:
    // expectedFormat is the instrument's storage format code (2 or 4): a block
    // of another format does not open. 0 accepts either format.
    explicit MEmbeddedSoundFile(int32_t expectedFormat = 0);
    ~MEmbeddedSoundFile() override = default;

    // Reads and checks the header at offset in the container; path is ignored.
    // Fails for no container, a short header, a format other than 2 or 4 (or
    // other than the expected one), channels other than 1 or 2, a sample rate
    // or frame count that is not positive, or a block that does not end inside
    // the container.
    bool open(const std::string& path, BinaryFile* container, int64_t offset) override;
    bool reopen() override { return openFlag; }
    void close() override {}

    // Format 2: frames x channels int16 values. Format 4: nothing (0).
    int64_t readShort(int16_t* destination, int64_t frames) override;
    // Format 4: the floats as stored. Format 2: each value x 2^-15.
    int64_t readFloat(float* destination, int64_t frames) override;
    // Frame positions outside 0 .. frames deliver nothing until the next seek.
    void seek(int64_t frame) override;

    bool isOpen() const override { return openFlag; }
    int32_t getSampleRate() const override { return header.sampleRate; }
    int32_t getNumChannels() const override { return header.channels; }
    int64_t getLength() const override { return header.frames; }
    // 24 + frames x channels x format.
    int64_t getSize() const override;
    int32_t getBytesPerSample() const override { return header.format; }
    std::string getPath() const override { return cachedFileName; }

    bool hasSampleChunk() const override { return false; }
    bool hasLoop() const override { return false; }
    int64_t getLoopStart() const override { return 0; }
    int64_t getLoopEnd() const override { return 0; }
    uint8_t getRootNote() const override { return 0; }

    // Whether a header read at offset describes a block this class opens: the
    // checks of open, for a container of containerSize bytes.
    static bool isUsableBlock(const EmbeddedSampleHeader& header, int32_t expectedFormat, int64_t offset,
                              int64_t containerSize);
    // Whether a header read at offset describes a well-formed block: the
    // expected format, any number of channels and frames that is not
    // negative, and an end inside the container. Its size is then known (24 +
    // frames x channels x format), so a reader can step over it, also when it
    // does not open (no sound in it, or more than two channels).
    static bool isWellFormedBlock(const EmbeddedSampleHeader& header, int32_t expectedFormat, int64_t offset,
                                  int64_t containerSize);

    const EmbeddedSampleHeader& getHeader() const { return header; }
    int64_t getBlockOffset() const { return blockOffset; }
    // Byte position in the container of the first byte of frame.
    int64_t framePosition(int64_t frame) const;

private:
    // Positions the container at the current frame and clamps frames to what
    // the block still holds; returns the frames that may be read (0 when none).
    int64_t prepareRead(int64_t frames);

    int32_t expectedFormat = 0;
    BinaryFile* container = nullptr;
    int64_t blockOffset = 0;
    bool openFlag = false;
    EmbeddedSampleHeader header {};
    // Frame of the next read; -1 after a seek outside the block.
    int64_t position = 0;
};

#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

class BinaryFile;

// The engine's access to the audio data of one sample: where it lies, its
// format, its loop and root-note metadata, and reads of whole frames converted
// to the engine's two storage formats (interleaved int16 or interleaved float;
// an int16 value read as float is the value times 2^-15).
//
// Frame counts and positions are in frames (one value per channel), sizes in
// bytes. Destinations hold interleaved frames: one value per frame for mono,
// left then right for stereo.
//
// Two kinds exist: MWaveFile (a RIFF/WAVE file on disk, reopened by path for
// every use) and MEmbeddedSoundFile (a sample block inside the instrument file,
// which stays open and is shared by every block of the instrument).
//
// A sound file is used by one thread at a time (the loading thread during a
// load, the streaming thread afterwards); its format getters may be read from
// other threads while it is reopened, and never change once it has opened.
class MSoundFile
{
public:
    MSoundFile() = default;
    virtual ~MSoundFile() = default;
    MSoundFile(const MSoundFile&) = delete;
    MSoundFile& operator=(const MSoundFile&) = delete;

    // WAVE file: opens and parses the file at path (container and offset are
    // ignored). Embedded block: reads the block header at offset in the shared
    // container file (path is ignored; a null container fails).
    virtual bool open(const std::string& path, BinaryFile* container, int64_t offset) = 0;
    // WAVE file: when not open, opens the stored path again (a fresh parse).
    // Embedded block: nothing. True when the file is open afterwards.
    virtual bool reopen() = 0;
    // WAVE file: when open, closes it (metadata and path are kept).
    // Embedded block: nothing.
    virtual void close() = 0;

    // Writes the sample as an embedded block (EmbeddedSampleHeader, then the
    // frames) at output's current position. formatCode 2 stores int16 values,
    // 4 stores floats; with another code only the header is written. Opens the
    // source by its own path when it is not open and closes it again after.
    // False when the source could not be opened or a write failed.
    virtual bool writeEmbedded(std::FILE* output, int32_t formatCode);

    // Reads up to frames frames from the current position, converted; returns
    // the frames delivered (fewer at the end of the data, 0 when not open).
    virtual int64_t readShort(int16_t* destination, int64_t frames) = 0;
    virtual int64_t readFloat(float* destination, int64_t frames) = 0;
    // When open, moves the read position to frame (0 is the first frame).
    virtual void seek(int64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual int32_t getSampleRate() const = 0;
    virtual int32_t getNumChannels() const = 0;
    // Number of frames of sample data.
    virtual int64_t getLength() const = 0;
    // WAVE file: the RIFF size field. Embedded block: the block's size.
    virtual int64_t getSize() const = 0;
    // WAVE file: bytes per sample in the file. Embedded block: format code.
    virtual int32_t getBytesPerSample() const = 0;
    virtual std::string getPath() const = 0;
    // The text of getPath after its last separator ("\" or "/"), kept as the
    // cached name; a path without a separator leaves the cached name as it was
    // (empty for a new sound file).
    virtual std::string getFileName();

    virtual bool hasSampleChunk() const = 0;
    virtual bool hasLoop() const = 0;
    virtual int64_t getLoopStart() const = 0;
    // Exclusive loop end, as stored.
    virtual int64_t getLoopEnd() const = 0;
    virtual uint8_t getRootNote() const = 0;

protected:
    std::string cachedFileName;
};

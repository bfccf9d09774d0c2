/*
 * Gives access to one sample block inside the shared instrument file. open reads and checks the
 * block header at an offset, and each later read goes through prepareRead, which seeks the
 * container to the current frame just before reading. Position is the only read state: reads
 * advance it by the frames actually delivered, and a seek outside the block sets it to -1. The two
 * static checks let a file reader test a header without opening a block.
 */
#include "files/MEmbeddedSoundFile.h"
#include "BinaryFile.h"
#include <algorithm>
#include <limits>

MEmbeddedSoundFile::MEmbeddedSoundFile(int32_t expected) : expectedFormat(expected) {}

namespace
{
// Whether a block with this header (format, channels and frames not negative)
// at offset ends inside a container of size bytes: 24 + frames x frame bytes,
// checked by division so no product can overflow.
bool endsInside(const EmbeddedSampleHeader& read, int64_t offset, int64_t size)
{
    // The header itself must fit between offset and the end, so the division below never works on
    // a negative remainder.
    if (size < 0 || offset < 0 || offset > size || size - offset < static_cast<int64_t>(sizeof read))
        return false;
    const int64_t frameBytes = static_cast<int64_t>(read.channels) * read.format;
    // A block with no channels, no format bytes or no frames ends right after its header, which
    // has just been checked to fit. Returning here also keeps the division below from dividing by
    // zero.
    if (frameBytes == 0 || read.frames == 0)
        return true;
    // Example: size 1000, offset 100 and a 24-byte header leave 876 bytes; a stereo int16 block
    // has 4-byte frames, so at most 219 frames fit.
    return read.frames <= (size - offset - static_cast<int64_t>(sizeof read)) / frameBytes;
}
} // namespace

bool MEmbeddedSoundFile::open(const std::string&, BinaryFile* file, int64_t offset)
{
    // Cleared first so a failed open leaves the object closed and delivering nothing, even if it
    // was open before.
    openFlag = false;
    position = 0;
    if (file == nullptr || !file->isOpen() || offset < 0)
        return false;
    container = file;
    blockOffset = offset;

    EmbeddedSampleHeader read {};
    if (!container->seek(offset) || container->read(&read, sizeof read) != sizeof read)
        return false;
    if (!isUsableBlock(read, expectedFormat, offset, container->size()))
        return false;

    header = read;
    openFlag = true;
    return true;
}

bool MEmbeddedSoundFile::isUsableBlock(const EmbeddedSampleHeader& read, int32_t expectedFormat, int64_t offset,
                                       int64_t size)
{
    if (read.format != 2 && read.format != 4)
        return false;
    if (expectedFormat != 0 && read.format != expectedFormat)
        return false;
    if (read.channels != 1 && read.channels != 2)
        return false;
    if (read.sampleRate <= 0 || read.frames <= 0)
        return false;
    return endsInside(read, offset, size);
}

bool MEmbeddedSoundFile::isWellFormedBlock(const EmbeddedSampleHeader& read, int32_t expectedFormat, int64_t offset,
                                           int64_t size)
{
    // Unlike isUsableBlock, an expected format of 0 matches nothing here, since the format must
    // equal it and also be 2 or 4.
    if (read.format != expectedFormat || (read.format != 2 && read.format != 4))
        return false;
    if (read.channels < 0 || read.frames < 0)
        return false;
    return endsInside(read, offset, size);
}

int64_t MEmbeddedSoundFile::getSize() const
{
    return static_cast<int64_t>(sizeof(EmbeddedSampleHeader))
           + header.frames * header.channels * header.format;
}

int64_t MEmbeddedSoundFile::framePosition(int64_t frame) const
{
    return blockOffset + static_cast<int64_t>(sizeof(EmbeddedSampleHeader))
           + frame * header.channels * header.format;
}

void MEmbeddedSoundFile::seek(int64_t frame)
{
    if (!openFlag)
        return;
    // The frame count itself is accepted as the end position, but prepareRead then returns 0
    // because position is not below frames.
    position = (frame >= 0 && frame <= header.frames) ? frame : -1;
}

int64_t MEmbeddedSoundFile::prepareRead(int64_t frames)
{
    if (!openFlag || container == nullptr || frames <= 0 || position < 0 || position >= header.frames)
        return 0;
    // Example: position 90 in a 100-frame block asking for 32 frames gets 10.
    const int64_t available = std::min(frames, header.frames - position);
    if (!container->seek(framePosition(position)))
        return 0;
    return available;
}

int64_t MEmbeddedSoundFile::readShort(int16_t* destination, int64_t frames)
{
    if (destination == nullptr || header.format != 2)
        return 0;
    const int64_t wanted = prepareRead(frames);
    if (wanted == 0)
        return 0;
    const size_t frameBytes = static_cast<size_t>(header.channels) * sizeof(int16_t);
    const size_t bytes = container->read(destination, static_cast<size_t>(wanted) * frameBytes);
    // Whole frames only: a short read that ends mid-frame drops the partial frame, and position
    // moves by the frames delivered.
    const int64_t got = static_cast<int64_t>(bytes / frameBytes);
    position += got;
    return got;
}

int64_t MEmbeddedSoundFile::readFloat(float* destination, int64_t frames)
{
    if (destination == nullptr)
        return 0;
    const int64_t wanted = prepareRead(frames);
    if (wanted == 0)
        return 0;
    const int64_t channels = header.channels;

    if (header.format == 4)
    {
        const size_t frameBytes = static_cast<size_t>(channels) * sizeof(float);
        const size_t bytes = container->read(destination, static_cast<size_t>(wanted) * frameBytes);
        const int64_t got = static_cast<int64_t>(bytes / frameBytes);
        position += got;
        return got;
    }

    // Format 2 read as float (the loop crossfade source): convert in pieces
    // through a fixed buffer; every int16 value maps exactly to value / 32768.
    constexpr int64_t pieceValues = 4096;
    int16_t piece[pieceValues];
    int64_t done = 0;
    while (done < wanted)
    {
        // With 4096 values, a mono piece is 4096 frames and a stereo piece 2048, so 5000 stereo
        // frames go as 2048, 2048 and 904.
        const int64_t pieceFrames = std::min(wanted - done, pieceValues / channels);
        const size_t bytes = container->read(piece, static_cast<size_t>(pieceFrames * channels) * sizeof(int16_t));
        const int64_t got = static_cast<int64_t>(bytes / (static_cast<size_t>(channels) * sizeof(int16_t)));
        float* out = destination + done * channels;
        for (int64_t i = 0; i < got * channels; ++i)
            out[i] = static_cast<float>(piece[i]) * (1.0f / 32768.0f);
        done += got;
        // A short container read ends the loop, and the frames converted so far are returned.
        if (got < pieceFrames)
            break;
    }
    position += done;
    return done;
}

/*
 * Holds the shared parts of the sound-file interface: a file name taken from the path, and writing
 * any sound file as an embedded block by reading it back through its own readShort or readFloat in
 * bounded pieces.
 */
#include "files/MSoundFile.h"
#include "files/EmbeddedSampleHeader.h"
#include <algorithm>
#include <vector>

std::string MSoundFile::getFileName()
{
    const std::string path = getPath();
    const auto separator = path.find_last_of("\\/");
    // With no separator, the cached name stays as it was rather than becoming the whole path.
    if (separator != std::string::npos)
        cachedFileName = path.substr(separator + 1);
    return cachedFileName;
}

namespace
{
template <typename T>
bool writeFrames(MSoundFile& source, std::FILE* output, int64_t frames, int channels,
                 int64_t (MSoundFile::*read)(T*, int64_t))
{
    // Pieces keep the memory bounded however long the sample is; frames the
    // source does not deliver are written as silence, so the block always
    // holds as many frames as its header says.
    constexpr int64_t pieceFrames = 65536;
    std::vector<T> piece(static_cast<size_t>(pieceFrames) * static_cast<size_t>(channels));
    for (int64_t done = 0; done < frames;)
    {
        const int64_t wanted = std::min(pieceFrames, frames - done);
        // Cleared for each piece so that frames the source does not deliver are written as zeros.
        std::fill(piece.begin(), piece.end(), T {});
        const int64_t got = (source.*read)(piece.data(), wanted);
        // Seeks past the gap so the next piece reads the frames belonging at its place in the
        // block, not where the short read stopped.
        if (got < wanted)
            source.seek(done + wanted);
        const size_t values = static_cast<size_t>(wanted) * static_cast<size_t>(channels);
        if (std::fwrite(piece.data(), sizeof(T), values, output) != values)
            return false;
        done += wanted;
    }
    return true;
}
} // namespace

bool MSoundFile::writeEmbedded(std::FILE* output, int32_t formatCode)
{
    if (output == nullptr)
        return false;
    EmbeddedSampleHeader header {};
    header.format = formatCode;
    header.sampleRate = getSampleRate();
    header.channels = getNumChannels();
    header.frames = getLength();
    if (std::fwrite(&header, sizeof header, 1, output) != 1)
        return false;
    if (formatCode != 2 && formatCode != 4)
        return true;
    // Checked only after the header is written, so these cases fail with the header already in
    // output.
    if (header.channels < 1 || header.channels > 2 || header.frames < 0)
        return false;

    // A source that was open stays open; a closed one is opened by its own path and closed again
    // after the frames are written.
    const bool wasOpen = isOpen();
    if (!wasOpen && !open(getPath(), nullptr, 0))
        return false;
    seek(0);
    const bool written = formatCode == 2
        ? writeFrames<int16_t>(*this, output, header.frames, header.channels, &MSoundFile::readShort)
        : writeFrames<float>(*this, output, header.frames, header.channels, &MSoundFile::readFloat);
    if (!wasOpen)
        close();
    return written;
}

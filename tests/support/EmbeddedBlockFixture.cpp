/*
 * Assembles a container of embedded sample blocks in memory, then writes it to a temporary folder
 * and opens it as a BinaryFile. Tests build blocks with header or block, append each one to learn
 * its offset, and call open once the content is complete. The opened file holds only the bytes
 * appended before that call. The Folder wrapper keeps the temporary folder's type out of the
 * header while the fixture owns it.
 */
#include "EmbeddedBlockFixture.h"
#include "BinaryFile.h"
#include "files/EmbeddedSampleHeader.h"
#include "TempFolder.h"
#include <cstring>

struct EmbeddedBlockFixture::Folder
{
    TempFolder temp;
};

std::vector<uint8_t> EmbeddedBlockFixture::header(int32_t format, int32_t sampleRate, int32_t channels,
                                                  int64_t frames)
{
    EmbeddedSampleHeader h {};
    h.format = format;
    h.sampleRate = sampleRate;
    h.channels = channels;
    h.frames = frames;
    std::vector<uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

std::vector<uint8_t> EmbeddedBlockFixture::block(int32_t format, int32_t sampleRate, int32_t channels,
                                                 int64_t frames, const ValueFunction& value)
{
    std::vector<uint8_t> bytes = header(format, sampleRate, channels, frames);
    // Frames are interleaved: every channel's value for frame f comes before frame f+1. With the
    // default value, stereo frame 3 writes 3 and then -3.
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            const double v = value(f, c);
            uint8_t raw[4];
            if (format == 2)
            {
                // The cast through int32 truncates toward zero, so 2.9 stores 2 and -2.9 stores
                // -2.
                const int16_t s = static_cast<int16_t>(static_cast<int32_t>(v));
                std::memcpy(raw, &s, 2);
                bytes.insert(bytes.end(), raw, raw + 2);
            }
            else
            {
                // Any format other than 2 is written as 4-byte float values.
                const float s = static_cast<float>(v);
                std::memcpy(raw, &s, 4);
                bytes.insert(bytes.end(), raw, raw + 4);
            }
        }
    return bytes;
}

EmbeddedBlockFixture::EmbeddedBlockFixture() : folder(std::make_unique<Folder>()) {}

EmbeddedBlockFixture::~EmbeddedBlockFixture() = default;

int64_t EmbeddedBlockFixture::append(const std::vector<uint8_t>& bytes)
{
    const int64_t offset = static_cast<int64_t>(content.size());
    content.insert(content.end(), bytes.begin(), bytes.end());
    return offset;
}

BinaryFile* EmbeddedBlockFixture::open()
{
    // Writes everything appended so far and keeps the new BinaryFile in container, even when it
    // did not open. In that case the caller gets null.
    const std::string path = folder->temp.write("container.bin", content.data(), content.size());
    container = std::make_unique<BinaryFile>(path);
    return container->isOpen() ? container.get() : nullptr;
}

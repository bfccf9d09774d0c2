#include "files/MWaveFile.h"
#include <algorithm>
#include <cstring>
#include <memory>

// What one parse of the file's header finds. A parse fills a Header of its
// own, so a reopen never disturbs what other threads read of the reader.
struct MWaveFile::Header
{
    uint32_t riffSize = 0;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t bytesPerSample = 0;
    uint64_t blockAlign = 0;
    int64_t dataOffset = 0;
    int64_t length = 0;
    bool samplerChunk = false;
    bool loopFlag = false;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    uint8_t rootNote = 0;
};

namespace
{
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
         | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t s32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }
int32_t s24(const uint8_t* p)
{
    int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    return (v & 0x800000) != 0 ? v - 0x1000000 : v;
}
bool isId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The conversion buffer of the calling thread: the loading thread and the
// streaming thread read different files at the same time, so a buffer is never
// shared between threads. Allocated on a thread's first conversion.
uint8_t* scratchBuffer()
{
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer)
        buffer.reset(new uint8_t[static_cast<size_t>(MWaveFile::scratchBytes)]());
    return buffer.get();
}
} // namespace

MWaveFile::~MWaveFile()
{
    close();
}

bool MWaveFile::parse(Header& h)
{
    const int64_t fileSize = file.size();
    uint8_t head[12];
    if (fileSize < 12 || !file.seek(0) || file.read(head, sizeof head) != sizeof head)
        return false;
    if (!isId(head, "RIFF") || !isId(head + 8, "WAVE"))
        return false;
    h.riffSize = u32(head + 4);

    bool haveFormat = false;
    bool haveData = false;
    uint64_t dataSize = 0;
    int64_t chunk = 12;
    // Every step moves at least 8 bytes forward and stops at the real end of
    // the file, so the walk ends whatever the sizes say.
    while (h.riffSize > 4 && chunk <= fileSize - 8)
    {
        uint8_t chunkHead[8];
        if (!file.seek(chunk) || file.read(chunkHead, sizeof chunkHead) != sizeof chunkHead)
            break;
        const int32_t size = s32(chunkHead + 4);
        const int64_t payload = chunk + 8;
        int64_t payloadBytes = 0;

        if (isId(chunkHead, "data"))
        {
            if (!haveFormat)
                return false; // the format must be known before the data
            // Writers that could not seek back leave the size open; the data
            // then runs to the end of the file.
            dataSize = static_cast<uint32_t>(size);
            h.dataOffset = payload;
            haveData = true;
            payloadBytes = static_cast<int64_t>(dataSize);
        }
        else
        {
            if (size < 0 || size > fileSize - payload)
                break;
            payloadBytes = size;
            if (isId(chunkHead, "fmt "))
            {
                if (haveData || size < 16)
                    return false;
                uint8_t fmt[16];
                if (file.read(fmt, sizeof fmt) != sizeof fmt)
                    return false;
                const uint16_t tag = u16(fmt);
                const uint16_t numChannels = u16(fmt + 2);
                const int32_t rate = s32(fmt + 4);
                uint32_t align = u16(fmt + 12);
                const uint16_t bits = u16(fmt + 14);
                if (tag != 1 || numChannels < 1 || numChannels > 2)
                    return false;
                if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                    return false;
                if (rate <= 0)
                    return false;
                if (align == 0)
                    align = numChannels * bits / 8u;
                if (align != numChannels * (bits / 8u))
                    return false;
                h.channels = numChannels;
                h.sampleRate = rate;
                h.blockAlign = align;
                h.bytesPerSample = bits / 8;
                haveFormat = true;
            }
            else if (isId(chunkHead, "smpl"))
            {
                // Fields are taken only where they lie inside the chunk.
                uint8_t smpl[60] = {};
                const size_t wanted = static_cast<size_t>(std::min<int64_t>(size, sizeof smpl));
                if (file.read(smpl, wanted) != wanted)
                    break;
                h.samplerChunk = true;
                h.loopFlag = false;
                h.loopStart = 0;
                h.loopEnd = 0;
                if (size >= 16)
                    h.rootNote = smpl[12];
                const int32_t loops = size >= 32 ? s32(smpl + 28) : 0;
                if (loops > 0 && size >= 36 + 24)
                {
                    h.loopFlag = true;
                    h.loopStart = s32(smpl + 36 + 8);
                    h.loopEnd = s32(smpl + 36 + 12);
                }
            }
            // "cue ", "inst" and every other chunk are stepped over.
        }

        const int64_t end = payload + payloadBytes + (payloadBytes & 1);
        if (end - 8 >= static_cast<int64_t>(h.riffSize))
            break;
        chunk = end;
    }

    if (!haveFormat || !haveData)
        return false;
    const uint64_t inFile = static_cast<uint64_t>(std::max<int64_t>(0, fileSize - h.dataOffset));
    h.length = static_cast<int64_t>(std::min(dataSize, inFile) / h.blockAlign);
    return h.length > 0;
}

bool MWaveFile::open(const std::string& filePath, BinaryFile*, int64_t)
{
    close();
    // The first successful open fixes the path with the rest of the metadata.
    if (!parsedOnce)
        path = filePath;
    if (!file.open(filePath))
        return false;

    Header h;
    if (!parse(h))
    {
        file.close();
        return false;
    }
    if (parsedOnce)
    {
        // A reopen must find the file as it was: other threads go on using
        // the format, length and loop points of the first open.
        if (h.sampleRate != sampleRate || h.channels != channels || h.bytesPerSample != bytesPerSample
            || h.blockAlign != blockAlign || h.dataOffset != dataOffset || h.length != length)
        {
            file.close();
            return false;
        }
    }
    else
    {
        riffSize = h.riffSize;
        sampleRate = h.sampleRate;
        channels = h.channels;
        bytesPerSample = h.bytesPerSample;
        blockAlign = h.blockAlign;
        dataOffset = h.dataOffset;
        length = h.length;
        samplerChunk = h.samplerChunk;
        loopFlag = h.loopFlag;
        loopStart = h.loopStart;
        loopEnd = h.loopEnd;
        rootNote = h.rootNote;
        parsedOnce = true;
    }

    position = 0;
    if (!file.seek(dataOffset))
    {
        file.close();
        return false;
    }
    if (!file.stamp(parsedStamp))
        parsedStamp = BinaryFile::Stamp {};
    parses.fetch_add(1, std::memory_order_relaxed);
    openFlag.store(true, std::memory_order_release);
    return true;
}

bool MWaveFile::reopen()
{
    if (isOpen())
        return true;
    if (path.empty())
        return false;
    // The file as the last parse found it (same file, size and modification):
    // its data offset and shape still hold, and the chunks are not walked
    // again. Any change, and the header is parsed and checked as at first.
    BinaryFile::Stamp now;
    if (parsedOnce && parsedStamp.size >= 0 && file.open(path, &now))
    {
        if (now == parsedStamp && file.seek(dataOffset))
        {
            position = 0;
            openFlag.store(true, std::memory_order_release);
            return true;
        }
        file.close();
    }
    return open(path, nullptr, 0);
}

void MWaveFile::close()
{
    openFlag.store(false, std::memory_order_release);
    file.close();
}

void MWaveFile::seek(int64_t frame)
{
    if (!isOpen())
        return;
    position = frame;
    // A position outside the data is kept; reads there deliver nothing.
    if (frame >= 0 && frame <= length)
        file.seek(dataOffset + frame * static_cast<int64_t>(blockAlign));
}

template <typename T, typename Convert>
int64_t MWaveFile::readConverted(T* destination, int64_t frames, Convert convert)
{
    if (!isOpen() || destination == nullptr || frames <= 0 || position < 0 || position >= length)
        return 0;
    // Reads never run past the data chunk.
    frames = std::min(frames, length - position);

    const int64_t align = static_cast<int64_t>(blockAlign);
    const int64_t pieceFrames = scratchBytes / align;
    uint8_t* scratch = scratchBuffer();
    int64_t done = 0;
    while (done < frames)
    {
        const int64_t wanted = std::min(pieceFrames, frames - done);
        const size_t bytes = file.read(scratch, static_cast<size_t>(wanted * align));
        const int64_t got = static_cast<int64_t>(bytes) / align;
        convert(scratch, destination + done * channels, got * channels);
        done += got;
        position += got;
        if (got < wanted)
        {
            // The file ended early (it changed since it was opened): keep the
            // file position on a frame boundary.
            file.seek(dataOffset + position * align);
            break;
        }
    }
    return done;
}

int64_t MWaveFile::readShort(int16_t* destination, int64_t frames)
{
    switch (bytesPerSample)
    {
    case 1:
        return readConverted(destination, frames, [](const uint8_t* in, int16_t* out, int64_t n) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<int16_t>((in[i] - 128) * 256);
        });
    case 2:
    {
        // Stored as the engine stores it: read straight into the destination.
        if (!isOpen() || destination == nullptr || frames <= 0 || position < 0 || position >= length)
            return 0;
        frames = std::min(frames, length - position);
        const int64_t align = static_cast<int64_t>(blockAlign);
        const size_t bytes = file.read(destination, static_cast<size_t>(frames * align));
        const int64_t got = static_cast<int64_t>(bytes) / align;
        position += got;
        if (got < frames)
            file.seek(dataOffset + position * align);
        return got;
    }
    case 3:
        return readConverted(destination, frames, [](const uint8_t* in, int16_t* out, int64_t n) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<int16_t>(s24(in + 3 * i) / 256);
        });
    case 4:
        return readConverted(destination, frames, [](const uint8_t* in, int16_t* out, int64_t n) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<int16_t>(s32(in + 4 * i) / 65536);
        });
    default:
        return 0;
    }
}

int64_t MWaveFile::readFloat(float* destination, int64_t frames)
{
    switch (bytesPerSample)
    {
    case 1:
        return readConverted(destination, frames, [](const uint8_t* in, float* out, int64_t n) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(in[i] - 128) / 128.0f;
        });
    case 2:
        return readConverted(destination, frames, [](const uint8_t* in, float* out, int64_t n) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(static_cast<int16_t>(u16(in + 2 * i))) / 32768.0f;
        });
    case 3:
        return readConverted(destination, frames, [](const uint8_t* in, float* out, int64_t n) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(s24(in + 3 * i)) / 8388608.0f;
        });
    case 4:
        return readConverted(destination, frames, [](const uint8_t* in, float* out, int64_t n) {
            constexpr float scale = 1.0f / 2147483648.0f;
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(s32(in + 4 * i)) * scale;
        });
    default:
        return 0;
    }
}

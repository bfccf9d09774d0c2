/*
 * Builds RIFF/WAVE images from an ordered chunk list: the static builders make payloads, add and
 * insert place chunks, bytes() lays them out after the RIFF header and patches its size, and write
 * saves the result. Any field can be given a value that does not match the data, to make broken
 * files on purpose.
 */
#include "WaveWriter.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Little-endian: the low byte goes first, so 0x1234 is written as 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putId(std::vector<uint8_t>& out, const std::string& id)
{
    for (size_t i = 0; i < 4; ++i)
        out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}
} // namespace

WaveWriter WaveWriter::pcm(int bitsPerSample, int channels, const std::vector<int32_t>& samples, uint32_t sampleRate)
{
    WaveWriter w;
    Format f;
    f.channels = static_cast<uint16_t>(channels);
    f.sampleRate = sampleRate;
    f.bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    w.add("fmt ", fmtPayload(f));
    w.add("data", samplePayload(bitsPerSample, samples));
    return w;
}

std::vector<uint8_t> WaveWriter::fmtPayload(const Format& f)
{
    std::vector<uint8_t> out;
    put16(out, f.tag);
    put16(out, f.channels);
    put32(out, f.sampleRate);
    // With blockAlign -1 the alignment is derived: 2 channels of 16 bits give 2 x 2 = 4, and the
    // byte rate becomes 44100 x 4 = 176400.
    const uint32_t align = f.blockAlign >= 0 ? static_cast<uint32_t>(f.blockAlign)
                                             : f.channels * (f.bitsPerSample / 8u);
    put32(out, f.sampleRate * align);
    put16(out, align);
    put16(out, f.bitsPerSample);
    // Pads with zeros past 16 bytes, or cuts the fields short when payloadSize is below 16.
    out.resize(f.payloadSize, 0);
    return out;
}

std::vector<uint8_t> WaveWriter::samplePayload(int bitsPerSample, const std::vector<int32_t>& samples)
{
    std::vector<uint8_t> out;
    const int bytes = bitsPerSample / 8;
    out.reserve(samples.size() * static_cast<size_t>(bytes));
    for (int32_t s : samples)
    {
        // As unsigned, the shifts take the low bytes of the two's complement value: -1 at 16 bits
        // becomes FF FF, and 200 at 8 bits becomes C8.
        const auto v = static_cast<uint32_t>(s);
        for (int b = 0; b < bytes; ++b)
            out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    return out;
}

std::vector<uint8_t> WaveWriter::smplPayload(uint32_t unityNote, const std::vector<Loop>& loops, int32_t declaredLoops)
{
    std::vector<uint8_t> out;
    put32(out, 0);          // manufacturer
    put32(out, 0);          // product
    put32(out, 22675);      // sample period in ns
    put32(out, unityNote);
    put32(out, 0);          // pitch fraction
    put32(out, 0);          // SMPTE format
    put32(out, 0);          // SMPTE offset
    // Only -1 means the real loop count; any other negative is written as its bit pattern, so -2
    // becomes 0xFFFFFFFE.
    put32(out, declaredLoops >= 0 || declaredLoops < -1 ? static_cast<uint32_t>(declaredLoops)
                                                        : static_cast<uint32_t>(loops.size()));
    put32(out, 0);          // sampler data size
    // Loop records get ids counting up from 0, in the order given.
    uint32_t id = 0;
    for (const Loop& loop : loops)
    {
        put32(out, id++);
        put32(out, 0);      // forward loop
        put32(out, static_cast<uint32_t>(loop.start));
        put32(out, static_cast<uint32_t>(loop.end));
        put32(out, 0);      // fraction
        put32(out, 0);      // play count: endless
    }
    return out;
}

std::vector<uint8_t> WaveWriter::cuePayload()
{
    std::vector<uint8_t> out;
    put32(out, 1);          // one cue point
    put32(out, 1);          // id
    put32(out, 0);          // position
    putId(out, "data");
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    return out;
}

std::vector<uint8_t> WaveWriter::instPayload()
{
    // Unshifted note, fine tune, gain, low/high note, low/high velocity.
    return { 60, 0, 0, 0, 127, 1, 127 };
}

WaveWriter& WaveWriter::add(Chunk chunk)
{
    chunks.push_back(std::move(chunk));
    return *this;
}

WaveWriter& WaveWriter::insertAll(size_t index, std::vector<Chunk> many)
{
    // The index is clamped to the end, so any index past the last chunk appends.
    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(std::min(index, chunks.size())),
                  std::make_move_iterator(many.begin()), std::make_move_iterator(many.end()));
    return *this;
}

WaveWriter& WaveWriter::insert(size_t index, Chunk chunk)
{
    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(std::min(index, chunks.size())), std::move(chunk));
    return *this;
}

WaveWriter::Chunk* WaveWriter::find(const std::string& id)
{
    for (Chunk& c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::vector<uint8_t> WaveWriter::bytes() const
{
    std::vector<uint8_t> out;
    putId(out, riffId);
    // A placeholder for the RIFF size, patched once every chunk has been laid out.
    put32(out, 0);
    putId(out, waveId);
    for (const Chunk& c : chunks)
    {
        putId(out, c.id);
        // The same rule as the loop count: -1 means the payload's size, any other negative is
        // written as its bit pattern.
        put32(out, static_cast<uint32_t>(c.declaredSize >= 0 || c.declaredSize < -1 ? c.declaredSize
                                                                                    : static_cast<int64_t>(c.payload.size())));
        out.insert(out.end(), c.payload.begin(), c.payload.end());
        // The pad byte is not part of the declared size but does count toward the true RIFF size.
        if (c.pad && (c.payload.size() & 1) != 0)
            out.push_back(0);
    }
    // The true size leaves out the 8 bytes of the "RIFF" id and the size field itself.
    const uint32_t size = riffSize >= 0 ? static_cast<uint32_t>(riffSize) : static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &size, 4);
    return out;
}

bool WaveWriter::writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // An empty image skips fwrite; a failing fclose also counts as failure, since buffered bytes
    // may not have been written.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool WaveWriter::write(const std::string& path) const
{
    return writeBytes(path, bytes());
}

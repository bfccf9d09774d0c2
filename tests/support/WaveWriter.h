#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes RIFF/WAVE fixture files: integer PCM of 8, 16, 24 or 32 bits, any
// channel count, with optional "smpl", "cue ", "inst" and arbitrary chunks of
// odd or even size, and deliberately broken headers (any chunk's declared size,
// the RIFF size, the format fields and the chunk order can be set at will).
//
// A file is the list of chunks in order. Each chunk is written as its id, its
// declared size (the payload's size unless overridden) and its payload, plus a
// pad byte after an odd payload unless told otherwise.
class WaveWriter
{
public:
    struct Chunk
    {
        std::string id;                 // four characters
        std::vector<uint8_t> payload;
        int64_t declaredSize = -1;      // written as a 32-bit field; -1: payload size
        bool pad = true;                // pad byte after an odd payload
    };

    // Format fields of a "fmt " chunk. blockAlign -1 means channels x bytes
    // per sample; payloadSize is at least 16 (extra bytes are zero), or less
    // to write a short chunk.
    struct Format
    {
        uint16_t tag = 1;
        uint16_t channels = 2;
        uint32_t sampleRate = 44100;
        uint16_t bitsPerSample = 16;
        int32_t blockAlign = -1;
        size_t payloadSize = 16;
    };

    struct Loop
    {
        int32_t start = 0;
        int32_t end = 0;
    };

    // A plain file: "fmt " then "data" holding the samples.
    static WaveWriter pcm(int bitsPerSample, int channels, const std::vector<int32_t>& samples,
                          uint32_t sampleRate = 44100);

    // Payload builders.
    static std::vector<uint8_t> fmtPayload(const Format& format);
    // Little-endian samples at the given width; 8-bit values are stored as
    // given (0..255, unsigned), wider ones as signed values truncated to width.
    static std::vector<uint8_t> samplePayload(int bitsPerSample, const std::vector<int32_t>& samples);
    // A sampler chunk: unity note, the loop count field (declaredLoops, or
    // the number of loops when -1) and one 24-byte record per loop.
    static std::vector<uint8_t> smplPayload(uint32_t unityNote, const std::vector<Loop>& loops,
                                            int32_t declaredLoops = -1);
    static std::vector<uint8_t> cuePayload();
    static std::vector<uint8_t> instPayload();

    WaveWriter& add(Chunk chunk);
    WaveWriter& add(const std::string& id, std::vector<uint8_t> payload) { return add(Chunk { id, std::move(payload) }); }
    // Inserts before the chunk at index.
    WaveWriter& insert(size_t index, Chunk chunk);
    // Many chunks at once, in their order, before the chunk at index.
    WaveWriter& insertAll(size_t index, std::vector<Chunk> many);
    // The first chunk with that id, or null.
    Chunk* find(const std::string& id);

    // The RIFF size field; -1 means the true size (file size - 8).
    int64_t riffSize = -1;
    std::string riffId = "RIFF";
    std::string waveId = "WAVE";
    std::vector<Chunk> chunks;

    std::vector<uint8_t> bytes() const;
    // Writes the file; false when it cannot be written.
    bool write(const std::string& path) const;
    static bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
};

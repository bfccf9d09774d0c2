#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BinaryFile;

// Builds container files holding embedded sample blocks (a 24-byte header,
// then interleaved int16 or float frames) for block, zone and voice tests, and
// keeps them open as the engine keeps an instrument file open.
class EmbeddedBlockFixture
{
public:
    // Sample value of frame, channel.
    using ValueFunction = std::function<double(int64_t frame, int channel)>;

    // A value that names its frame: the frame index on the left channel and
    // minus the index on the right (exact in float and, below 32768, in int16).
    static double frameIndexValue(int64_t frame, int channel) { return channel == 0 ? double(frame) : -double(frame); }

    // Header bytes with the given fields (any values, valid or not).
    static std::vector<uint8_t> header(int32_t format, int32_t sampleRate, int32_t channels, int64_t frames);
    // Header and frames. Format 2 stores each value truncated to int16, format
    // 4 as float.
    static std::vector<uint8_t> block(int32_t format, int32_t sampleRate, int32_t channels, int64_t frames,
                                      const ValueFunction& value = frameIndexValue);

    EmbeddedBlockFixture();
    ~EmbeddedBlockFixture();

    // Appends bytes to the container and returns their offset. Call before open().
    int64_t append(const std::vector<uint8_t>& bytes);
    // Writes the container to a temporary file and opens it for reading.
    BinaryFile* open();
    BinaryFile* file() const { return container.get(); }
    const std::vector<uint8_t>& bytes() const { return content; }

private:
    struct Folder;
    std::unique_ptr<Folder> folder;
    std::vector<uint8_t> content;
    std::unique_ptr<BinaryFile> container;
};

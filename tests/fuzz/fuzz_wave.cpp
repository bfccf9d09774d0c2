// Feeds arbitrary bytes to the WAVE reader as a file on disk: open, read all
// of it in both storage formats, seek about, close, reopen and write it as an
// embedded block. Any crash, hang or sanitizer report is a fault.
#include "files/MWaveFile.h"
#include "TempFolder.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Where each input is written; removed with its folder at exit.
const std::string& scratchPath()
{
    static const TempFolder folder;
    static const std::string path = folder.file("input");
    return path;
}

void drain(MWaveFile& wave)
{
    const int64_t length = wave.getLength();
    std::vector<int16_t> shorts(4096 * 2);
    std::vector<float> floats(4096 * 2);
    wave.seek(0);
    int64_t total = 0;
    for (int64_t got; (got = wave.readShort(shorts.data(), 4096)) > 0;)
        total += got;
    if (total != length)
        std::abort();
    wave.seek(0);
    total = 0;
    for (int64_t got; (got = wave.readFloat(floats.data(), 4096)) > 0;)
        total += got;
    if (total != length)
        std::abort();
    for (int64_t frame : { int64_t(-1), length / 2, length - 1, length, length + 1, INT64_MAX })
    {
        wave.seek(frame);
        const int64_t got = wave.readFloat(floats.data(), 3);
        if (got < 0 || got > 3)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    MWaveFile wave;
    if (!wave.open(path, nullptr, 0))
    {
        if (wave.isOpen())
            std::abort();
        return 0;
    }
    const int channels = wave.getNumChannels();
    if (wave.getLength() <= 0 || (channels != 1 && channels != 2)
        || wave.getDataOffset() + wave.getLength() * channels * wave.getBytesPerSample() > static_cast<int64_t>(size))
        std::abort();
    drain(wave);
    wave.close();
    if (wave.reopen())
        drain(wave);
    wave.getFileName();

    static std::FILE* sink = std::fopen("/dev/null", "wb");
    if (sink != nullptr && wave.getLength() < 100000)
        wave.writeEmbedded(sink, 4);
    return 0;
}

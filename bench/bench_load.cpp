// Load time of an instrument with 1,000 zones, each with its own one-second
// mono 16-bit sample, with disk streaming on (8,192-frame preloads) and off
// (whole samples in memory), with the samples embedded and as WAVE files
// beside the instrument. Next to each, the time to read the same bytes with
// plain fread (the lower bound), and the ratio. Files are read once before
// timing, so both sides read from the page cache.
#include "BenchClock.h"
#include "InstrumentWriter.h"
#include "model/MGroup.h"
#include "model/MZone.h"
#include "MInstrument.h"
#include "PathNames.h"
#include "TempFolder.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr int zoneCount = 1000;
constexpr int sampleFrames = 44100;
constexpr int repeats = 3;

InstrumentWriter::Instrument makeInstrument(bool streaming)
{
    InstrumentWriter::Instrument in;
    in.name = "Bench";
    in.settings.storedDiskStreaming = streaming ? 1 : 0;
    in.settings.storedStreamBufferFrames = 8192;
    in.settings.storedPolyphony = 32;
    InstrumentWriter::Group group;
    group.name = "All";
    group.settings.active = 1;
    for (int i = 0; i < zoneCount; ++i)
    {
        InstrumentWriter::Sample sample;
        sample.data.resize(sampleFrames);
        for (int f = 0; f < sampleFrames; ++f)
            sample.data[static_cast<size_t>(f)] = 0.5f * static_cast<float>(std::sin(0.01 * f * (1 + i % 50)));
        const std::string name = "samples\\s" + std::to_string(i) + ".wav";
        const int32_t key = i % 128;
        const int32_t band = (i / 128) * 16;
        group.zones.push_back({name, InstrumentWriter::zoneSettings(key, key, key, band, band + 15, sampleFrames)});
        in.samples[name] = std::move(sample);
    }
    in.groups.push_back(group);
    return in;
}

// Reads every file whole with fread; returns the bytes read.
size_t readAll(const std::vector<std::string>& files)
{
    static std::vector<char> buffer(1 << 20);
    size_t total = 0;
    for (const auto& f : files)
    {
        std::FILE* file = std::fopen(f.c_str(), "rb");
        if (file == nullptr)
            continue;
        for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
            total += got;
        std::fclose(file);
    }
    return total;
}

// False, with a message, when the instrument cannot be written or a load
// fails or leaves a zone without its sample: its time would measure nothing.
bool run(const TempFolder& temp, bool embedded, bool streaming)
{
    const std::string folder = temp.path() + (embedded ? "/embedded" : "/plain") + (streaming ? "-streaming" : "-memory");
    const std::string path = folder + "/bench.vrx";
    const auto instrument = makeInstrument(streaming);
    if (!InstrumentWriter::write(path, instrument, embedded))
    {
        std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
        return false;
    }
    std::vector<std::string> files = {path};
    if (!embedded)
        for (const auto& sample : instrument.samples)
            files.push_back(PathNames::resolve(folder, sample.first));

    const size_t bytes = readAll(files);
    double freadTime = 1e9;
    for (int r = 0; r < repeats; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        readAll(files);
        freadTime = std::min(freadTime, BenchClock::secondsSince(start));
    }

    MInstrument engine;
    double loadTime = 1e9;
    int zonesLoaded = 0;
    for (int r = 0; r < repeats; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = engine.load(path);
        loadTime = std::min(loadTime, BenchClock::secondsSince(start));
        zonesLoaded = ok && engine.getNumGroups() > 0 ? engine.getGroup(0)->getNumZones() : 0;
        if (zonesLoaded != zoneCount)
        {
            std::fprintf(stderr, "error: %s: no figure: the load %s (%d of %d zones)\n", path.c_str(),
                         ok ? "lost zones" : "failed", zonesLoaded, zoneCount);
            return false;
        }
    }
    int64_t framesHeld = 0;
    for (int z = 0; z < zonesLoaded; ++z)
    {
        const MZone* zone = engine.getGroup(0)->getZone(z);
        if (!zone->isLoaded() || zone->getFramesHeld() <= 0)
        {
            std::fprintf(stderr, "error: %s: no figure: zone %d holds no sample data\n", path.c_str(), z);
            return false;
        }
        framesHeld += zone->getFramesHeld();
    }
    std::printf("%-9s streaming %-3s  %4d zones  %6.1f MB read  %6.1f MB held  load %8.2f ms  fread %7.2f ms  ratio %6.2f\n",
                embedded ? "embedded" : "wave", streaming ? "on" : "off", zonesLoaded,
                static_cast<double>(bytes) / 1e6,
                static_cast<double>(framesHeld) * 2 / 1e6, loadTime * 1e3, freadTime * 1e3, loadTime / freadTime);
    return true;
}
} // namespace

int main()
{
    TempFolder temp;
    std::printf("Instrument load, %d zones of %d frames (mono 16-bit), best of %d\n", zoneCount, sampleFrames,
                repeats);
    for (bool embedded : {true, false})
        for (bool streaming : {true, false})
            if (!run(temp, embedded, streaming))
                return 1;
    return 0;
}

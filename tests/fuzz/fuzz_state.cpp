// Feeds arbitrary bytes to the plug-in's state restore as a host would hand
// them over: the chunk is split at its path, its state block is applied to an
// engine that holds the demo instrument (two groups, so blocks whose group
// count matches reach the group records), a short note is rendered with what
// was restored, and the state is written again. Any crash, hang, sanitizer
// report or broken invariant is a fault, and so is an output sample beyond
// what the restored (bounded) settings can produce, on an engine that plays
// the restore from rest (OutputBound).
//
// The state code needs nothing of the plug-in, so its source is built in.
#include "loading/PluginStateChunk.h"
#include "DemoInstrument.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "OutputBound.h"
#include "TempFolder.h"
#include "VRXDelegate.h"
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
class QuietDelegate : public VRXDelegate
{
public:
    bool loadProgress(float, const std::string&, const std::string&) override { return true; }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string&, char*) override {}
    void settingsChanged() override {}
};

const std::string& demoPath()
{
    static TempFolder folder;
    static const std::string path = [] {
        if (!DemoInstrument::writeBoth(folder.path()))
            std::abort();
        return folder.file(DemoInstrument::embeddedFileName());
    }();
    return path;
}

MInstrument* makeEngine()
{
    static QuietDelegate delegate;
    auto* engine = new MInstrument();
    engine->setDelegate(&delegate);
    if (!engine->load(demoPath()))
        std::abort();
    return engine;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MInstrument* engine = makeEngine();
    static const InstrumentSettings loaded = engine->getSettings();

    // Hosts hand over at most INT_MAX bytes.
    const int chunkSize = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    juce::String path;
    juce::MemoryBlock block;
    if (!PluginStateChunk::split(data, chunkSize, path, block))
    {
        check(path.isEmpty() && block.getSize() == 0);
        return 0;
    }

    const auto applied = PluginStateChunk::apply(block.getData(), block.getSize(), *engine);
    // What a restore never takes back stays as the instrument file gave it.
    const InstrumentSettings& now = engine->getSettings();
    check(std::memcmp(&now, &loaded, 32) == 0);
    check(now.colour == loaded.colour && now.clipOutput == loaded.clipOutput);
    check(std::memcmp(now.reserved192, loaded.reserved192, sizeof(now.reserved192)) == 0);
    check(PluginStateChunk::playingFloatsAreFinite(now));
    check(engine->getCurrentGroupIndex() >= -1 && engine->getCurrentGroupIndex() < engine->getNumGroups());
    if (applied == PluginStateChunk::Applied::everything)
        for (const MGroup* group : engine->getActiveGroups())
            check(group->settings.active == 1);

    // Play a little with what was restored.
    std::vector<float> channels(4 * 64, 0.0f);
    float* outputs[4] = { &channels[0], &channels[64], &channels[128], &channels[192] };
    auto play = [&](MInstrument& player) {
        player.queueMidiEvent(0x90, 0, 60, 127, 0);
        player.queueMidiEvent(0x80, 0, 60, 0, 32);
        player.render(outputs, 4, 64);
    };
    play(*engine);
    // Whatever was restored plays only finite numbers.
    for (float v : channels)
        check(std::isfinite(v));
    engine->releaseAllVoices(false, true);

    // The long-lived engine's filter, effects and fading voices carry what
    // earlier inputs left: the level is checked on an engine of its own that
    // takes the same restore from rest.
    {
        MInstrument fresh;
        fresh.setNonRealtime(true);
        check(fresh.load(demoPath()));
        PluginStateChunk::apply(block.getData(), block.getSize(), fresh);
        const OutputBound::Levels levels = OutputBound::of(fresh, 64);
        play(fresh);
        check(OutputBound::holds(levels, outputs, 4, 64));
    }

    // Written again, the chunk has its exact size.
    juce::MemoryBlock written;
    PluginStateChunk::write(written, path, *engine);
    const size_t pathBytes = std::strlen(static_cast<const char*>(written.getData()));
    check(pathBytes <= static_cast<size_t>(PluginStateChunk::maxPathBytes));
    check(static_cast<int64_t>(written.getSize())
          == static_cast<int64_t>(pathBytes) + 1 + PluginStateChunk::blockSizeFor(engine->getNumGroups()));
    return 0;
}

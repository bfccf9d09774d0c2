// Feeds arbitrary bytes to the instrument reader as a file on disk: the
// header reader, then a whole load into one engine that lives across inputs
// (so every load also replaces what an earlier input left, or, when it fails,
// gives it back). Any crash, hang or
// sanitizer report is a fault, and so is any output sample that is not a
// finite number or, on an engine that starts from rest, lies beyond what the
// loaded instrument's bounded settings can produce (OutputBound).
//
// To keep each input quick, the stored voice pool and stream block size are
// kept small (their clamping is the engine's and is tested there): the input
// is patched before it is written when its settings record is present.
#include "records/InstrumentSettings.h"
#include "MInstrument.h"
#include "OutputBound.h"
#include "TempFolder.h"
#include "VRXDelegate.h"
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Answers every question with a path that does not exist, and lets the
// missing-sample and progress paths run.
class FuzzDelegate : public VRXDelegate
{
public:
    bool loadProgress(float, const std::string&, const std::string&) override { return true; }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string&, char* result) override
    {
        std::strcpy(result, "/nonexistent/replacement.wav");
    }
    void settingsChanged() override {}
};

// Where the settings record starts: after magic, version, flag and two
// strings read as the reader reads them (up to a NUL or 1025 bytes).
size_t settingsOffset(const std::vector<uint8_t>& bytes)
{
    size_t at = 9;
    for (int s = 0; s < 2; ++s)
    {
        size_t taken = 0;
        while (at < bytes.size() && taken < 1025)
        {
            ++taken;
            if (bytes[at++] == 0)
                break;
        }
    }
    return at;
}

void keepSmall(std::vector<uint8_t>& bytes)
{
    const size_t at = settingsOffset(bytes);
    if (at + sizeof(InstrumentSettings) > bytes.size())
        return;
    InstrumentSettings s;
    std::memcpy(&s, &bytes[at], sizeof(s));
    if (s.storedPolyphony > 4)
        s.storedPolyphony = 4;
    if (s.storedStreamBufferFrames > 4096)
        s.storedStreamBufferFrames = 4096;
    std::memcpy(&bytes[at], &s, sizeof(s));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MInstrument* engine = [] {
        auto* e = new MInstrument();
        static FuzzDelegate delegate;
        e->setDelegate(&delegate);
        std::atexit([] { delete engine; });
        return e;
    }();

    std::vector<uint8_t> bytes(data, data + size);
    keepSmall(bytes);
    {
        std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::string text;
    MInstrument::readHeader(scratchPath(), text, false);
    MInstrument::readHeader(scratchPath(), text, true);
    engine->load(scratchPath());
    if (engine->getNumVoices() > MInstrument::maxPolyphony)
        std::abort();

    // Whatever was loaded plays only finite numbers, on every pair, during a
    // few notes and after them.
    // Long enough for a level that grows frame by frame (the master gain's
    // glide) to pass any bound.
    constexpr int frames = 256;
    constexpr int blocks = 16;
    std::vector<float> channels(4 * frames, 0.0f);
    float* outputs[4] = { &channels[0], &channels[frames], &channels[2 * frames], &channels[3 * frames] };
    auto play = [&](MInstrument& player, const OutputBound::Levels* levels) {
        for (uint8_t note : { 36, 60, 84 })
            player.queueMidiEvent(0x90, 0, note, 127, 0);
        player.queueMidiEvent(0x80, 0, 60, 0, frames / 2);
        for (int block = 0; block < blocks; ++block)
        {
            player.render(outputs, 4, frames);
            for (float v : channels)
                if (!std::isfinite(v))
                    std::abort();
            if (levels != nullptr && !OutputBound::holds(*levels, outputs, 4, frames))
                std::abort();
        }
        player.releaseAllVoices(false, true);
    };
    play(*engine, nullptr);

    // The long-lived engine's filter and effects carry what earlier inputs
    // left: the level is checked on an engine of its own, from rest, rendering
    // as an offline host does (its streaming voices serve their own refills,
    // so every frame plays what it should).
    MInstrument fresh;
    static FuzzDelegate freshDelegate;
    fresh.setDelegate(&freshDelegate);
    fresh.setNonRealtime(true);
    fresh.load(scratchPath());
    const OutputBound::Levels levels = OutputBound::of(fresh, int64_t {blocks} * frames);
    play(fresh, &levels);
    return 0;
}

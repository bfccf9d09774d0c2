/*
 * Sets up and times the render benchmarks. makeEngine configures an MInstrument and gives it one
 * looped zone on a WAVE file. holdNotes then queues a note-on for each voice. renderBlocks renders
 * an untimed first block that starts those notes, then times the rest. stereoTone makes the
 * interleaved values the benchmarks' test sample is built from.
 */
#include "HeldNotesBench.h"
#include "BenchClock.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "RenderPeak.h"
#include <cmath>

int HeldNotesBench::noteOf(int voice)
{
    // Voices cycle through the 24 notes 48 to 71: voice 0 plays 48, voice 23 plays 71, and voice
    // 24 wraps back to 48, so with more than 24 voices notes are shared.
    return 48 + voice % 24;
}

std::vector<double> HeldNotesBench::stereoTone(int frames, bool noise)
{
    std::vector<double> tone(static_cast<size_t>(frames) * 2);
    // A fixed seed makes every call give the same noise, so separate runs render the same input.
    uint32_t state = 12345;
    for (int i = 0; i < frames; ++i)
    {
        double value = std::sin(i * 0.031) * 12000.0;
        if (noise)
        {
            // Linear congruential step. The top 12 bits (0 to 4095) minus 2048 give noise in -2048
            // to 2047 on top of the sine of amplitude 12000.
            state = state * 1664525u + 1013904223u;
            value = value + static_cast<double>(static_cast<int32_t>(state >> 20) - 2048);
        }
        tone[2 * static_cast<size_t>(i)] = value;
        // The right channel is the left one inverted and halved, e.g. left 6000 gives right -3000.
        tone[2 * static_cast<size_t>(i) + 1] = -value * 0.5;
    }
    return tone;
}

std::unique_ptr<MInstrument> HeldNotesBench::holdNotes(const std::string& wavePath, int frames, int voices, bool effects,
                                                       int interpolation)
{
    Playing playing;
    playing.interpolation = interpolation;
    playing.effects = effects;
    auto engine = makeEngine(wavePath, frames, voices, playing);
    if (engine == nullptr)
        return nullptr;
    // Note-ons (status 0x90, channel 0, velocity 100, offset 0) only enter the event queue here;
    // nothing sounds until the engine renders.
    for (int v = 0; v < voices; ++v)
        engine->queueMidiEvent(0x90, 0, static_cast<uint8_t>(noteOf(v)), 100, 0);
    return engine;
}

std::unique_ptr<MInstrument> HeldNotesBench::makeEngine(const std::string& wavePath, int frames, int voices,
                                                        const Playing& playing)
{
    auto engine = std::make_unique<MInstrument>();
    InstrumentSettings& s = engine->getSettings();
    // The live and stored copies get the same value, so the two never disagree.
    s.diskStreaming = s.storedDiskStreaming = playing.streaming ? 1 : 0;
    s.streamBufferFrames = s.storedStreamBufferFrames = playing.streamFrames;
    s.polyphony = s.storedPolyphony = voices;
    s.interpolation = playing.interpolation;
    s.velocityLowDb = 0;
    const int effects = playing.effects ? 1 : 0;
    s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = effects;
    engine->setNonRealtime(playing.offline);
    engine->setSampleRate(renderRate);
    engine->updateSettings();

    MZone::MemoryPlan plan;
    plan.streaming = playing.streaming;
    plan.store16Bit = true;
    plan.blockFrames = playing.streamFrames;
    // The zone is owned through this raw pointer until addZone takes it. A zone that fails to load
    // is deleted here, and no engine is returned.
    auto* zone = new MZone(engine.get(), plan, wavePath, nullptr, 0);
    if (!zone->isLoaded())
    {
        delete zone;
        return nullptr;
    }
    ZoneSettings& z = zone->getSettings();
    z.rootNote = 48;
    z.keyLow = 0;
    z.keyHigh = 127;
    z.velocityLow = 0;
    z.velocityHigh = 127;
    // Play mode 2 with the loop over frames 0 to frames-1 repeats the whole sample, so held notes
    // keep sounding for any number of blocks.
    z.playMode = 2;
    z.loopStart = 0;
    z.loopEnd = frames - 1;
    z.end = frames - 1;
    z.release = 100.0f;
    z.gain = -30.0f;
    zone->finishLoad();
    engine->getGroup(0)->addZone(zone);
    // The pool fits the zone now there is one.
    engine->createVoices();
    return engine;
}

HeldNotesBench::Timed HeldNotesBench::renderBlocks(MInstrument& engine, int blocks, bool reference)
{
    std::vector<float> left(blockFrames), right(blockFrames);
    float* outputs[2] = { left.data(), right.data() };
    Timed timed;
    // This untimed render starts the queued notes, and its peak shows whether they sounded at all.
    engine.render(outputs, 2, blockFrames);
    timed.firstPeak = RenderPeak::of(outputs, 2, blockFrames);

    const double start = BenchClock::cpuSeconds();
    for (int b = 0; b < blocks; ++b)
        if (reference)
            engine.renderReference(outputs, 2, blockFrames);
        else
            engine.render(outputs, 2, blockFrames);
    timed.cpuSeconds = BenchClock::cpuSeconds() - start;
    // With zero blocks nothing else was rendered, so the last peak repeats the first.
    timed.lastPeak = blocks > 0 ? RenderPeak::of(outputs, 2, blockFrames) : timed.firstPeak;
    return timed;
}

#pragma once
#include "CZOL.h"
#include "DemoInstrument.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

// A processor test: the framework initialised on this thread, and a home and
// settings folder of the test's own, so no test sees another's settings file.
class ProcessorFixture : public ::testing::Test
{
protected:
    // The demo instruments in a folder of their own; returns the folder.
    juce::String writeDemo()
    {
        std::string folder;
        EXPECT_TRUE(home.writeDemo(folder));
        return juce::String::fromUTF8(folder.c_str());
    }

    // A processor that has loaded the first demo instrument.
    std::unique_ptr<CZOL> makeLoaded()
    {
        auto processor = std::make_unique<CZOL>();
        processor->scanInstruments(writeDemo());
        EXPECT_TRUE(processor->waitForLoads(10000));
        EXPECT_TRUE(processor->hasLoadSucceeded());
        EXPECT_FALSE(processor->getCurrentPath().isEmpty());
        return processor;
    }

    // The processor's parameter of the given id; null when it has none.
    static juce::RangedAudioParameter* parameterWithId(CZOL& processor, const juce::String& id)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                if (ranged->getParameterID() == id)
                    return ranged;
        return nullptr;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    TestHome home;
};

// Holds the engine's render lock on another thread and marks the engine
// loading, as a load does, until destroyed.
class RenderLockHeldElsewhere
{
public:
    explicit RenderLockHeldElsewhere(MInstrument& engine)
        : thread([this, &engine]
                 {
                     MInstrument::LoadMark loading(engine);
                     engine.getRenderLock().lock();
                     held = true;
                     while (!release)
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     engine.getRenderLock().unlock();
                 })
    {
        while (!held)
            std::this_thread::yield();
    }

    // Holds only the lock: what a writer that waits for the engine sees of a
    // load (the engine does not count as loading, so a render would wait).
    explicit RenderLockHeldElsewhere(PlatformMutex& lock)
        : thread([this, &lock]
                 {
                     lock.lock();
                     held = true;
                     while (!release)
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     lock.unlock();
                 })
    {
        while (!held)
            std::this_thread::yield();
    }

    ~RenderLockHeldElsewhere()
    {
        release = true;
        thread.join();
    }

private:
    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    std::thread thread;
};

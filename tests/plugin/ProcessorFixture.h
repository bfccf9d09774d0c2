#pragma once
#include "CZOL.h"
#include "DemoInstrument.h"
#include "TestHome.h"
#include "control/EngineControl.h"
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

// Holds the engine on another thread until destroyed: as a load does (the
// engine marked loading, the render kept out), or as a short holder does (an
// exclusive section: other threads' reads and a load wait meanwhile, though
// the engine does not count as loading).
class EngineHeldElsewhere
{
public:
    enum class As { load, shortHolder };

    explicit EngineHeldElsewhere(MInstrument& engine, As as = As::load)
        : thread([this, &engine, as]
                 {
                     std::unique_ptr<MInstrument::LoadMark> loading;
                     if (as == As::load)
                         loading = std::make_unique<MInstrument::LoadMark>(engine);
                     EngineControl::Exclusive section(engine.getControl(), as == As::load
                                                                               ? EngineControl::Exclusive::Kind::load
                                                                               : EngineControl::Exclusive::Kind::skipLoads);
                     held = true;
                     while (!release)
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 })
    {
        while (!held)
            std::this_thread::yield();
    }

    ~EngineHeldElsewhere()
    {
        release = true;
        thread.join();
    }

private:
    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    std::thread thread;
};

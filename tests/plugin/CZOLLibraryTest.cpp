#include "control/EngineControl.h"
#include "CZOL.h"
#include "InstrumentWriter.h"
#include "MessageLoop.h"
#include "loading/PluginStateChunk.h"
#include "library/PluginSettings.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
// A processor's world: configuration folder and an instrument library in a
// fresh temporary folder, the test's thread as the message thread.
class CZOLLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previousConfig = old, hadConfig = true;
        setenv("XDG_CONFIG_HOME", temp.file("config").c_str(), 1);
    }
    void TearDown() override
    {
        MessageLoop::drain();
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", previousConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    // An instrument with one group and a short embedded sample.
    juce::String writeInstrument(const std::string& relative, const std::string& name, int zones = 1)
    {
        InstrumentWriter::Instrument instrument;
        instrument.name = name;
        InstrumentWriter::Group group;
        group.name = "G";
        InstrumentWriter::Sample sample;
        sample.data.assign(256, 0.25f);
        instrument.samples["s.wav"] = sample;
        for (int z = 0; z < zones; ++z)
            group.zones.push_back({ "s.wav", InstrumentWriter::zoneSettings(60, 0, 127, 1, 127, 256) });
        instrument.groups.push_back(group);
        const std::string path = temp.file(relative);
        EXPECT_TRUE(InstrumentWriter::write(path, instrument, true));
        return juce::String::fromUTF8(path.c_str());
    }

    void storeFolderList(const juce::String& folders)
    {
        auto settings = PluginSettings::open();
        settings->setValue(PluginSettings::folderListKey("Tovrin DSP", "Tovrin Hestrivan"), folders);
        ASSERT_TRUE(settings->save());
    }

    bool waitForLoads(CZOL& processor)
    {
        return MessageLoop::runUntil([&] { return processor.waitForLoads(0); });
    }

    juce::String library() const { return juce::String(temp.path()) + "/lib"; }

    juce::ScopedJuceInitialiser_GUI juceInit;
    TempFolder temp;
    std::string previousConfig;
    bool hadConfig = false;
};
}

TEST_F(CZOLLibraryTest, StoredFolderGivesProgramsAndTheFirstLoads)
{
    const auto second = writeInstrument("lib/b/Second.vrx", "Second");
    const auto first = writeInstrument("lib/a/First.vrx", "First");
    storeFolderList(library());

    CZOL processor;
    EXPECT_EQ(processor.getInstrumentFolders(), library());
    ASSERT_EQ(processor.getNumPrograms(), 2);
    EXPECT_EQ(processor.getProgramName(0), "First");
    EXPECT_EQ(processor.getProgramName(1), "Second");
    EXPECT_EQ(processor.getProgramName(2), "");
    ASSERT_TRUE(waitForLoads(processor));
    EXPECT_TRUE(processor.hasLoadSucceeded());
    EXPECT_EQ(processor.getCurrentPath(), first);
    EXPECT_EQ(processor.getCurrentIndex(), 0);
    EXPECT_EQ(processor.engine.getName(), "First");

    processor.setCurrentProgram(1);
    ASSERT_TRUE(waitForLoads(processor));
    EXPECT_EQ(processor.getCurrentPath(), second);
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    EXPECT_EQ(processor.engine.getName(), "Second");

    // Out of range and the program already requested load nothing.
    processor.setCurrentProgram(2);
    processor.setCurrentProgram(-1);
    processor.setCurrentProgram(1);
    EXPECT_FALSE(processor.isLoading());
    EXPECT_EQ(processor.getLoader().getRequestedPath(), second);
}

// A host that makes an instance only to describe the plug-in (a scan) never
// has it load the instrument: the first load waits for something that needs
// it (playback, an editor, a state restore) or a moment. Meanwhile the
// instance describes and saves itself as while that instrument loads.
TEST_F(CZOLLibraryTest, AnInstanceMadeOnlyToBeDescribedLoadsNoSamples)
{
    const auto first = writeInstrument("lib/a/First.vrx", "First");
    storeFolderList(library());
    {
        CZOL described;
        EXPECT_EQ(described.getNumPrograms(), 1);
        EXPECT_EQ(described.getProgramName(0), "First");
        EXPECT_FALSE(described.isLoading());
        juce::MemoryBlock state;
        described.getStateInformation(state);
        EXPECT_EQ(state.toString(), first) << "the first instrument's path, no settings yet";
        EXPECT_EQ(state.getSize(), static_cast<size_t>(first.getNumBytesAsUTF8()) + 1);
        EXPECT_EQ(described.engine.getName(), "Untitled");
    }

    // Prepared for playing: the load starts at once.
    {
        CZOL played;
        played.prepareToPlay(44100.0, 256);
        EXPECT_TRUE(played.isLoading() || played.getCurrentPath() == first);
        ASSERT_TRUE(waitForLoads(played));
        EXPECT_EQ(played.getCurrentPath(), first);
        played.releaseResources();
    }

    // A restore of another instrument loads only that one.
    const auto second = writeInstrument("lib/b/Second.vrx", "Second");
    {
        CZOL restored;
        juce::MemoryBlock chunk;
        PluginStateChunk::appendPath(chunk, second);
        restored.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        EXPECT_EQ(restored.getLoader().getRequestedPath(), second);
        ASSERT_TRUE(waitForLoads(restored));
        EXPECT_EQ(restored.engine.getName(), "Second");
    }

    // Left alone, it loads a moment later all the same.
    CZOL idle;
    EXPECT_FALSE(idle.isLoading());
    ASSERT_TRUE(MessageLoop::runUntil([&] { return idle.isLoading() || idle.getCurrentPath().isNotEmpty(); },
                                      CZOL::firstLoadDelayMs + 5000));
    ASSERT_TRUE(waitForLoads(idle));
    EXPECT_EQ(idle.getCurrentPath(), first);
}

TEST_F(CZOLLibraryTest, ScanThatFindsNothingLeavesInstrumentAndSettingsAlone)
{
    writeInstrument("lib/One.vrx", "One");
    storeFolderList(library());
    CZOL processor;
    ASSERT_TRUE(waitForLoads(processor));
    const auto settingsFile = PluginSettings::settingsFile();
    const auto before = settingsFile.loadFileAsString();

    ASSERT_TRUE(juce::File(juce::String(temp.path()) + "/empty").createDirectory());
    processor.scanInstruments(juce::String(temp.path()) + "/empty");
    EXPECT_EQ(processor.getNumPrograms(), 0);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
    EXPECT_FALSE(processor.isLoading());
    EXPECT_EQ(processor.engine.getName(), "One");
    EXPECT_EQ(settingsFile.loadFileAsString(), before);
}

TEST_F(CZOLLibraryTest, FirstStartWithoutInstrumentsWritesNoSettings)
{
    // The default folder next to the test program holds no instruments.
    {
        CZOL processor;
        EXPECT_EQ(processor.getInstrumentFolders(), PluginSettings::defaultInstrumentFolderOfThisModule());
        EXPECT_EQ(processor.getNumPrograms(), 0);
        EXPECT_FALSE(processor.isLoading());
    }
    EXPECT_FALSE(PluginSettings::settingsFile().exists());
}

TEST_F(CZOLLibraryTest, RescanStoresTheFolderListAtOnce)
{
    CZOL processor;
    writeInstrument("lib/x.vrx", "X");
    processor.scanInstruments(library());
    auto stored = PluginSettings::open();
    EXPECT_EQ(stored->getValue("tovrin dsp:tovrin hestrivan.INSTRUMENTS", {}), library());
    ASSERT_TRUE(waitForLoads(processor));
    EXPECT_EQ(processor.getCurrentIndex(), 0);
}

TEST_F(CZOLLibraryTest, FileThatIsNoInstrumentLeavesTheCurrentOneLoaded)
{
    const auto good = writeInstrument("lib/good.vrx", "Good");
    storeFolderList(library());
    CZOL processor;
    ASSERT_TRUE(waitForLoads(processor));
    temp.write("outside/fake.vrx", "RIFF....", 8);

    processor.loadInstrument(-1, juce::String(temp.path()) + "/outside/fake.vrx", {}, false);
    ASSERT_TRUE(waitForLoads(processor));
    EXPECT_FALSE(processor.hasLoadSucceeded());
    EXPECT_EQ(processor.getCurrentPath(), good);
    EXPECT_EQ(processor.getCurrentIndex(), 0);
}

TEST_F(CZOLLibraryTest, AProgramWhoseLoadFailedLoadsWhenPickedAgainOnceItsFileIsRepaired)
{
    const auto first = writeInstrument("lib/a/First.vrx", "First");
    temp.write("lib/b/Second.vrx", "broken", 6);
    storeFolderList(library());
    CZOL processor;
    ASSERT_TRUE(waitForLoads(processor));
    ASSERT_EQ(processor.getNumPrograms(), 2);

    processor.setCurrentProgram(1);
    ASSERT_TRUE(waitForLoads(processor));
    EXPECT_FALSE(processor.hasLoadSucceeded());
    EXPECT_EQ(processor.getCurrentPath(), first);
    // The program reported is the one playing, so a host (which skips a pick
    // of the current program) still passes the failed one on.
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(1), "");

    const auto second = writeInstrument("lib/b/Second.vrx", "Second");
    processor.setCurrentProgram(1);
    EXPECT_TRUE(processor.isLoading());
    ASSERT_TRUE(waitForLoads(processor));
    EXPECT_TRUE(processor.hasLoadSucceeded());
    EXPECT_EQ(processor.getCurrentPath(), second);
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    EXPECT_EQ(processor.engine.getName(), "Second");
    // Its name in the programs and the menu, unreadable at the scan.
    EXPECT_EQ(processor.getProgramName(1), "Second");

    // Loaded and playing: picked again, it starts nothing.
    processor.setCurrentProgram(1);
    EXPECT_FALSE(processor.isLoading());
}

// Parameter-like engine writes and sample-rate changes from other threads
// while loads run: clean under the thread sanitizer, and every load ends.
TEST_F(CZOLLibraryTest, EngineWritesAndPrepareDuringLoads)
{
    const auto a = writeInstrument("lib/a.vrx", "A", 40);
    const auto b = writeInstrument("lib/b.vrx", "B", 40);
    storeFolderList(library());
    CZOL processor;

    std::atomic<bool> stop { false };
    std::thread writer([&]
    {
        for (int i = 0; !stop; ++i)
        {
            {
                EngineControl::Exclusive hold(processor.engine.getControl());
                processor.engine.getSettings().gain = static_cast<float>(-(i % 12));
                processor.engine.updateSettings();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread preparer([&]
    {
        for (int i = 0; !stop; ++i)
        {
            processor.prepareToPlay(i % 2 == 0 ? 44100.0 : 48000.0, 256);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    bool allEnded = true;
    for (int round = 0; round < 6 && allEnded; ++round)
    {
        processor.loadInstrument(-1, round % 2 == 0 ? b : a, {}, false);
        allEnded = MessageLoop::runUntil([&] { return processor.waitForLoads(0); }, 30000);
    }
    stop = true;
    writer.join();
    preparer.join();
    ASSERT_TRUE(allEnded);
    EXPECT_TRUE(processor.hasLoadSucceeded());
    EXPECT_EQ(processor.getCurrentPath(), a);
}

namespace
{
// An open editor as the processor sees it: records what loading tells it.
class RecordingEditor : public CEditorLink
{
public:
    bool isShownForEcho() const override { return false; }
    juce::MidiKeyboardState& getKeyboardState() override { return keyboard; }
    juce::MessageListener& getNoteMessageListener() override { return listener; }
    void loadRequested(juce::int32 colour, int delayMs) override
    {
        lastColour = colour;
        overlayDelay = delayMs;
    }
    void setLoadProgressAsync(float fraction) override
    {
        ++progressReports;
        lastProgress = fraction;
    }
    void loadFinished(bool succeeded) override
    {
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        finishedWith = succeeded ? 1 : 0;
    }
    void refreshAsync() override { ++refreshes; }

    struct Listener : juce::MessageListener
    {
        void handleMessage(const juce::Message&) override {}
    } listener;
    juce::MidiKeyboardState keyboard;
    juce::int32 lastColour = 0;
    int overlayDelay = 0;
    std::atomic<int> progressReports { 0 }, refreshes { 0 }, finishedWith { -1 };
    std::atomic<float> lastProgress { -1.0f };
    std::atomic<bool> onMessageThread { false };
};
}

TEST_F(CZOLLibraryTest, AnOpenEditorIsToldOfTheLoadAndItsEnd)
{
    const auto first = writeInstrument("lib/a.vrx", "A");
    const auto second = writeInstrument("lib/b.vrx", "B", 4);
    storeFolderList(library());
    CZOL processor;
    ASSERT_TRUE(waitForLoads(processor));

    RecordingEditor editor;
    processor.registerEditor(&editor);
    processor.loadInstrument(-1, second, {}, false);
    EXPECT_EQ(editor.overlayDelay, 1000);
    EXPECT_EQ(editor.lastColour, InstrumentWriter::defaultSettings().colour);
    // The job finishes on the message thread while an editor is open.
    ASSERT_TRUE(MessageLoop::runUntil([&] { return editor.finishedWith.load() == 1; }));
    EXPECT_TRUE(editor.onMessageThread.load());
    EXPECT_EQ(editor.progressReports.load(), 4);
    EXPECT_FLOAT_EQ(editor.lastProgress.load(), 0.75f);
    // The load re-applies the settings, which refreshes the editor (polled on
    // the message thread, so shortly after the load's end).
    EXPECT_TRUE(MessageLoop::runUntil([&] { return editor.refreshes.load() > 0; }));
    ASSERT_TRUE(waitForLoads(processor));
    processor.unregisterEditor(&editor);
    EXPECT_EQ(processor.getCurrentPath(), second);
}

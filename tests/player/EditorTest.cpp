// The editor with a real processor in temporary folders: the states it
// shows, and how the processor's other threads reach it (keyboard echo,
// refresh requests, progress) while it comes and goes.
#include "CZOL.h"
#include "CZOLGUI.h"
#include "MessageLoop.h"
#include "PlayerTestSupport.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
class EditorTest : public ::testing::Test
{
protected:
    juce::String writeDemo()
    {
        std::string folder;
        EXPECT_TRUE(home.writeDemo(folder));
        return juce::String::fromUTF8(folder.c_str());
    }

    std::unique_ptr<CZOL> makeLoaded()
    {
        auto processor = std::make_unique<CZOL>();
        processor->scanInstruments(writeDemo());
        EXPECT_TRUE(processor->waitForLoads(10000));
        MessageLoop::drain();
        EXPECT_TRUE(processor->hasLoadSucceeded());
        return processor;
    }

    // One block with the events, on the calling thread.
    static void playBlock(CZOL& processor, const std::vector<juce::MidiMessage>& events)
    {
        juce::AudioBuffer<float> buffer(32, 256);
        juce::MidiBuffer midi;
        int position = 0;
        for (const auto& event : events)
            midi.addEvent(event, position++);
        processor.processBlock(buffer, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    MessageLoop::Scope messages;
    TestHome home;
};

// Counts what the processor hands to a registered editor.
class RecordingLink : public CEditorLink
{
public:
    bool isShownForEcho() const override { return true; }
    juce::MidiKeyboardState& getKeyboardState() override { return keyboard; }
    juce::MessageListener& getNoteMessageListener() override { return listener; }
    void setLoadProgressAsync(float) override { ++progressReports; }
    void refreshAsync() override { ++refreshes; }

    struct Listener : juce::MessageListener
    {
        void handleMessage(const juce::Message&) override { ++messages; }
        std::atomic<int> messages { 0 };
    } listener;
    juce::MidiKeyboardState keyboard;
    std::atomic<int> progressReports { 0 };
    std::atomic<int> refreshes { 0 };
};
}

TEST_F(EditorTest, EmptyLibraryShowsTheChooseFolderPanel)
{
    CZOL processor;
    ASSERT_TRUE(processor.getLibrary().getFiles().isEmpty());
    CZOLGUI editor(processor);
    EXPECT_EQ(editor.getWidth(), 600);
    EXPECT_EQ(editor.getHeight(), 250);
    ASSERT_NE(editor.getNoInstrumentPanel(), nullptr);
    EXPECT_TRUE(editor.getNoInstrumentPanel()->isVisible());
    EXPECT_EQ(editor.getNoInstrumentPanel()->getBounds(), juce::Rectangle<int>(0, 0, 600, 250));
    EXPECT_EQ(editor.getPanelLabel()->getText(), "Cannot find any instruments.");
    EXPECT_EQ(editor.getPanelLabel()->getBounds(), juce::Rectangle<int>(0, 0, 600, 190));
    EXPECT_EQ(editor.getPanelLabel()->getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(editor.getPanelButton()->getButtonText(), "Choose folder...");
    EXPECT_EQ(editor.getPanelButton()->getBounds(), juce::Rectangle<int>(225, 110, 150, 30));
    EXPECT_TRUE(processor.hasEditor());

    const auto image = PlayerTestSupport::paintComponent(editor);
    PlayerTestSupport::saveScreenshot(image, "editor_empty_library");
    EXPECT_EQ(image.getPixelAt(10, 240).getARGB(), 0xFFD3D3D3u);
}

TEST_F(EditorTest, NoPanelWhenTheLibraryHoldsInstruments)
{
    auto processor = makeLoaded();
    CZOLGUI editor(*processor);
    EXPECT_EQ(editor.getNoInstrumentPanel(), nullptr);
    EXPECT_FALSE(editor.isResizable());
}

TEST_F(EditorTest, AfterAFailedLoadTheEditorAsksForTheCurrentInstrumentAgain)
{
    auto processor = makeLoaded();
    const juce::String current = processor->getCurrentPath();
    const juce::File broken = juce::File(home.path() + "/broken.vrx");
    ASSERT_TRUE(broken.replaceWithText("not an instrument"));
    processor->loadInstrument(-1, broken.getFullPathName(), {}, false);
    ASSERT_TRUE(processor->waitForLoads(10000));
    MessageLoop::drain();
    ASSERT_FALSE(processor->hasLoadSucceeded());
    ASSERT_EQ(processor->getLoader().getRequestedPath(), broken.getFullPathName());

    {
        CZOLGUI editor(*processor);
        EXPECT_EQ(processor->getLoader().getRequestedPath(), current);
        // The load tells the open editor on this thread when it ends.
        ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->waitForLoads(0); }, 10000));
        EXPECT_TRUE(processor->hasLoadSucceeded());
    }
}

TEST_F(EditorTest, AfterAFailedLoadWithNothingLoadedBeforeTheEditorAsksForNothing)
{
    const juce::File broken = juce::File(home.path() + "/broken.vrx");
    ASSERT_TRUE(broken.replaceWithText("not an instrument"));
    CZOL fresh;
    fresh.loadInstrument(-1, broken.getFullPathName(), {}, false);
    ASSERT_TRUE(fresh.waitForLoads(10000));
    MessageLoop::drain();
    ASSERT_FALSE(fresh.hasLoadSucceeded());
    CZOLGUI editor(fresh);
    EXPECT_EQ(fresh.getLoader().getRequestedPath(), broken.getFullPathName());
    EXPECT_FALSE(fresh.isLoading());
}

TEST_F(EditorTest, HostNotesLightTheKeyboardAndEveryNoteOffClearsIt)
{
    auto processor = makeLoaded();
    CZOLGUI editor(*processor);
    editor.setVisible(true);
    ASSERT_TRUE(editor.isShownForEcho());

    playBlock(*processor, { juce::MidiMessage::noteOn(1, 60, 0.8f), juce::MidiMessage::noteOn(2, 64, 0.8f) });
    EXPECT_TRUE(editor.getKeyboardState().isNoteOn(1, 60));
    EXPECT_TRUE(editor.getKeyboardState().isNoteOn(2, 64));
    playBlock(*processor, { juce::MidiMessage::noteOff(1, 60), juce::MidiMessage::noteOn(2, 64, 0.0f) });
    EXPECT_FALSE(editor.getKeyboardState().isNoteOnForChannels(0xFFFF, 60));
    EXPECT_FALSE(editor.getKeyboardState().isNoteOnForChannels(0xFFFF, 64));

    // More events in one block than the reserved echo buffer holds at once.
    std::vector<juce::MidiMessage> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back(juce::MidiMessage::noteOn(1 + i % 16, i % 128, 0.5f));
    playBlock(*processor, many);
    for (int note = 0; note < 128; ++note)
        EXPECT_TRUE(editor.getKeyboardState().isNoteOnForChannels(0xFFFF, note)) << note;

    // A hidden editor gets nothing.
    editor.setVisible(false);
    playBlock(*processor, { juce::MidiMessage::allNotesOff(1) });
    EXPECT_TRUE(editor.getKeyboardState().isNoteOn(1, 0));
}

TEST_F(EditorTest, RefreshRequestsFromOtherThreadsAreNeverDropped)
{
    auto processor = makeLoaded();
    RecordingLink link;
    processor->registerEditor(&link);

    // The audio thread echoes blocks while another thread asks for refreshes
    // and reports progress; every kind of use reaches the editor.
    std::atomic<bool> stop { false };
    std::thread audio([&]
                      {
                          while (!stop)
                              playBlock(*processor, { juce::MidiMessage::noteOn(1, 60, 0.5f),
                                                      juce::MidiMessage::noteOff(1, 60) });
                      });
    std::thread other([&]
                      {
                          for (int i = 0; i < 2000; ++i)
                          {
                              processor->activeGroupsChanged();
                              processor->loadProgress(0.5f, {}, {});
                          }
                      });
    other.join();
    EXPECT_TRUE(MessageLoop::runUntil([&] { return link.refreshes.load() > 0 && link.listener.messages.load() > 0; }));
    stop = true;
    audio.join();
    processor->unregisterEditor(&link);
    EXPECT_EQ(link.progressReports.load(), 2000);
    EXPECT_FALSE(link.keyboard.isNoteOnForChannels(0xFFFF, 60));

    // A request made with no editor registered reaches nobody later.
    const int before = link.refreshes.load();
    processor->activeGroupsChanged();
    MessageLoop::drain();
    EXPECT_EQ(link.refreshes.load(), before);
}

TEST_F(EditorTest, EditorsComeAndGoWhileOtherThreadsUseThem)
{
    auto processor = makeLoaded();
    std::atomic<bool> stop { false };
    std::thread audio([&]
                      {
                          int note = 0;
                          while (!stop)
                          {
                              playBlock(*processor, { juce::MidiMessage::noteOn(1, 36 + note, 0.5f),
                                                      juce::MidiMessage::controllerEvent(1, 7, 100),
                                                      juce::MidiMessage::noteOff(1, 36 + note) });
                              note = (note + 1) % 48;
                          }
                      });
    std::thread pool([&]
                     {
                         while (!stop)
                         {
                             processor->loadProgress(0.25f, {}, {});
                             processor->activeGroupsChanged();
                             std::this_thread::yield();
                         }
                     });
    for (int i = 0; i < 50; ++i)
    {
        auto editor = std::make_unique<CZOLGUI>(*processor);
        editor->setVisible(true);
        MessageLoop::drain();
        editor->updateMeters();
        editor.reset();
        MessageLoop::drain();
    }
    stop = true;
    audio.join();
    pool.join();
    MessageLoop::drain();
    EXPECT_EQ(processor->getRegisteredEditor(), nullptr);
}

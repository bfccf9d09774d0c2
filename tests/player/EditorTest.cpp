// The editor with a real processor in temporary folders: the states it
// shows, and how the processor's other threads reach it (keyboard echo,
// refresh requests, progress) while it comes and goes.
#include "CZOL.h"
#include "CZOLGUI.h"
#include "skin/DefaultSkin.h"
#include "DemoInstrument.h"
#include "model/MGroup.h"
#include "MessageLoop.h"
#include "PlayerTestSupport.h"
#include "ProcessorFixture.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
// The processor tests' fixture, with the message side made on the test's
// thread and shut down at its end.
class EditorTest : public ProcessorFixture
{
protected:
    // A processor that has loaded the first demo instrument, with what its load
    // posted for an editor dispatched before its outcome is looked at.
    std::unique_ptr<CZOL> makeLoaded()
    {
        auto processor = std::make_unique<CZOL>();
        processor->scanInstruments(writeDemo());
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
        // returning void. A failed wait or load still returns the processor.
        EXPECT_TRUE(processor->waitForLoads(10000));
        // Dispatches what the load posted, so the outcome is checked only after any editor
        // messages have been handled.
        MessageLoop::drain();
        EXPECT_TRUE(processor->hasLoadSucceeded());
        return processor;
    }

    // A processor that has loaded a copy of the demo with another skin (and
    // no background picture of its own), the only instrument in its folder.
    std::unique_ptr<CZOL> makeLoadedWithSkin(const std::string& skin, int groups = 0)
    {
        auto in = DemoInstrument::make(true);
        in.skin = skin;
        // Clearing the image leaves the copy with no background picture of its own.
        in.image.clear();
        for (int i = 0; i < groups; ++i)
        {
            auto group = in.groups.front();
            group.name = "G" + std::to_string(i);
            // Each copy of the first group is named G0, G1, … and starts inactive.
            group.settings.active = 0;
            in.groups.push_back(group);
        }
        if (groups > 0)
            in.groups.erase(in.groups.begin(), in.groups.begin() + 2);
        // A folder of its own means the scan finds only this file, so it is the one that gets
        // loaded.
        const std::string folder = home.path() + "/skinned";
        juce::File(folder).createDirectory();
        EXPECT_TRUE(InstrumentWriter::write(folder + "/Skinned.vrx", in, true));
        auto processor = std::make_unique<CZOL>();
        processor->scanInstruments(juce::String::fromUTF8(folder.c_str()));
        EXPECT_TRUE(processor->waitForLoads(10000));
        MessageLoop::drain();
        EXPECT_TRUE(processor->hasLoadSucceeded());
        return processor;
    }

    // Linear search of the player's labels for property "2" equal to the id. It returns the first
    // match, or nullptr when none carries it.
    static juce::Label* labelWithId(CZOLGUI& editor, int id)
    {
        for (const auto& label : editor.getPlayer().getLabels())
            if (label->getProperties()["2"] == juce::var(id))
                return label.get();
        return nullptr;
    }

    // One block with the events, on the calling thread.
    static void playBlock(CZOL& processor, const std::vector<juce::MidiMessage>& events)
    {
        // 32 channels of 256 samples. The audio content does not matter; only the events do.
        juce::AudioBuffer<float> buffer(32, 256);
        juce::MidiBuffer midi;
        // Each event gets the next sample position: 0, 1, 2, and so on.
        int position = 0;
        for (const auto& event : events)
            midi.addEvent(event, position++);
        processor.processBlock(buffer, midi);
    }

    // Dispatches what is queued now, but never more than a bounded number of
    // messages: other threads may be posting all the time.
    static void dispatchSome()
    {
        // With true, dispatchNextMessageOnSystemQueue returns false once nothing is queued. The
        // cap of 500 ends the loop even while other threads keep posting.
        for (int i = 0; i < 500 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {}
    }

    MessageLoop::Scope messages;
};

// Counts what the processor hands to a registered editor.
class RecordingLink : public CEditorLink
{
public:
    // Reporting itself as shown makes the processor echo notes to this link. Progress and refresh
    // calls are only counted.
    bool isShownForEcho() const override { return true; }
    juce::MidiKeyboardState& getKeyboardState() override { return keyboard; }
    juce::MessageListener& getNoteMessageListener() override { return listener; }
    void setLoadProgressAsync(float) override { ++progressReports; }
    void refreshAsync() override { ++refreshes; }

    struct Listener : juce::MessageListener
    {
        void handleMessage(const juce::Message&) override { ++messages; }
        // The counters are atomic because other threads call into the link while the test reads
        // them.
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
    // A processor that has scanned nothing has an empty library, which is the case this panel is
    // for.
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
    // The button is centred in the 600-wide editor: (600 - 150) / 2 = 225. The label takes the top
    // 190 of the 250 pixels.
    EXPECT_EQ(editor.getPanelButton()->getBounds(), juce::Rectangle<int>(225, 110, 150, 30));
    EXPECT_TRUE(processor.hasEditor());
    // createEditor hands ownership to the caller. The editor it makes is destroyed here, before
    // the one built above.
    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    EXPECT_NE(dynamic_cast<CZOLGUI*>(created.get()), nullptr);
    created.reset();

    const auto image = PlayerTestSupport::paintComponent(editor);
    PlayerTestSupport::saveScreenshot(image, "editor_empty_library");
    // The point (10, 240) lies below the label's 190-pixel height, and its colour is compared with
    // a fixed value.
    EXPECT_EQ(image.getPixelAt(10, 240).getARGB(), 0xFFD3D3D3u);
}

TEST_F(EditorTest, TheDefaultSkinGivesAFixedPlayerOfItsSize)
{
    auto processor = makeLoadedWithSkin(DefaultSkin::text());
    CZOLGUI editor(*processor);
    // With an instrument loaded, no empty-library panel is made at all.
    EXPECT_EQ(editor.getNoInstrumentPanel(), nullptr);
    EXPECT_EQ(editor.getWidth(), 593);
    EXPECT_EQ(editor.getHeight(), 242);
    EXPECT_FALSE(editor.isResizable());
    EXPECT_TRUE(editor.getPlayer().isVisible());
    EXPECT_FALSE(editor.getLoadingOverlay().isVisible());
    ASSERT_NE(labelWithId(editor, 1), nullptr);
    // Per these expectations, label id 1 shows the instrument's name and id 2 the current group's
    // name.
    EXPECT_EQ(labelWithId(editor, 1)->getText(), "Parnavel Demo (embedded)");
    ASSERT_NE(labelWithId(editor, 2), nullptr);
    EXPECT_EQ(labelWithId(editor, 2)->getText(), "Keys");
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::paintComponent(editor), "editor_default_skin");
}

TEST_F(EditorTest, SkinSizesAreKeptWithinBounds)
{
    // A zero width with a negative height, and sizes far too large, must both end inside [1,
    // 8192].
    for (const auto& size : { std::make_pair(std::string("0"), std::string("-5")),
                              std::make_pair(std::string("100000"), std::string("9000")) })
    {
        auto processor = makeLoadedWithSkin("<player width=\"" + size.first + "\" height=\"" + size.second + "\"/>");
        CZOLGUI editor(*processor);
        EXPECT_GE(editor.getWidth(), 1);
        EXPECT_LE(editor.getWidth(), 8192);
        EXPECT_GE(editor.getHeight(), 1);
        EXPECT_LE(editor.getHeight(), 8192);
    }
}

TEST_F(EditorTest, TheDemoShowsItsOwnSkin)
{
    auto processor = makeLoaded();
    CZOLGUI editor(*processor);
    // The demo's own skin sets 640 × 330, unlike the 600 × 250 empty panel.
    EXPECT_EQ(editor.getWidth(), 640);
    EXPECT_EQ(editor.getHeight(), 330);
    EXPECT_EQ(labelWithId(editor, 1)->getText(), "Parnavel Demo (embedded)");
    EXPECT_EQ(labelWithId(editor, 2)->getText(), "Keys");
    // Id 3 lists the active groups, each followed by a space, hence "Keys ".
    EXPECT_EQ(labelWithId(editor, 3)->getText(), "Keys ");
    EXPECT_EQ(editor.getPlayer().getKnobs().size(), 6u);
    EXPECT_EQ(editor.getPlayer().getMeters().size(), 2u);
    // Its pictures travel in the skin text and in the background block.
    const auto& images = editor.getPlayer().getImages();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].getBounds(), juce::Rectangle<int>(0, 0, 56, 56 * 64));
    EXPECT_EQ(images[1].getBounds(), juce::Rectangle<int>(0, 0, 8, 80));
    EXPECT_EQ(editor.getPlayer().getBackground().getBounds(), juce::Rectangle<int>(0, 0, 640, 330));
    EXPECT_EQ(editor.getPlayer().getKnobs()[0]->getBounds(), juce::Rectangle<int>(42, 166, 56, 56));
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::paintComponent(editor), "editor_demo");
}

TEST_F(EditorTest, MetersShowThePeaksOfTheirIdsAndEveryTickClearsAllPeaks)
{
    // Six meters with property "2" set to 1, 34, 0, 35, nothing, and 1 again.
    auto processor = makeLoadedWithSkin(
        "<player width=\"100\" height=\"50\">"
        "<meter x=\"0\" y=\"0\" width=\"2\" height=\"14\" 2=\"1\"/>"
        "<meter x=\"10\" y=\"0\" width=\"2\" height=\"14\" 2=\"34\"/>"
        "<meter x=\"20\" y=\"0\" width=\"2\" height=\"14\" 2=\"0\"/>"
        "<meter x=\"30\" y=\"0\" width=\"2\" height=\"14\" 2=\"35\"/>"
        "<meter x=\"40\" y=\"0\" width=\"2\" height=\"14\"/>"
        "<meter x=\"50\" y=\"0\" width=\"2\" height=\"14\" 2=\"1\"/></player>");
    CZOLGUI editor(*processor);
    const auto& meters = editor.getPlayer().getMeters();
    ASSERT_EQ(meters.size(), 6u);
    // New meters start at full scale and fall to their floor first.
    for (int i = 0; i < 40; ++i)
        for (const auto& meter : meters)
            meter->decayStep();
    const float floor = meters[0]->getLevelDb();
    ASSERT_LT(floor, -30.0f);

    for (int i = 0; i < CZOL::numPeaks; ++i)
        processor->getOutputPeaks().raise(i, 0.5f);
    editor.updateMeters();
    // A peak of 0.5 reads as 20 × log10(0.5), about -6.02 dB.
    const float expected = 20.0f * std::log10(0.5f);
    // Ids 1 and 34 read a peak, while 0, 35 and a missing id stay at the floor, as do their peaks.
    EXPECT_NEAR(meters[0]->getLevelDb(), expected, 1e-4);  // id 1: peak 0
    EXPECT_NEAR(meters[1]->getLevelDb(), expected, 1e-4);  // id 34: peak 33
    EXPECT_EQ(meters[2]->getLevelDb(), floor);             // id 0
    EXPECT_EQ(meters[3]->getLevelDb(), floor);             // id 35
    EXPECT_EQ(meters[4]->getLevelDb(), floor);             // no id
    EXPECT_NEAR(meters[5]->getLevelDb(), expected, 1e-4);  // a second meter with id 1
    for (int i = 0; i < CZOL::numPeaks; ++i)
        EXPECT_EQ(processor->getPeak(i), 0.0f) << i;
}

TEST_F(EditorTest, GroupLabelsShowTheCurrentGroupAndTheActiveGroupsInGroupOrder)
{
    auto processor = makeLoadedWithSkin("<player width=\"300\" height=\"100\">"
                                        "<label x=\"0\" y=\"0\" width=\"300\" height=\"20\" 2=\"1\"/>"
                                        "<label x=\"0\" y=\"20\" width=\"300\" height=\"20\" 2=\"2\"/>"
                                        "<label x=\"0\" y=\"40\" width=\"300\" height=\"20\" 2=\"3\" 8=\"before\"/>"
                                        "<label x=\"0\" y=\"60\" width=\"300\" height=\"20\" 2=\"4\" 8=\"kept\"/></player>",
                                        3);
    {
        // Groups are activated as 2 and then 0, yet label 3 must list them in group order.
        processor->engine.deactivateAllGroups();
        processor->engine.activateGroup(processor->engine.getGroup(2));
        processor->engine.activateGroup(processor->engine.getGroup(0));
    }
    CZOLGUI editor(*processor);
    EXPECT_EQ(labelWithId(editor, 1)->getText(), "Parnavel Demo (embedded)");
    EXPECT_EQ(labelWithId(editor, 2)->getText(), "G0");
    // Label 3's "before" text is replaced by the active groups, while label 4 keeps its own
    // "kept".
    EXPECT_EQ(labelWithId(editor, 3)->getText(), "G0 G2 ");
    EXPECT_EQ(labelWithId(editor, 4)->getText(), "kept");

    // Refreshes come from the processor; none while a load runs.
    {
        processor->engine.deactivateAllGroups();
        processor->engine.selectGroup(1);
    }
    // Called directly, as a refresh from the processor would be. With no group active, label 3
    // becomes empty.
    editor.handleAsyncUpdate();
    EXPECT_EQ(labelWithId(editor, 2)->getText(), "G1");
    EXPECT_EQ(labelWithId(editor, 3)->getText(), "");

    // An update that arrives while a load runs changes nothing.
    {
        // While this thread holds the engine, the load cannot finish, so isLoading stays true
        // inside this block.
        EngineHeldElsewhere hold(processor->engine, EngineHeldElsewhere::As::shortHolder);
        processor->loadInstrument(-1, writeDemo() + "/" + juce::String(DemoInstrument::plainFileName()), {}, false);
        ASSERT_TRUE(processor->isLoading());
        // The label's text is set by hand first, so any change made by the refresh during the load
        // would show.
        labelWithId(editor, 3)->setText("unchanged", juce::dontSendNotification);
        editor.handleAsyncUpdate();
        EXPECT_EQ(labelWithId(editor, 3)->getText(), "unchanged");
        EXPECT_EQ(labelWithId(editor, 2)->getText(), "G1");
    }
    // After the hold is released the load can finish. Waiting for it keeps the processor idle
    // before it is torn down.
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->waitForLoads(0) && !processor->isLoading(); }, 10000));
}

TEST_F(EditorTest, AnEditorOpenedDuringALoadShowsTheOverlayThenThePlayer)
{
    auto processor = makeLoadedWithSkin(DefaultSkin::text());
    const juce::String demo = writeDemo() + "/" + juce::String(DemoInstrument::plainFileName());
    std::unique_ptr<CZOLGUI> editor;
    {
        // The load waits for the engine this thread holds.
        EngineHeldElsewhere hold(processor->engine, EngineHeldElsewhere::As::shortHolder);
        processor->loadInstrument(-1, demo, {}, false);
        ASSERT_TRUE(processor->isLoading());
        // An editor constructed while a load runs shows its overlay at once, as its own child,
        // covering 600 × 250.
        editor = std::make_unique<CZOLGUI>(*processor);
        EXPECT_TRUE(editor->getLoadingOverlay().isVisible());
        EXPECT_EQ(editor->getLoadingOverlay().getParentComponent(), editor.get());
        EXPECT_EQ(editor->getLoadingOverlay().getBounds(), juce::Rectangle<int>(0, 0, 600, 250));
        PlayerTestSupport::saveScreenshot(PlayerTestSupport::paintComponent(*editor), "editor_loading");
    }
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->waitForLoads(0) && !processor->isLoading(); }, 10000));
    // Dispatches what the finished load posted to the editor, which hides the overlay and builds
    // the player at the demo's size.
    MessageLoop::drain();
    EXPECT_FALSE(editor->getLoadingOverlay().isVisible());
    EXPECT_EQ(editor->getWidth(), 640);
    EXPECT_EQ(editor->getHeight(), 330);
}

TEST_F(EditorTest, ALoadThatEndsBeforeTheEditorRegistersIsFinishedByTheEditor)
{
    auto processor = makeLoadedWithSkin(DefaultSkin::text());
    const juce::String demo = writeDemo() + "/" + juce::String(DemoInstrument::plainFileName());
    std::unique_ptr<CZOLGUI> editor;
    {
        EngineHeldElsewhere hold(processor->engine, EngineHeldElsewhere::As::shortHolder);
        processor->loadInstrument(-1, demo, {}, false);
        editor = std::make_unique<CZOLGUI>(*processor);
        ASSERT_TRUE(editor->getLoadingOverlay().isVisible());
        // As if the constructor had not registered yet: the load ends and
        // finds no editor to tell.
        processor->unregisterEditor(editor.get());
    }
    ASSERT_TRUE(processor->waitForLoads(10000));
    MessageLoop::drain();
    ASSERT_FALSE(processor->isLoading());
    // No one has told the editor the load ended, so its overlay is still up.
    ASSERT_TRUE(editor->getLoadingOverlay().isVisible());

    // Registering with a processor that is no longer loading makes the editor finish on its own:
    // it hides the overlay and takes the loaded skin's size.
    editor->registerWithProcessor();
    EXPECT_EQ(processor->getRegisteredEditor(), editor.get());
    EXPECT_FALSE(editor->getLoadingOverlay().isVisible());
    EXPECT_EQ(editor->getWidth(), 640);
    EXPECT_EQ(editor->getHeight(), 330);
}

TEST_F(EditorTest, EditorsOpenedWhileLoadsEndAlwaysEndWithThePlayerOfTheLoadedSkin)
{
    // A load may end at any moment of the editor's construction, also after
    // its loading check and before it is registered (when the load tells no
    // editor); the editor must still hide its overlay and build the player.
    auto processor = makeLoadedWithSkin(DefaultSkin::text());
    // The skinned file's path; iterations alternate between it and the demo.
    const juce::String skinned = processor->getCurrentPath();
    const juce::String demo = writeDemo() + "/" + juce::String(DemoInstrument::plainFileName());
    // A fixed seed makes the run of delays the same each time.
    juce::Random random(7);
    for (int i = 0; i < 40; ++i)
    {
        // Even iterations load the demo, 640 wide, and odd ones the skinned file, 593 wide.
        const bool toDemo = (i % 2) == 0;
        processor->loadInstrument(-1, toDemo ? demo : skinned, {}, false);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const double delayMs = random.nextDouble() * 6.0;
        // Busy-waits 0 to 6 ms so that the editor's construction lands at varying points of the
        // load.
        while (juce::Time::getMillisecondCounterHiRes() - start < delayMs) {}
        CZOLGUI editor(*processor);
        ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->waitForLoads(0) && !processor->isLoading(); }, 10000));
        MessageLoop::drain();
        ASSERT_TRUE(processor->hasLoadSucceeded());
        EXPECT_FALSE(editor.getLoadingOverlay().isVisible()) << i;
        EXPECT_EQ(editor.getWidth(), toDemo ? 640 : 593) << i;
    }
}

TEST_F(EditorTest, ALoadUnderOneSecondNeverShowsTheOverlay)
{
    auto processor = makeLoadedWithSkin(DefaultSkin::text());
    CZOLGUI editor(*processor);
    const juce::String demo = writeDemo() + "/" + juce::String(DemoInstrument::plainFileName());
    // The overlay may only appear once the load has run for its delay: on a
    // slow machine (a sanitizer build, two busy cores) the load itself may
    // outlast the delay, and then the overlay is right to show.
    double overlaySeenAfterMs = -1.0;
    // The first time the overlay is seen is recorded relative to the start of the load.
    const double loadStart = juce::Time::getMillisecondCounterHiRes();
    processor->loadInstrument(-1, demo, {}, false);
    ASSERT_TRUE(MessageLoop::runUntil([&]
                                      {
                                          if (overlaySeenAfterMs < 0.0 && editor.getLoadingOverlay().isVisible())
                                              overlaySeenAfterMs = juce::Time::getMillisecondCounterHiRes() - loadStart;
                                          return processor->waitForLoads(0) && !processor->isLoading();
                                      },
                                      10000));
    const double loadMs = juce::Time::getMillisecondCounterHiRes() - loadStart;
    // Messages keep running for another 1.2 s, so a delayed overlay that was going to show would
    // have done so.
    MessageLoop::runUntil([] { return false; }, 1200);
    if (overlaySeenAfterMs >= 0.0)
    {
        // If the overlay showed at all, it must not have done so before about one second; 990 ms
        // allows for timer slack.
        EXPECT_GE(overlaySeenAfterMs, 990.0) << "the load took " << loadMs << " ms";
    }
    // A load that finished in under 900 ms must never have shown it.
    if (loadMs < 900.0)
    {
        EXPECT_LT(overlaySeenAfterMs, 0.0);
    }
    EXPECT_FALSE(editor.getLoadingOverlay().isVisible());
    EXPECT_EQ(editor.getWidth(), 640);

    // A load still running after the delay shows it, not before.
    {
        EngineHeldElsewhere hold(processor->engine, EngineHeldElsewhere::As::shortHolder);
        const double heldStart = juce::Time::getMillisecondCounterHiRes();
        // Loads library entry 0 while the engine is held, so this load stays running.
        processor->loadInstrument(-1, processor->getLibrary().getPath(0), {}, false);
        ASSERT_TRUE(processor->isLoading());
        // Firing the overlay timer by hand right after the load starts must not show the overlay,
        // because its delay has not passed.
        editor.timerCallback(CZOLGUI::overlayTimer);
        EXPECT_FALSE(editor.getLoadingOverlay().isVisible());
        ASSERT_TRUE(MessageLoop::runUntil([&] { return editor.getLoadingOverlay().isVisible(); }, 5000));
        // Once the overlay does show, at least 1000 ms have passed since the held load began.
        EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - heldStart, 1000.0);
        EXPECT_TRUE(editor.getLoadingOverlay().isVisible());
        EXPECT_EQ(editor.getLoadingOverlay().getBounds(), editor.getLocalBounds());
    }
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->waitForLoads(0) && !processor->isLoading(); }, 10000));
    MessageLoop::drain();
    EXPECT_FALSE(editor.getLoadingOverlay().isVisible());
}

TEST_F(EditorTest, AfterAFailedLoadTheEditorAsksForTheCurrentInstrumentAgain)
{
    auto processor = makeLoaded();
    const juce::String current = processor->getCurrentPath();
    // A file holding plain text fails to load, and the loader still reports it as the requested
    // path.
    const juce::File broken = juce::File(home.path() + "/broken.vrx");
    ASSERT_TRUE(broken.replaceWithText("not an instrument"));
    processor->loadInstrument(-1, broken.getFullPathName(), {}, false);
    ASSERT_TRUE(processor->waitForLoads(10000));
    MessageLoop::drain();
    ASSERT_FALSE(processor->hasLoadSucceeded());
    ASSERT_EQ(processor->getLoader().getRequestedPath(), broken.getFullPathName());

    {
        CZOLGUI editor(*processor);
        // Constructing the editor asks again for the instrument that was loaded before the
        // failure.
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
    // With no earlier instrument, the editor requests nothing: the requested path stays the broken
    // file and no load starts.
    CZOLGUI editor(fresh);
    EXPECT_EQ(fresh.getLoader().getRequestedPath(), broken.getFullPathName());
    EXPECT_FALSE(fresh.isLoading());
}

TEST_F(EditorTest, HostNotesLightTheKeyboardAndEveryNoteOffClearsIt)
{
    auto processor = makeLoaded();
    CZOLGUI editor(*processor);
    editor.setVisible(true);
    // A visible editor is the one the processor echoes notes to.
    ASSERT_TRUE(editor.isShownForEcho());

    // The keys light on the message thread, once the echo has crossed over.
    const auto delivered = [&] { return MessageLoop::runUntil([&] { return processor->getEchoesWaiting() == 0; }); };
    playBlock(*processor, { juce::MidiMessage::noteOn(1, 60, 0.8f), juce::MidiMessage::noteOn(2, 64, 0.8f) });
    ASSERT_TRUE(delivered());
    EXPECT_TRUE(editor.getKeyboardState().isNoteOn(1, 60));
    EXPECT_TRUE(editor.getKeyboardState().isNoteOn(2, 64));
    // A note-on with velocity 0 must clear its key just as a note-off does.
    playBlock(*processor, { juce::MidiMessage::noteOff(1, 60), juce::MidiMessage::noteOn(2, 64, 0.0f) });
    ASSERT_TRUE(delivered());
    // The mask 0xFFFF covers all 16 channels.
    EXPECT_FALSE(editor.getKeyboardState().isNoteOnForChannels(0xFFFF, 60));
    EXPECT_FALSE(editor.getKeyboardState().isNoteOnForChannels(0xFFFF, 64));
    EXPECT_EQ(processor->engine.getNumPendingEvents(), 0u) << "the lit keys queue nothing";

    // Many events in one block.
    std::vector<juce::MidiMessage> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back(juce::MidiMessage::noteOn(1 + i % 16, i % 128, 0.5f));
    playBlock(*processor, many);
    ASSERT_TRUE(delivered());
    for (int note = 0; note < 128; ++note)
        EXPECT_TRUE(editor.getKeyboardState().isNoteOnForChannels(0xFFFF, note)) << note;

    // A hidden editor gets nothing.
    editor.setVisible(false);
    playBlock(*processor, { juce::MidiMessage::allNotesOff(1) });
    MessageLoop::drain();
    // The hidden editor is sent nothing, so note 0 on channel 1, lit by the first event of the
    // large block, stays on.
    EXPECT_TRUE(editor.getKeyboardState().isNoteOn(1, 0));
}

TEST_F(EditorTest, RefreshRequestsFromOtherThreadsAreNeverDropped)
{
    auto processor = makeLoaded();
    RecordingLink link;
    // The recording link is registered in place of an editor, so every hand-off can be counted.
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
    // This thread asks for refreshes and reports progress 2000 times each while the audio thread
    // keeps echoing.
    std::thread other([&]
                      {
                          for (int i = 0; i < 2000; ++i)
                          {
                              processor->activeGroupsChanged();
                              processor->loadProgress(0.5f, {}, {});
                          }
                      });
    other.join();
    // At least one refresh and one echoed note must arrive. Only progress reports are checked by
    // count.
    EXPECT_TRUE(MessageLoop::runUntil([&] { return link.refreshes.load() > 0 && link.listener.messages.load() > 0; }));
    stop = true;
    audio.join();
    processor->unregisterEditor(&link);
    // Each of the 2000 progress reports is counted.
    EXPECT_EQ(link.progressReports.load(), 2000);
    // Every block ends with a note-off, so key 60 ends unlit.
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
                              // The audio thread cycles notes 36 to 83 with a controller 7 message
                              // in each block, pausing 500 µs between blocks.
                              playBlock(*processor, { juce::MidiMessage::noteOn(1, 36 + note, 0.5f),
                                                      juce::MidiMessage::controllerEvent(1, 7, 100),
                                                      juce::MidiMessage::noteOff(1, 36 + note) });
                              note = (note + 1) % 48;
                              std::this_thread::sleep_for(std::chrono::microseconds(500));
                          }
                      });
    std::thread pool([&]
                     {
                         while (!stop)
                         {
                             processor->loadProgress(0.25f, {}, {});
                             processor->activeGroupsChanged();
                             std::this_thread::sleep_for(std::chrono::microseconds(500));
                         }
                     });
    // Fifty editors are each created, shown, given their queued messages, asked to update their
    // meters, and destroyed while both threads keep calling in.
    for (int i = 0; i < 50; ++i)
    {
        auto editor = std::make_unique<CZOLGUI>(*processor);
        editor->setVisible(true);
        dispatchSome();
        editor->updateMeters();
        editor.reset();
        // Dispatches what was posted for the editor after it went, which must not reach it.
        dispatchSome();
    }
    stop = true;
    audio.join();
    pool.join();
    MessageLoop::drain();
    // Once every editor has been destroyed, none remains registered with the processor.
    EXPECT_EQ(processor->getRegisteredEditor(), nullptr);
}

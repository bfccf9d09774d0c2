// The control bindings, the echo and the menus inside a real editor of a
// real processor: what the skin's controls do to the engine, what echoed
// host MIDI shows, and which notes reach the engine how often.
#include "control/EngineControl.h"
#include "CZOL.h"
#include "CZOLGUI.h"
#include "DemoInstrument.h"
#include "model/MGroup.h"
#include "voices/MVoice.h"
#include "MessageLoop.h"
#include "PlayerTestSupport.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
const char* const bindingSkin =
    "<player width=\"400\" height=\"200\">"
    "<label x=\"0\" y=\"0\" width=\"200\" height=\"20\" 2=\"1\"/>"
    "<label x=\"200\" y=\"0\" width=\"200\" height=\"20\" 2=\"2\"/>"
    "<knob x=\"0\" y=\"20\" width=\"40\" height=\"40\" 2=\"2\"/>"
    "<knob x=\"40\" y=\"20\" width=\"40\" height=\"40\" 2=\"207\"/>"
    "<knob x=\"80\" y=\"20\" width=\"40\" height=\"40\" 2=\"7\"/>"
    "<knob x=\"120\" y=\"20\" width=\"40\" height=\"40\" 2=\"9\"/>"
    "<button x=\"0\" y=\"60\" width=\"40\" height=\"20\" 2=\"10\" 10=\"60\"/>"
    "<button x=\"40\" y=\"60\" width=\"40\" height=\"20\" 2=\"10\" 10=\"60\"/>"
    "<button x=\"80\" y=\"60\" width=\"40\" height=\"20\" 2=\"201\" 3=\"1\"/>"
    "<combo x=\"120\" y=\"60\" width=\"60\" height=\"20\" 2=\"102\"/>"
    "<keyboard x=\"0\" y=\"100\" width=\"400\" height=\"100\"/>"
    "</player>";

struct Event
{
    int status, data1, data2;
    bool operator==(const Event& o) const { return status == o.status && data1 == o.data1 && data2 == o.data2; }
};
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2 << "}";
}

class EditorBindingsTest : public ::testing::Test
{
protected:
    // A processor that loaded a copy of the demo with the given skin and
    // group count, the only instrument in its folder.
    std::unique_ptr<CZOL> makeLoaded(const std::string& skin, int groups = 3)
    {
        auto in = DemoInstrument::make(true);
        in.skin = skin;
        in.image.clear();
        auto group = in.groups.front();
        in.groups.clear();
        for (int i = 0; i < groups; ++i)
        {
            group.name = "G" + std::to_string(i);
            group.settings.active = i == 0 ? 1 : 0;
            in.groups.push_back(group);
        }
        const std::string folder = home.path() + "/skinned";
        juce::File(folder).createDirectory();
        EXPECT_TRUE(InstrumentWriter::write(folder + "/Skinned.vrx", in, true));
        auto processor = std::make_unique<CZOL>();
        processor->prepareToPlay(44100.0, 256);
        processor->scanInstruments(juce::String::fromUTF8(folder.c_str()));
        EXPECT_TRUE(processor->waitForLoads(10000));
        dispatchSome();
        EXPECT_TRUE(processor->hasLoadSucceeded());
        return processor;
    }

    // One block with the events, on a thread of its own as a host's audio
    // thread (the test's thread is the message thread).
    static void playBlock(CZOL& processor, const std::vector<juce::MidiMessage>& events)
    {
        std::thread audio([&] {
            juce::AudioBuffer<float> buffer(32, 256);
            juce::MidiBuffer midi;
            int position = 0;
            for (const auto& event : events)
                midi.addEvent(event, position++);
            processor.processBlock(buffer, midi);
        });
        audio.join();
    }

    // The engine as the render sees it, from the test's thread: in an
    // exclusive section, once what the controls handed over is applied (no
    // block comes in these tests to apply it). The section publishes what
    // use changed.
    template <typename Use>
    static void onEngine(CZOL& processor, Use&& use)
    {
        EngineControl::Exclusive section(processor.engine.getControl());
        use(processor.engine);
    }

    static void dispatchSome()
    {
        for (int i = 0; i < 500 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {}
    }

    static std::vector<Event> pending(CZOL& processor)
    {
        std::vector<Event> result;
        for (const auto& e : processor.engine.copyPendingEvents())
            result.push_back({ e.status, e.data1, e.data2 });
        return result;
    }

    template <typename List>
    static auto* withId(const List& list, int id, int nth = 0)
    {
        for (const auto& control : list)
            if (control->getProperties()["2"] == juce::var(id) && nth-- == 0)
                return control.get();
        return static_cast<decltype(list.front().get())>(nullptr);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    MessageLoop::Scope messages;
    TestHome home;
};
} // namespace

TEST_F(EditorBindingsTest, ControlsShowAndWriteTheEngine)
{
    auto processor = makeLoaded(bindingSkin);
    onEngine(*processor, [](MInstrument& e) { e.getSettings().gain = -12.0f; });
    auto editor = std::make_unique<CZOLGUI>(*processor);
    editor->setVisible(true);
    auto& player = editor->getPlayer();
    auto* gain = withId(player.getKnobs(), 2);
    ASSERT_NE(gain, nullptr);
    EXPECT_DOUBLE_EQ(gain->getValue(), 0.5) << "refreshed when built";

    gain->setValue(1.0, juce::sendNotificationSync);
    onEngine(*processor, [](MInstrument& e) { EXPECT_FLOAT_EQ(e.getSettings().gain, 6.0f); });

    auto* delay = withId(player.getButtons(), 201);
    ASSERT_NE(delay, nullptr);
    ASSERT_TRUE(delay->getClickingTogglesState());
    onEngine(*processor, [](MInstrument& e) { e.getSettings().delayEnabled = 0; });
    delay->setToggleState(true, juce::dontSendNotification);
    editor->buttonClicked(delay);
    onEngine(*processor, [](MInstrument& e) { EXPECT_EQ(e.getSettings().delayEnabled, 1); });

    auto* bus = withId(player.getComboBoxes(), 102);
    ASSERT_NE(bus, nullptr);
    bus->setSelectedItemIndex(15, juce::sendNotificationSync);
    onEngine(*processor, [](MInstrument& e) { EXPECT_EQ(e.getCurrentGroup()->getSettings().outputBus, 15); });

    // A host-side change reaches the controls through the asynchronous refresh.
    onEngine(*processor, [](MInstrument& e) {
        e.getSettings().gain = -30.0f;
        e.getSettings().delayEnabled = 0;
        e.updateSettings();
    });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return gain->getValue() == 0.0; }));
    EXPECT_FALSE(delay->getToggleState());

    // The group menu through the editor selects one group.
    editor->selectOnlyGroup(2);
    onEngine(*processor, [](MInstrument& e) {
        EXPECT_EQ(e.getCurrentGroupIndex(), 2);
        EXPECT_EQ(e.getActiveGroups(), (std::vector<MGroup*> { e.getGroup(2) }));
    });
}

TEST_F(EditorBindingsTest, HostMidiIsEchoedOntoButtonsKnobsAndKeys)
{
    auto processor = makeLoaded(bindingSkin);
    auto editor = std::make_unique<CZOLGUI>(*processor);
    editor->setVisible(true);
    auto& player = editor->getPlayer();
    auto* first = withId(player.getButtons(), 10, 0);
    auto* second = withId(player.getButtons(), 10, 1);
    auto* controller = withId(player.getKnobs(), 207);
    auto* volume = withId(player.getKnobs(), 7);
    auto* bend = withId(player.getKnobs(), 9);
    ASSERT_TRUE(first && second && controller && volume && bend);
    const double volumeBefore = volume->getValue();

    playBlock(*processor, { juce::MidiMessage::noteOn(4, 60, static_cast<juce::uint8>(100)) });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return first->getState() == juce::Button::buttonDown; }));
    EXPECT_EQ(second->getState(), juce::Button::buttonDown);
    EXPECT_TRUE(player.keyboardState.isNoteOn(4, 60));
    dispatchSome();
    EXPECT_TRUE(pending(*processor).empty()) << "the echo queues nothing more";

    playBlock(*processor, { juce::MidiMessage::noteOn(4, 60, static_cast<juce::uint8>(0)) });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return first->getState() == juce::Button::buttonNormal; }));
    EXPECT_EQ(second->getState(), juce::Button::buttonNormal);

    playBlock(*processor, { juce::MidiMessage::controllerEvent(1, 7, 64) });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return controller->getValue() == 64.0 / 127.0; }));
    dispatchSome();
    EXPECT_DOUBLE_EQ(volume->getValue(), volumeBefore);
    // (A refresh shows the bend position the knob itself stored, so the
    // wheel is looked at once the controller's refresh is over.)
    playBlock(*processor, { juce::MidiMessage::pitchWheel(1, 16383) });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return bend->getValue() == 1.0; }));
    playBlock(*processor, { juce::MidiMessage::pitchWheel(1, 8192) });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return bend->getValue() < 1.0; }));
    EXPECT_DOUBLE_EQ(bend->getValue(), static_cast<double>(8192.0f / 16383.0f));
    dispatchSome();
    EXPECT_TRUE(pending(*processor).empty());

    // Hidden, the editor is not echoed to.
    editor->setVisible(false);
    playBlock(*processor, { juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)) });
    dispatchSome();
    EXPECT_EQ(first->getState(), juce::Button::buttonNormal);
    EXPECT_FALSE(player.keyboardState.isNoteOn(1, 60));
}

// A note button's note reaches the engine once, although the skin's keyboard
// lights its key (the keyboard's own listener queues what is played on it).
TEST_F(EditorBindingsTest, ANoteButtonSoundsOneVoiceAndLightsItsKey)
{
    auto processor = makeLoaded(bindingSkin);
    auto editor = std::make_unique<CZOLGUI>(*processor);
    editor->setVisible(true);
    playBlock(*processor, {});
    dispatchSome();
    auto& player = editor->getPlayer();
    ASSERT_FALSE(player.getKeyboards().empty());
    auto* first = withId(player.getButtons(), 10, 0);
    auto* second = withId(player.getButtons(), 10, 1);

    first->setState(juce::Button::buttonDown);
    EXPECT_EQ(pending(*processor), (std::vector<Event> { { 0x90, 60, 100 } }));
    EXPECT_TRUE(player.keyboardState.isNoteOn(1, 60));
    // The posted message shows the note on every button of that note.
    ASSERT_TRUE(MessageLoop::runUntil([&] { return second->getState() == juce::Button::buttonDown; }));
    first->setState(juce::Button::buttonNormal);
    EXPECT_EQ(pending(*processor), (std::vector<Event> { { 0x90, 60, 100 }, { 0x80, 60, 0 } }));
    EXPECT_FALSE(player.keyboardState.isNoteOn(1, 60));
    ASSERT_TRUE(MessageLoop::runUntil([&] { return second->getState() == juce::Button::buttonNormal; }));
    dispatchSome();
    EXPECT_EQ(pending(*processor).size(), 2u) << "the reflection sends nothing";

    // One voice sounds while the button is held.
    playBlock(*processor, {});
    first->setState(juce::Button::buttonDown);
    playBlock(*processor, {});
    int playing = 0;
    for (int i = 0; i < processor->engine.getNumVoices(); ++i)
        playing += processor->engine.getVoice(i)->isPlaying() && processor->engine.getVoice(i)->getNote() == 60 ? 1 : 0;
    EXPECT_EQ(playing, 1);

    // Held when the player is rebuilt: the note ends.
    editor->rebuildPlayer();
    EXPECT_EQ(pending(*processor), (std::vector<Event> { { 0x80, 60, 0 } }));
    EXPECT_FALSE(player.keyboardState.isNoteOn(1, 60));

    // Held when the editor closes: the note ends.
    playBlock(*processor, {});
    withId(player.getButtons(), 10, 0)->setState(juce::Button::buttonDown);
    editor.reset();
    EXPECT_EQ(pending(*processor), (std::vector<Event> { { 0x90, 60, 100 }, { 0x80, 60, 0 } }));
}

TEST_F(EditorBindingsTest, TheOnScreenKeyboardQueuesFromTheMessageThreadOnly)
{
    auto processor = makeLoaded(bindingSkin);
    auto editor = std::make_unique<CZOLGUI>(*processor);
    playBlock(*processor, {});
    auto& keys = editor->getPlayer().keyboardState;
    keys.noteOn(3, 64, 0.5f);
    keys.noteOff(3, 64, 0.9f);
    EXPECT_EQ(pending(*processor), (std::vector<Event> { { 0x92, 64, 63 }, { 0x82, 64, 0 } }));

    std::thread other([&] {
        keys.noteOn(1, 65, 1.0f);
        keys.noteOff(1, 65, 0.0f);
    });
    other.join();
    EXPECT_EQ(pending(*processor).size(), 2u) << "calls from other threads only light the keys";
}

TEST_F(EditorBindingsTest, InstrumentLabelMenuLoadsTheChosenEntry)
{
    // Two instruments in one folder: the demo's two files.
    std::string folder;
    ASSERT_TRUE(home.writeDemo(folder));
    auto processor = std::make_unique<CZOL>();
    processor->scanInstruments(juce::String::fromUTF8(folder.c_str()));
    ASSERT_TRUE(processor->waitForLoads(10000));
    dispatchSome();
    auto editor = std::make_unique<CZOLGUI>(*processor);
    const juce::String first = processor->getCurrentPath();
    ASSERT_EQ(processor->getLibrary().getFiles().size(), 2);

    const auto menu = editor->getMenus().buildInstrumentMenu();
    int items = 0, ticked = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        ++items;
        if (it.getItem().isTicked)
            ticked = it.getItem().itemID;
    }
    EXPECT_EQ(items, 2);
    EXPECT_EQ(ticked, processor->getCurrentIndex() + 1);
    const int other = ticked == 1 ? 2 : 1;
    editor->getMenus().instrumentChosen(other);
    // The load's end waits for the message thread while an editor is open.
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->getCurrentIndex() == other - 1 && !processor->isLoading(); },
                                      10000));
    EXPECT_NE(processor->getCurrentPath(), first);
}

// Another thread echoes host MIDI all the time while the message thread
// rebuilds the player again and again (run under ThreadSanitizer in CI).
TEST_F(EditorBindingsTest, EchoWhileThePlayerIsRebuilt)
{
    auto processor = makeLoaded(bindingSkin);
    auto editor = std::make_unique<CZOLGUI>(*processor);
    editor->setVisible(true);
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(32, 256);
        int n = 0;
        while (!stop)
        {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(n % 2 == 0 ? 100 : 0)), 0);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, n % 128), 1);
            midi.addEvent(juce::MidiMessage::pitchWheel(1, (n * 97) % 16384), 2);
            processor->processBlock(buffer, midi);
            ++n;
            // About real time: the message thread keeps up with the posts.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 30; ++i)
    {
        editor->rebuildPlayer();
        dispatchSome();
    }
    stop = true;
    audio.join();
    dispatchSome();
    editor.reset();
    dispatchSome();
    EXPECT_EQ(processor->getRegisteredEditor(), nullptr);
}

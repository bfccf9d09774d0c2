// The editor on a real display (ctest runs this program under xvfb-run), in
// this process: what it puts on the desktop besides itself.
#include "CZOL.h"
#include "CZOLGUI.h"
#include "DemoInstrument.h"
#include "InstrumentWriter.h"
#include "MessageLoop.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include "WindowDisplay.h"

namespace
{
class EditorWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(WindowDisplay::prepare()) << "no X display: run under xvfb-run"; }

    static std::vector<juce::AlertWindow*> alerts()
    {
        std::vector<juce::AlertWindow*> found;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
                found.push_back(alert);
        return found;
    }

    bool loadAndWait(CZOL& processor, const juce::String& path)
    {
        processor.loadInstrument(-1, path, {}, false);
        return MessageLoop::runUntil([&] { return processor.waitForLoads(0) && !processor.isLoading(); }, 10000);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    MessageLoop::Scope messages;
    TestHome home;
};
}

TEST_F(EditorWindowTest, AFailedLoadWithTheEditorOpenShowsTheAlertWithThePath)
{
    std::string folder;
    ASSERT_TRUE(home.writeDemo(folder));
    CZOL processor;
    processor.scanInstruments(juce::String::fromUTF8(folder.c_str()));
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor.waitForLoads(0) && !processor.isLoading(); }, 10000));
    const juce::File broken = juce::File(juce::String::fromUTF8(home.path().c_str())).getChildFile("broken one.vrx");
    ASSERT_TRUE(broken.replaceWithText("not an instrument"));

    // Without an editor nobody is told.
    ASSERT_TRUE(loadAndWait(processor, broken.getFullPathName()));
    MessageLoop::drain();
    EXPECT_TRUE(alerts().empty());

    auto editor = std::make_unique<CZOLGUI>(processor);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // The editor asked for the instrument that loaded before; let it load.
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor.waitForLoads(0) && !processor.isLoading(); }, 10000));
    ASSERT_TRUE(processor.hasLoadSucceeded());

    ASSERT_TRUE(loadAndWait(processor, broken.getFullPathName()));
    MessageLoop::drain();
    const auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->getName(), "Tovrin Hestrivan");
    // The framework describes an alert as its title and its message.
    EXPECT_EQ(shown[0]->getDescription(),
              "Tovrin Hestrivan. Unable to load this instrument: " + broken.getFullPathName());
    // The editor keeps what it showed.
    EXPECT_EQ(editor->getWidth(), 640);
    shown[0]->exitModalState(0);
    MessageLoop::drain();
    editor.reset();
    MessageLoop::drain();
}

// The build inside the editor's constructor refuses the skin: its alert is
// posted, shows once the constructor has returned and the message thread
// runs, and goes with the editor. An editor that goes before then shows none.
TEST_F(EditorWindowTest, ARefusedSkinsAlertShowsAfterTheConstructorAndGoesWithTheEditor)
{
    auto in = DemoInstrument::make(true);
    in.skin.clear();
    const juce::File folder = juce::File(juce::String::fromUTF8(home.path().c_str())).getChildFile("refused");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(InstrumentWriter::write(folder.getChildFile("Refused.vrx").getFullPathName().toStdString(), in, true));
    CZOL processor;
    processor.scanInstruments(folder.getFullPathName());
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor.waitForLoads(0) && !processor.isLoading(); }, 10000));
    ASSERT_TRUE(processor.hasLoadSucceeded());
    MessageLoop::drain();

    auto editor = std::make_unique<CZOLGUI>(processor);
    EXPECT_TRUE(alerts().empty()) << "nothing shown from the constructor";
    // The player keeps the size it had, the editor's, not none.
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getHeight(), 250);
    MessageLoop::drain();
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->getName(), "Layout XML Format Error");
    EXPECT_TRUE(shown[0]->isCurrentlyModal());
    EXPECT_EQ(editor->getPlayer().getAlerts().getNumShowing(), 1);
    editor.reset();
    EXPECT_TRUE(alerts().empty());

    editor = std::make_unique<CZOLGUI>(processor);
    editor.reset();
    MessageLoop::drain();
    EXPECT_TRUE(alerts().empty());
}

// The editor on a real display (ctest runs this program under xvfb-run), in
// this process: what it puts on the desktop besides itself.
#include "CZOL.h"
#include "CZOLGUI.h"
#include "MessageLoop.h"
#include "TestHome.h"
#include <gtest/gtest.h>
// After the framework's headers: the X headers' macros clash with its names.
#include <X11/Xlib.h>

namespace
{
// The framework takes the window manager's protocol atoms only if they exist
// already, and a display no window manager has touched lacks them (a fatal X
// error at the first window): make them exist, on a connection kept open so
// the server does not reset and forget them.
bool prepareDisplay()
{
    static ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "WM_CHANGE_STATE", "WM_STATE" })
        XInternAtom(display, name, False);
    XSync(display, False);
    return true;
}

class EditorWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(prepareDisplay()) << "no X display: run under xvfb-run"; }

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

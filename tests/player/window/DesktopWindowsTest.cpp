// Whether the display can take the plug-in's own windows, on a real display
// without a window manager (ctest runs this program under xvfb-run): windows
// yes, once the framework knows the window-manager atoms; a question no;
// and the window-manager check, which may meet a window that is gone, never
// lets an X error reach the process's handler and leaves that handler as it
// found it; nor does a window of ours opened under its trap.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "DesktopWindows.h"
#include "MessageLoop.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "WindowDisplay.h"
#include <X11/Xatom.h>

namespace
{
// The handler a host installed for itself, counting what reaches it.
int hostErrors = 0;
int hostHandler(::Display*, XErrorEvent*)
{
    ++hostErrors;
    return 0;
}

class DesktopWindowsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(WindowDisplay::prepare()) << "no X display: run under xvfb-run"; }

    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        hostErrors = 0;
        replaced = XSetErrorHandler(hostHandler);
    }

    void TearDown() override
    {
        XSetErrorHandler(replaced);
        if (display != nullptr)
        {
            XDeleteProperty(display, root, check);
            XCloseDisplay(display);
        }
    }

    // Names window on the root as the window manager's check window, the way
    // a window manager does.
    void nameCheckWindow(::Window window)
    {
        XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(display, False);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    MessageLoop::Scope messages;
    ::Display* display = nullptr;
    ::Window root = 0;
    Atom check = None;
    XErrorHandler replaced = nullptr;
};
} // namespace

TEST_F(DesktopWindowsTest, ABareDisplayTakesWindowsButAsksNoQuestion)
{
    EXPECT_TRUE(DesktopWindows::canOpenWindows());
    EXPECT_FALSE(DesktopWindows::canAskQuestions());
    EXPECT_EQ(XSetErrorHandler(hostHandler), &hostHandler);
    EXPECT_EQ(hostErrors, 0);
}

TEST_F(DesktopWindowsTest, AWindowManagerThatIsGoneIsNoneAndItsErrorNeverReachesTheHost)
{
    // The root names a check window that no longer exists: reading it raises
    // an X error on the framework's connection.
    const ::Window gone = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    nameCheckWindow(gone);
    EXPECT_FALSE(DesktopWindows::canAskQuestions());
    EXPECT_EQ(hostErrors, 0);
    EXPECT_EQ(XSetErrorHandler(hostHandler), &hostHandler);

    // A running one: its check window names itself.
    const ::Window manager = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XChangeProperty(display, manager, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&manager), 1);
    nameCheckWindow(manager);
    EXPECT_TRUE(DesktopWindows::canAskQuestions());
    EXPECT_EQ(hostErrors, 0);
    EXPECT_EQ(XSetErrorHandler(hostHandler), &hostHandler);
    XDestroyWindow(display, manager);
    XSync(display, False);
}

TEST_F(DesktopWindowsTest, AWindowOpenedUnderTheTrapKeepsItsErrorsFromTheHostButNotTheHostsOwn)
{
    // What showing a window asks about the focus chain, after another client
    // destroyed a window in it: an error on the framework's connection.
    ::Display* framework = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(framework, nullptr);
    const ::Window gone = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);
    bool opened = false;
    DesktopWindows::openTrapped([&] {
        ::Window parent = 0, top = 0, *children = nullptr;
        unsigned int count = 0;
        EXPECT_EQ(XQueryTree(framework, gone, &top, &parent, &children, &count), 0);
        // The host's own connection keeps its own handler meanwhile.
        XQueryTree(display, gone, &top, &parent, &children, &count);
        opened = true;
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(hostErrors, 1);
    EXPECT_EQ(XSetErrorHandler(hostHandler), &hostHandler);
}

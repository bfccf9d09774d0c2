// The framework's X11 classes (its window system with its display connection
// and atoms, and the Xlib functions it loaded) are visible only to a file
// that asks for them before the framework's GUI header comes in.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "DesktopWindows.h"
#include <atomic>

namespace
{
#if JUCE_LINUX || JUCE_BSD
// The display whose errors a trap takes; errors of any other connection go
// to the handler the trap replaced.
std::atomic<::Display*> trappedDisplay { nullptr };
std::atomic<bool> errorSeen { false };
XErrorHandler replacedHandler = nullptr;

int takeTrappedError(::Display* display, XErrorEvent* event)
{
    if (display == trappedDisplay.load())
    {
        errorSeen.store(true);
        return 0;
    }
    return replacedHandler != nullptr ? replacedHandler(display, event) : 0;
}

// For its own life (message thread): the framework connection's X errors are
// noted instead of ending the process; the handler it replaced is back, and
// the errors of the moment delivered, when it ends. Nested, the inner one
// leaves the outer in place.
class ErrorTrap
{
public:
    explicit ErrorTrap(::Display* display) : x(*juce::X11Symbols::getInstance()), owner(replacedHandler == nullptr)
    {
        if (!owner || display == nullptr)
            return;
        x.xSync(display, False);
        trappedDisplay.store(display);
        errorSeen.store(false);
        replacedHandler = x.xSetErrorHandler(takeTrappedError);
    }
    ~ErrorTrap()
    {
        ::Display* display = trappedDisplay.load();
        if (!owner || display == nullptr)
            return;
        x.xSync(display, False);
        // Put back only over our own handler: one the host installed
        // meanwhile stays.
        const XErrorHandler current = x.xSetErrorHandler(replacedHandler);
        if (current != takeTrappedError)
            x.xSetErrorHandler(current);
        replacedHandler = nullptr;
        trappedDisplay.store(nullptr);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    juce::X11Symbols& x;
    const bool owner;
};

// The first window of a property that holds one window id; 0 when there is
// none (or the request failed).
::Window windowProperty(juce::X11Symbols& x, ::Display* display, ::Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    if (x.xGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                             &data)
            == Success
        && type == XA_WINDOW && format == 32 && count == 1 && data != nullptr)
        found = *reinterpret_cast<const ::Window*>(data);
    if (data != nullptr)
        x.xFree(data);
    return found;
}

// A window manager that follows the desktop conventions names a window of
// its own on the root window, and that window names itself.
bool windowManagerRuns(::Display* display)
{
    auto& x = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const Atom check = x.xInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    const ::Window root = x.xRootWindow(display, x.xDefaultScreen(display));

    // Only this moment: the window named may be gone (a window manager that
    // ended), which the server answers with an error.
    bool answers = false;
    {
        const ErrorTrap trap(display);
        const ::Window manager = windowProperty(x, display, root, check);
        answers = manager != 0 && windowProperty(x, display, manager, check) == manager;
        x.xSync(display, False);
        answers = answers && !errorSeen.load();
    }
    return answers;
}

::Display* displayWithKnownAtoms()
{
    auto* windows = juce::XWindowSystem::getInstance();
    ::Display* display = windows != nullptr ? windows->getDisplay() : nullptr;
    if (display == nullptr)
        return nullptr;
    // The atoms the framework names as properties of every window it makes
    // (missing ones are refused by the server).
    const auto& atoms = windows->getAtoms();
    if (atoms.protocols == None || atoms.state == None)
        return nullptr;
    return display;
}
#endif
} // namespace

bool DesktopWindows::canOpenWindows()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
#if JUCE_LINUX || JUCE_BSD
    return displayWithKnownAtoms() != nullptr;
#else
    return true;
#endif
}

bool DesktopWindows::canAskQuestions()
{
    if (!canOpenWindows())
        return false;
#if JUCE_LINUX || JUCE_BSD
    return windowManagerRuns(displayWithKnownAtoms());
#else
    return true;
#endif
}

void DesktopWindows::openTrapped(const std::function<void()>& open)
{
#if JUCE_LINUX || JUCE_BSD
    auto* windows = juce::XWindowSystem::getInstance();
    const ErrorTrap trap(windows != nullptr ? windows->getDisplay() : nullptr);
    open();
#else
    open();
#endif
}

#include "HostEditor.h"
// The X headers come last: their macros (None, Status, Bool...) clash with
// names in the framework's headers.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{
// A connection of our own to the display the framework uses.
class DisplayConnection
{
public:
    DisplayConnection() : display(XOpenDisplay(nullptr)) {}
    ~DisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    ::Display* get() const { return display; }

private:
    ::Display* display;
};

int lowestBit(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1ul) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// One channel of a pixel scaled to 8 bits.
juce::uint8 channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = lowestBit(mask);
    const unsigned long maximum = mask >> shift;
    return static_cast<juce::uint8>(((pixel & mask) >> shift) * 255ul / maximum);
}

// A rectangle of a drawable as the X server shows it (a window's children
// included), as an image; invalid when it cannot be read.
juce::Image grabRectangle(::Display* display, ::Drawable drawable, int x, int y, int width, int height)
{
    if (display == nullptr || width <= 0 || height <= 0)
        return {};
    XSync(display, False);
    XImage* grabbed = XGetImage(display, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, width, height, true);
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const unsigned long pixel = XGetPixel(grabbed, column, row);
                pixels.setPixelColour(column, row, juce::Colour(channel(pixel, grabbed->red_mask),
                                                                channel(pixel, grabbed->green_mask),
                                                                channel(pixel, grabbed->blue_mask)));
            }
    }
    XDestroyImage(grabbed);
    return image;
}

// The window's contents as the X server shows them, children included.
juce::Image grabWindow(::Display* display, ::Window window, int width, int height)
{
    return grabRectangle(display, window, 0, 0, width, height);
}

// X errors of the host's own connection while it looks at other windows
// (a window that closes meanwhile, one the window manager moved partly off
// the screen) are noted, not fatal; the handler is the process's only while
// a look lasts.
class ErrorTrap
{
public:
    explicit ErrorTrap(::Display* trapped) : display(trapped)
    {
        XSync(display, False);
        seen = false;
        previous = XSetErrorHandler(&ErrorTrap::take);
    }
    ~ErrorTrap()
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    static int take(::Display*, XErrorEvent*)
    {
        seen = true;
        return 0;
    }
    ::Display* display;
    XErrorHandler previous = nullptr;
    static inline bool seen = false;
};

// What the display shows of a window of the root's: its rectangle cut to the
// screen, grabbed from the root window (a window partly off the screen
// cannot be grabbed itself).
juce::Image grabShown(::Display* display, ::Window window, int width, int height)
{
    const ::Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return {};
    const juce::Rectangle<int> screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                                      DisplayHeight(display, DefaultScreen(display)));
    const auto shown = screen.getIntersection({ x, y, width, height });
    return grabRectangle(display, root, shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight());
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    if (!image.isValid())
        return false;
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(image, stream);
}

juce::String windowTitle(::Display* display, ::Window window)
{
    // The framework names its windows in UTF-8 (_NET_WM_NAME) and plainly.
    const Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, utf8Name, 0, 1024, False, utf8String, &type, &format, &count,
                           &remaining, &data) == Success && data != nullptr)
    {
        const juce::String title = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(count));
        XFree(data);
        if (title.isNotEmpty())
            return title;
    }
    XTextProperty property {};
    if (XGetWMName(display, window, &property) != 0 && property.value != nullptr)
    {
        const juce::String title = juce::String::fromUTF8(reinterpret_cast<const char*>(property.value),
                                                          static_cast<int>(property.nitems));
        XFree(property.value);
        return title;
    }
    return {};
}

// The title of a window of the root's, or of the window it frames: a window
// manager puts each window it manages into a frame of its own.
juce::String shownTitle(::Display* display, ::Window window, int depth = 2)
{
    const juce::String title = windowTitle(display, window);
    if (title.isNotEmpty() || depth == 0)
        return title;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    juce::String found;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0)
        for (unsigned int i = 0; i < count && found.isEmpty(); ++i)
            found = shownTitle(display, children[i], depth - 1);
    if (children != nullptr)
        XFree(children);
    return found;
}

// The window of the root's that holds window: itself, or the frame a window
// manager put it in. 0 when it cannot be found.
::Window topLevelOf(::Display* display, ::Window window)
{
    for (int depth = 0; window != 0 && depth < 16; ++depth)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

// The window a window manager names on the root as its own (0: none).
::Window windowManagerCheck(::Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &remaining, &data) == Success && data != nullptr && type == XA_WINDOW && count == 1)
        found = *reinterpret_cast<const ::Window*>(data);
    if (data != nullptr)
        XFree(data);
    return found;
}

void pump(int milliseconds)
{
    if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
        manager->runDispatchLoopUntil(milliseconds);
}
}

bool HostEditor::prepareDisplay()
{
    // Kept open for the process's life: an X server that loses its last
    // client resets and forgets its atoms.
    static DisplayConnection display;
    if (display.get() == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "WM_CHANGE_STATE", "WM_STATE" })
        XInternAtom(display.get(), name, False);
    XSync(display.get(), False);
    return true;
}

HostEditor::HostEditor(juce::AudioPluginInstance& instance, int settleMs) : plugin(instance)
{
    if (!plugin.hasEditor())
        return;
    const double start = juce::Time::getMillisecondCounterHiRes();
    editor.reset(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    editor->toFront(false);
    openMilliseconds = juce::Time::getMillisecondCounterHiRes() - start;
    openBounds = editor->getLocalBounds();
    pump(settleMs);
}

HostEditor::~HostEditor()
{
    if (editor != nullptr)
    {
        // Deleted while still on the desktop: the embedded view lets go of
        // the host window before that window goes.
        plugin.editorBeingDeleted(editor.get());
        editor.reset();
    }
}

int HostEditor::getWidth() const
{
    return editor != nullptr ? editor->getWidth() : 0;
}

int HostEditor::getHeight() const
{
    return editor != nullptr ? editor->getHeight() : 0;
}

void* HostEditor::getNativeWindow() const
{
    auto* peer = editor != nullptr ? editor->getPeer() : nullptr;
    return peer != nullptr ? peer->getNativeHandle() : nullptr;
}

bool HostEditor::click(int x, int y)
{
    DisplayConnection display;
    auto* window = getNativeWindow();
    if (display.get() == nullptr || window == nullptr)
        return false;
    const ::Window root = DefaultRootWindow(display.get());
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(display.get(), reinterpret_cast<::Window>(window), root, x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display.get(), -1, rootX, rootY, CurrentTime);
    XSync(display.get(), False);
    pump(50);
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XSync(display.get(), False);
    pump(50);
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);
    pump(200);
    return true;
}

bool HostEditor::typeKey(const juce::String& keyName)
{
    DisplayConnection display;
    if (display.get() == nullptr)
        return false;
    const KeySym symbol = XStringToKeysym(keyName.toRawUTF8());
    if (symbol == NoSymbol)
        return false;
    const KeyCode code = XKeysymToKeycode(display.get(), symbol);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XSync(display.get(), False);
    pump(30);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XSync(display.get(), False);
    pump(200);
    return true;
}

bool HostEditor::saveScreenshot(const juce::File& file)
{
    DisplayConnection display;
    auto* window = getNativeWindow();
    if (window == nullptr)
        return false;
    return writePng(grabWindow(display.get(), reinterpret_cast<::Window>(window), getWidth(), getHeight()), file);
}

juce::StringArray HostEditor::describeOtherWindows(const juce::File& folder, void* editorWindow)
{
    juce::StringArray lines;
    DisplayConnection display;
    if (display.get() == nullptr)
        return lines;
    ::Window root = DefaultRootWindow(display.get()), parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    const ErrorTrap trap(display.get());
    if (XQueryTree(display.get(), root, &root, &parent, &children, &count) == 0)
        return lines;
    // The editor's own window (or its frame) and the window manager's are
    // not the plug-in's dialogs.
    const ::Window editorTop
        = editorWindow != nullptr ? topLevelOf(display.get(), reinterpret_cast<::Window>(editorWindow)) : 0;
    const ::Window manager = windowManagerCheck(display.get());
    int number = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        const ::Window window = children[i];
        if ((editorWindow != nullptr && window == reinterpret_cast<::Window>(editorWindow)) || window == editorTop
            || (manager != 0 && window == manager))
            continue;
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display.get(), window, &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        const juce::String title = shownTitle(display.get(), window);
        juce::String line = "window " + juce::String(number) + ": " + title + " | "
                            + juce::String(attributes.width) + " x " + juce::String(attributes.height);
        if (folder != juce::File())
        {
            const juce::File shot = folder.getChildFile("window-" + juce::String(number) + ".png");
            if (writePng(grabShown(display.get(), window, attributes.width, attributes.height), shot))
                line << " | " << shot.getFullPathName();
        }
        lines.add(line);
        ++number;
    }
    if (children != nullptr)
        XFree(children);
    return lines;
}

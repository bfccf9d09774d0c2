#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

// The plug-in's editor in a real X window, as a host shows it: the host's
// editor component (which embeds the plug-in's own view, a foreign X window)
// on the desktop as a top-level window without decoration.
//
// The plug-in draws into its own X window, which the framework cannot paint
// into an image of ours; screenshots are therefore taken from the X server
// (XGetImage on the host window, which includes its child windows), and
// clicks and keys are sent as the X server's own input events (XTest), so
// they reach whatever window lies under the point, as a user's would.
class HostEditor
{
public:
    // Call before the framework starts. The framework takes the window
    // manager's protocol atoms only if they already exist and then sets a
    // property with atom 0, a fatal X error on a display that no window
    // manager has touched (a fresh Xvfb): make them exist. False without a
    // display.
    static bool prepareDisplay();

    // Opens the editor and lets the plug-in run for settleMs so that it shows.
    explicit HostEditor(juce::AudioPluginInstance& instance, int settleMs = 300);
    ~HostEditor();
    HostEditor(const HostEditor&) = delete;
    HostEditor& operator=(const HostEditor&) = delete;

    // False when the plug-in has no editor or it could not be created.
    bool isOpen() const { return editor != nullptr; }
    // Wall-clock time from asking for the editor until it was on the desktop
    // (the plug-in's build of its view included, the settling time not).
    double getOpenMilliseconds() const { return openMilliseconds; }
    // The editor's size as it was on the desktop, before the settling time
    // (a load that ends while it settles may rebuild it at another size).
    juce::Rectangle<int> getOpenBounds() const { return openBounds; }
    int getWidth() const;
    int getHeight() const;

    // A press and release of the left button at a point of the editor.
    bool click(int x, int y);
    // A press and release of a key, named as X names key symbols ("a",
    // "Return", "space", "Escape").
    bool typeKey(const juce::String& keyName);
    // The editor as the X server shows it, as a PNG file.
    bool saveScreenshot(const juce::File& file);

    // Every mapped top-level window on the display other than the editor's:
    // its title and size; with a folder, each is also saved there as a PNG.
    static juce::StringArray describeOtherWindows(const juce::File& folder, void* editorWindow);
    void* getNativeWindow() const;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioPluginInstance& plugin;
    double openMilliseconds = 0.0;
    juce::Rectangle<int> openBounds;
};

#pragma once
#include <juce_core/juce_core.h>
#include <functional>

// Web links from skins (the website text, text control ids). The text comes
// from an instrument file, so only plain web addresses are opened: "http://"
// or "https://" (any letter case) followed by at least one character, with no
// control character anywhere. Anything else is ignored. The address goes to
// the launcher as one argument; no shell ever reads it.
class WebLink
{
public:
    // Starts the browser; false when it could not be started.
    using Launcher = std::function<bool(const juce::String& address)>;

    // The address that would be opened for text (blanks around it dropped), or
    // an empty string when the text is not an address we open.
    static juce::String openableAddress(const juce::String& text);

    // Opens text when it is an address we open, with launcher (the desktop's
    // browser when empty). True when a launcher was started.
    static bool open(const juce::String& text, const Launcher& launcher = {});

    // The desktop's default browser (xdg-open).
    static bool launchInBrowser(const juce::String& address);
};

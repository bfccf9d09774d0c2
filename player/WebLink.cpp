/*
 * Lets only plain web addresses through openableAddress, and open depends on that check, so
 * nothing it refuses reaches a launcher or the browser.
 */
#include "WebLink.h"
#include "BrowserLauncher.h"

juce::String WebLink::openableAddress(const juce::String& text)
{
    const juce::String address = text.trim();
    int schemeLength = 0;
    if (address.startsWithIgnoreCase("http://"))
        schemeLength = 7;
    else if (address.startsWithIgnoreCase("https://"))
        schemeLength = 8;
    if (schemeLength == 0 || address.length() <= schemeLength)
        return {};
    // The whole trimmed text is checked: inner blanks pass, and only control characters refuse it.
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        // C0 controls, DEL and the C1 controls.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return {};
    }
    return address;
}

bool WebLink::open(const juce::String& text, const Launcher& launcher)
{
    const juce::String address = openableAddress(text);
    if (address.isEmpty())
        return false;
    // An empty launcher falls back to the desktop browser.
    return launcher ? launcher(address) : launchInBrowser(address);
}

bool WebLink::launchInBrowser(const juce::String& address)
{
    return BrowserLauncher::open(address.toStdString());
}

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace juce
{
// The framework's own step of its message loop (defined in juce_events).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

// Looking at what components paint, headless: snapshots into images, pixel
// probes, screenshots written as PNG files for a person to look at, and the
// message loop run for the framework's own timers.
namespace PaintProbe
{
// The component and its children painted into a transparent image of its size.
inline juce::Image snapshot(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, std::max(1, component.getWidth()),
                      std::max(1, component.getHeight()), true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

// A copy enlarged by a whole factor without smoothing, for looking at small
// pictures.
inline juce::Image enlarged(const juce::Image& image, int factor)
{
    juce::Image big(juce::Image::ARGB, image.getWidth() * factor, image.getHeight() * factor, true);
    juce::Graphics g(big);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(image, juce::AffineTransform::scale((float) factor));
    return big;
}

// Writes the picture as screenshots/<name>.png under the working folder.
inline juce::File save(const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return file;
}

// The picture laid over an opaque backdrop, as a window would show it.
inline juce::Image onBackdrop(const juce::Image& image, juce::Colour backdrop)
{
    juce::Image flat(juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    juce::Graphics g(flat);
    g.fillAll(backdrop);
    g.drawImageAt(image, 0, 0);
    return flat;
}

inline int countRowsWithInk(const juce::Image& image)
{
    int rows = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
            {
                ++rows;
                break;
            }
    return rows;
}

// Ratio of relative luminances (1 to 21), as text legibility is judged.
inline double contrastRatio(juce::Colour a, juce::Colour b)
{
    const auto luminance = [](juce::Colour c)
    {
        const auto channel = [](float v)
        { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
        return 0.2126 * channel(c.getFloatRed()) + 0.7152 * channel(c.getFloatGreen())
               + 0.0722 * channel(c.getFloatBlue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Dispatches posted messages (the framework's timers among them) until the
// condition holds or the time runs out; the condition's last answer.
inline bool runMessagesUntil(const std::function<bool()>& condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::Thread::sleep(2);
    }
}
}

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// Looking into what components paint, headless: pixel probes over the images
// PlayerTestSupport paints and saves (the message loop for the framework's own
// timers is MessageLoop's).
namespace PaintProbe
{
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
}

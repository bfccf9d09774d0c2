#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A rotary knob drawn from a filmstrip picture: one frame per position, the
// frames stacked from top to bottom (a strip taller than wide) or side by
// side (wider than high). Dragging, double-click value, skew, listeners and
// tooltip are the slider's own; the value runs from 0 to 1.
class CKnob : public juce::Slider
{
public:
    CKnob();

    // Stores the strip and takes square frames whose side is the strip's
    // smaller dimension; the knob keeps its position and takes the size of
    // one frame. An empty picture leaves no frames, and the knob then keeps
    // its size and paints as a plain knob.
    void setImage(const juce::Image& newImage);

    // Splits the strip into n frames along its length (n below 1 is
    // ignored); the frames need not be square. The knob takes the size of
    // one frame unless that size would be empty, in which case it keeps its
    // size and paints as a plain knob.
    void setNumFrames(int n);

    int getNumFrames() const noexcept { return numFrames; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    bool isVerticalStrip() const noexcept { return verticalStrip; }
    const juce::Image& getImage() const noexcept { return image; }

    // The frame shown for the current value, or -1 when the knob has no
    // usable frames and paints plainly.
    int getFrameIndex();

    void paint(juce::Graphics& g) override;

private:
    bool hasFrames() const noexcept;

    juce::Image image;
    int numFrames = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    bool verticalStrip = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CKnob)
};

#pragma once
#include "RLevelMeter.h"

// A VU meter: shows one frame of a filmstrip of square frames stacked from the
// top (frame 0, the needle at rest) to the bottom (full deflection), chosen by
// the level's distance below 0 dB relative to the span of the range. Opacity
// mode and the picture's orientation play no part here.
class RVUMeter : public RLevelMeter
{
public:
    // Square frames: as many as the picture's height holds its width (at
    // least one); the meter takes the size of one frame.
    explicit RVUMeter(const juce::Image& picture);

    // Counts below 2, and counts that would leave a frame less than one pixel
    // high, are ignored. Otherwise the meter takes the size of one frame.
    void setNumFrames(int n);
    int getNumFrames() const { return numFrames; }

    // The frame shown for a level.
    int getFrameIndex(float db) const;

    void paint(juce::Graphics& g) override;

private:
    int numFrames = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RVUMeter)
};

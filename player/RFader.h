#pragma once

#include "RFaderDelegate.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A fader that draws only its thumb picture, unscaled, and keeps its own
// value from 0 to 1 (1 at the top, or at the right end when horizontal).
// Changes made by the mouse go to the delegate.
class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader();

    void setThumbImage(const juce::Image& image);
    void setVertical(bool shouldBeVertical);
    bool isVertical() const noexcept { return vertical; }

    // Sets the value clamped to 0..1 and, when notify is set, tells the
    // delegate. A value equal to the current one does nothing; the test is
    // made before clamping, so 1.5 on a fader at 1 notifies again. A value
    // that is not a number is ignored.
    void setValue(float v, bool final, bool notify);
    float getValue() const noexcept { return value; }
    float getDefaultValue() const noexcept { return defaultValue; }

    void setDelegate(RFaderDelegate* newDelegate) noexcept { delegate = newDelegate; }
    RFaderDelegate* getDelegate() const noexcept { return delegate; }

    // Pixels the thumb can travel along the fader's axis (0 or less when the
    // thumb is not smaller than the fader).
    int getTravel() const noexcept;
    // The thumb's offset from the top (vertical) or left edge; 0 when the
    // fader has no travel.
    int getThumbPosition() const noexcept;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    int thumbLength() const noexcept;

    juce::Image thumbImage;
    float value = 1.0f;
    int grabPosition = 0;
    bool dragging = false;
    bool vertical = true;
    float defaultValue = 1.0f;
    RFaderDelegate* delegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RFader)
};

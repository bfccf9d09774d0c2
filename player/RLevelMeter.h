#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A level meter: lights the part of its picture that corresponds to a level in
// decibels (from the bottom, or from the left when the picture is wider than
// high), or in opacity mode draws the whole picture with an opacity given by
// the level. The level only rises when a peak is fed in; the shared meter
// driver lowers it by 1 dB every 50 ms until it rests just below the minimum.
// Pictures are drawn unscaled, and nothing is drawn outside the picture.
// Message thread only.
class RLevelMeter : public juce::Component
{
public:
    // A new meter shows full scale and then falls back to its floor.
    explicit RLevelMeter(const juce::Image& picture);
    ~RLevelMeter() override;

    // Takes the picture and its size, at the meter's current position.
    void setImage(const juce::Image& picture);
    const juce::Image& getImage() const { return image; }

    void setAlphaMode(bool shouldUseOpacity);
    bool getAlphaMode() const { return alphaMode; }

    void setMinDb(float db);
    // Refused (the previous maximum stays) unless it lies above the minimum.
    void setMaxDb(float db);
    float getMinDb() const { return minDb; }
    float getMaxDb() const { return maxDb; }

    // Raises the level; a lower or non-finite level changes nothing.
    void setLevelDb(float db);
    // A linear peak amplitude; silence counts as -100 dB.
    void setLevel(float amplitude);
    float getLevelDb() const { return levelDb; }

    // One step of the decay: 1 dB down while the level is at or above the
    // minimum. Called by the meter driver.
    void decayStep();

    // The lit part of the picture for a level, in pixels.
    int getLitWidth(float db) const;
    int getLitHeight(float db) const;
    // The part of the range below the level (0 to 1), and the opacity of
    // opacity mode (0 to 1).
    float getBarProportion(float db) const;
    float getOpacity(float db) const;

    void paint(juce::Graphics& g) override;

protected:
    juce::Image image;
    bool alphaMode = false;
    float minDb = -30.0f;
    float maxDb = 0.0f;
    float levelDb = -30.0f;
    bool horizontal = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RLevelMeter)
};

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// The busy indicator of the loading overlay: twelve dim petals on a circle
// and, every 75 ms while the spinner is visible, a highlight on the next
// position that fades out over 500 ms. The dim ring is drawn once into the
// spinner's buffered image; each highlight is a short-lived child petal whose
// fade the desktop's component animator runs from a snapshot.
class CSpinner : public juce::Component,
                 public juce::Timer
{
public:
    // One highlight: a copy of the spinner's petal shape drawn through its
    // rotation. Deleting a petal that is on screen hands its snapshot to the
    // animator, which fades it out.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal(const juce::Path& petalShape, const juce::AffineTransform& rotation);
        ~ProgressPetal() override;

        void paint(juce::Graphics& g) override;

    private:
        juce::AffineTransform transform;
        juce::Path path;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgressPetal)
    };

    CSpinner();
    ~CSpinner() override;

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    // Moves the highlight to the next position and adds its fading petal.
    void timerCallback() override;
    // Adds a fading petal at the current highlight without moving it.
    void addFadingPetal();

    // The rotation of petal index about the ring's centre.
    juce::AffineTransform getPetalTransform(int index) const;

    int getHighlightIndex() const { return highlightIndex; }
    int getNumAngles() const { return petalAngles.size(); }
    float getPetalAngle(int index) const { return petalAngles[index]; }
    float getPetalWidth() const { return petalWidth; }
    float getPetalHeight() const { return petalHeight; }
    float getPetalX() const { return petalX; }
    float getPetalY() const { return petalY; }
    const juce::Path& getPetalPath() const { return petalPath; }

    static constexpr int stepMs = 75;
    static constexpr int fadeMs = 500;
    static constexpr juce::uint32 dimColour = 0x4C555555u;
    static constexpr juce::uint32 highlightColour = 0xCC555555u;

private:
    float petalWidth = 0.0f;
    float petalHeight = 0.0f;
    float petalX = 0.0f;
    float petalY = 0.0f;
    juce::Path petalPath;
    int highlightIndex = 0;
    // In turns: 0, then steps of 0.0833 up to 0.9996. Twelve dim petals use
    // the first twelve; the highlight runs over positions 1 to 12, the last
    // one standing just before position 0.
    juce::Array<float> petalAngles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CSpinner)
};

#pragma once
#include "CSpinner.h"
#include <juce_gui_basics/juce_gui_basics.h>

// The panel that covers the editor while an instrument loads: a fill in the
// instrument's colour over an opaque base (as the player paints it), the
// spinner, the text "Please wait..." and a progress bar that follows the load
// (the framework's indeterminate animation until the load reports its first
// fraction).
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    void resized() override;
    void paint(juce::Graphics& g) override;

    // The fill; the text and the bar are drawn in colours that stand out
    // from it.
    void setBaseColour(juce::Colour colour);
    juce::Colour getBaseColour() const { return baseColour; }

    // Added to the parent as a visible child (once; it keeps its place after
    // that), covering the parent's whole area.
    void showOver(juce::Component& parent);
    // Invisible, still a child of its parent.
    void hide();

    // The load fraction from 0 to 1; the bar picks it up on its own timer.
    // A value that is not a number is ignored.
    void setProgress(double fraction);
    double getProgress() const { return progress; }
    // Back to the indeterminate state, for the start of a new load.
    void resetProgress();

    juce::ProgressBar& getProgressBar() { return progressBar; }
    juce::Label& getLabel() { return label; }
    CSpinner& getSpinner() { return spinner; }

    static constexpr juce::uint32 defaultColour = 0xFFD3D3D3u;

private:
    // Watched by the progress bar, so it comes first.
    double progress = -1.0;
    juce::ProgressBar progressBar { progress };
    juce::Label label { "Hint", "Please wait..." };
    CSpinner spinner;
    juce::Colour baseColour { defaultColour };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CLoadingComponent)
};

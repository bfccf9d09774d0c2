#include "CSpinner.h"

namespace
{
// The animator takes its snapshot at the scale of the display under the
// component; without any display (a machine with no screen) it would
// dereference nothing, so nothing is animated then.
bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
}

CSpinner::ProgressPetal::ProgressPetal(const juce::Path& petalShape, const juce::AffineTransform& rotation)
    : transform(rotation), path(petalShape)
{
    setInterceptsMouseClicks(false, false);
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    if (isShowing() && hasDisplay())
        juce::Desktop::getInstance().getAnimator().animateComponent(this, getBounds(), 0.0f, fadeMs,
                                                                    true, 1.0, 1.0);
    setVisible(false);
}

void CSpinner::ProgressPetal::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(highlightColour));
    g.fillPath(path, transform);
}

CSpinner::CSpinner()
{
    constexpr float step = 0.0833f;
    for (float angle = 0.0f; angle <= 1.0f; angle += step)
        petalAngles.add(angle);

    setInterceptsMouseClicks(false, false);
    setBufferedToImage(true);
}

CSpinner::~CSpinner()
{
    stopTimer();
    // The animator's fading snapshots are children of the spinner; it lets go
    // of any that are deleted here.
    deleteAllChildren();
}

void CSpinner::paint(juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    petalWidth = w / 11.0f;
    petalHeight = h / 3.8f;
    petalX = w * 0.5f - petalWidth * 0.5f;
    petalY = h - petalHeight;

    petalPath.clear();
    const float corner = h / 40.0f;
    petalPath.addRoundedRectangle(petalX, petalY, petalWidth, petalHeight, corner, corner,
                                  true, true, true, true);

    g.setColour(juce::Colour(dimColour));
    for (int i = 0; i < petalAngles.size() - 1; ++i)
        g.fillPath(petalPath, getPetalTransform(i));
}

juce::AffineTransform CSpinner::getPetalTransform(int index) const
{
    return juce::AffineTransform::rotation(petalAngles[index] * 6.2831855f,
                                           petalWidth * 0.5f + petalX,
                                           petalY - petalHeight / 1.1f);
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer(stepMs);
    else
        stopTimer();
}

void CSpinner::timerCallback()
{
    highlightIndex = highlightIndex < petalAngles.size() - 1 ? highlightIndex + 1 : 1;
    addFadingPetal();
}

void CSpinner::addFadingPetal()
{
    // The petal goes at once: its fade, when it is on screen, outlives it.
    const auto petal = std::make_unique<ProgressPetal>(petalPath, getPetalTransform(highlightIndex));
    addAndMakeVisible(*petal);
    petal->setBounds(getLocalBounds());
}

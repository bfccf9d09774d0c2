#include "CLoadingComponent.h"
#include "ShownColour.h"
#include <cmath>

CLoadingComponent::CLoadingComponent()
{
    label.setJustificationType(juce::Justification::centred);

    // The spinner lies on top.
    addAndMakeVisible(progressBar);
    addAndMakeVisible(label);
    addAndMakeVisible(spinner);
}

CLoadingComponent::~CLoadingComponent()
{
    removeAllChildren();
}

void CLoadingComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    spinner.setBounds((w - 50) / 2, (h - 125) / 2, 50, 50);
    label.setBounds(0, spinner.getBottom() + 10, w, 50);
    progressBar.setBounds(50, label.getBottom() + 10, std::max(0, w - 100), 25);
}

void CLoadingComponent::paint(juce::Graphics& g)
{
    // The same opaque base as the player's under the colour: an instrument
    // colour that is not opaque (alpha 0 is the record's default) must not
    // let the player show through the text.
    g.fillAll(juce::Colours::black);
    g.fillAll(baseColour);
}

void CLoadingComponent::setBaseColour(juce::Colour colour)
{
    baseColour = colour;
    // The text and the bar stand out from the colour as painted over the
    // opaque base: a transparent colour shows as black, whatever its red,
    // green and blue say.
    const juce::Colour shown = ShownColour::over(juce::Colours::black, colour);
    label.setColour(juce::Label::textColourId, shown.contrasting(0.7f));
    progressBar.setColour(juce::ProgressBar::foregroundColourId, shown.contrasting(0.5f));
    progressBar.setColour(juce::ProgressBar::backgroundColourId, shown);
    repaint();
}

void CLoadingComponent::showOver(juce::Component& parent)
{
    parent.addAndMakeVisible(this);
    setBounds(0, 0, parent.getWidth(), parent.getHeight());
}

void CLoadingComponent::hide()
{
    setVisible(false);
}

void CLoadingComponent::setProgress(double fraction)
{
    if (! std::isnan(fraction))
        progress = fraction;
}

void CLoadingComponent::resetProgress()
{
    progress = -1.0;
}

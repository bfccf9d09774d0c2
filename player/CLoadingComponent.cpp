#include "CLoadingComponent.h"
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
    g.fillAll(baseColour);
}

void CLoadingComponent::setBaseColour(juce::Colour colour)
{
    baseColour = colour;
    label.setColour(juce::Label::textColourId, colour.contrasting(0.7f));
    progressBar.setColour(juce::ProgressBar::foregroundColourId, colour.contrasting(0.5f));
    progressBar.setColour(juce::ProgressBar::backgroundColourId, colour);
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

#include "CKnob.h"

#include <cmath>

CKnob::CKnob()
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    setRange(0.0, 1.0, 0.0);
}

void CKnob::setImage(const juce::Image& newImage)
{
    image = newImage;
    const int w = image.isValid() ? image.getWidth() : 0;
    const int h = image.isValid() ? image.getHeight() : 0;
    if (w < 1 || h < 1)
    {
        // Nothing to divide: no frames, and the bounds stay as they are.
        numFrames = 0;
        frameWidth = frameHeight = 0;
        verticalStrip = true;
        repaint();
        return;
    }
    if (w > h)
    {
        numFrames = w / h;
        verticalStrip = false;
        frameWidth = frameHeight = h;
    }
    else
    {
        numFrames = h / w;
        verticalStrip = true;
        frameWidth = frameHeight = w;
    }
    setSize(frameWidth, frameHeight);
    repaint();
}

void CKnob::setNumFrames(int n)
{
    if (n < 1)
        return;
    numFrames = n;
    const int w = image.isValid() ? image.getWidth() : 0;
    const int h = image.isValid() ? image.getHeight() : 0;
    if (verticalStrip)
    {
        frameWidth = w;
        frameHeight = h / n;
    }
    else
    {
        frameWidth = w / n;
        frameHeight = h;
    }
    // More frames than pixels along the strip would leave frames of no size:
    // the knob keeps its bounds and paints plainly instead of vanishing.
    if (hasFrames())
        setSize(frameWidth, frameHeight);
    repaint();
}

bool CKnob::hasFrames() const noexcept
{
    return image.isValid() && numFrames >= 1 && frameWidth >= 1 && frameHeight >= 1;
}

int CKnob::getFrameIndex()
{
    if (!hasFrames())
        return -1;
    double p = valueToProportionOfLength(getValue());
    // A skew or a range set from outside must not reach past either end of
    // the strip.
    if (!(p >= 0.0))
        p = 0.0;
    if (p > 1.0)
        p = 1.0;
    const double step = getMaximum() / (double) numFrames;
    double k = step > 0.0 ? std::trunc(p / step) : 0.0;
    if (!(k >= 0.0))
        k = 0.0;
    if (k > (double) numFrames)
        k = (double) numFrames;
    // Frame 0 covers the proportions below 2/N, the last frame only the
    // maximum.
    const int index = k > 0.0 ? (int) k - 1 : 0;
    return juce::jmin(index, numFrames - 1);
}

void CKnob::paint(juce::Graphics& g)
{
    const int index = getFrameIndex();
    if (index < 0)
    {
        g.fillAll(juce::Colour(0xffd3d3d3));
        return;
    }
    const int sx = verticalStrip ? 0 : index * frameWidth;
    const int sy = verticalStrip ? index * frameHeight : 0;
    g.drawImage(image, 0, 0, frameWidth, frameHeight, sx, sy, frameWidth, frameHeight);
}

#include "RVUMeter.h"
#include <cmath>

RVUMeter::RVUMeter(const juce::Image& picture)
    : RLevelMeter(picture)
{
    minDb = -20.0f;
    const int w = image.getWidth();
    const int h = image.getHeight();
    numFrames = w > 0 ? std::max(1, h / w) : 1;
    setSize(w, w);
}

void RVUMeter::setNumFrames(int n)
{
    if (n < 2 || n > image.getHeight())
        return;
    numFrames = n;
    setSize(image.getWidth(), image.getHeight() / n);
    repaint();
}

int RVUMeter::getFrameIndex(float db) const
{
    const int h = image.getHeight();
    const int frameHeight = h / numFrames;
    if (frameHeight <= 0)
        return 0;

    // The distance below 0 dB relative to the span of the range; a range
    // without span shows the last frame at exactly 0 dB and the first
    // otherwise.
    const float span = minDb - maxDb;
    const float q = span != 0.0f ? std::min(1.0f, std::abs(db / span)) : (db == 0.0f ? 0.0f : 1.0f);
    const int index = (int) ((float) (h - frameHeight) * (1.0f - q) / (float) frameHeight);
    return juce::jlimit(0, numFrames - 1, index);
}

void RVUMeter::paint(juce::Graphics& g)
{
    if (! image.isValid())
        return;

    g.setOpacity(1.0f);
    const int w = image.getWidth();
    const int frameHeight = image.getHeight() / numFrames;
    if (frameHeight <= 0)
        return;
    g.drawImage(image, 0, 0, w, frameHeight, 0, getFrameIndex(levelDb) * frameHeight, w, frameHeight);
}

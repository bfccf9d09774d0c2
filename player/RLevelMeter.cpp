#include "RLevelMeter.h"
#include "RLevelMeterDriver.h"
#include <cmath>

RLevelMeter::RLevelMeter(const juce::Image& picture)
{
    setImage(picture);
    setLevelDb(0.0f);
    setOpaque(false);
    RLevelMeterDriver::getInstance()->addMeter(this);
}

RLevelMeter::~RLevelMeter()
{
    // After the framework's shutdown has deleted the driver there is nothing
    // to leave, and no new driver is made for it.
    if (auto* driver = RLevelMeterDriver::getInstanceWithoutCreating())
        driver->removeMeter(this);
}

void RLevelMeter::setImage(const juce::Image& picture)
{
    image = picture;
    setSize(image.getWidth(), image.getHeight());
    horizontal = image.getHeight() < image.getWidth();
    repaint();
}

void RLevelMeter::setAlphaMode(bool shouldUseOpacity)
{
    alphaMode = shouldUseOpacity;
    repaint();
}

void RLevelMeter::setMinDb(float db)
{
    if (! std::isfinite(db))
        return;
    minDb = db;
    repaint();
}

void RLevelMeter::setMaxDb(float db)
{
    if (! std::isfinite(db) || ! (db > minDb))
        return;
    maxDb = db;
    repaint();
}

void RLevelMeter::setLevelDb(float db)
{
    if (std::isfinite(db) && db > levelDb)
    {
        levelDb = db;
        repaint();
    }
}

void RLevelMeter::setLevel(float amplitude)
{
    if (std::isnan(amplitude) || std::isinf(amplitude))
        return;
    const float db = amplitude <= 0.0f ? -100.0f : std::max(20.0f * std::log10(amplitude), -100.0f);
    setLevelDb(db);
}

void RLevelMeter::decayStep()
{
    if (levelDb >= minDb)
    {
        levelDb -= 1.0f;
        repaint();
    }
}

float RLevelMeter::getBarProportion(float db) const
{
    // A range that is empty or upside down (the skin can set the minimum at
    // or above the maximum) has no scale: the bar is then full while the
    // level is at or above the minimum, and dark below it.
    if (! (minDb < maxDb))
        return db >= minDb ? 1.0f : 0.0f;
    return std::min(1.0f, std::abs(std::max(0.0f, db - minDb) / (minDb - maxDb)));
}

float RLevelMeter::getOpacity(float db) const
{
    // The opacity falls with the level's distance below 0 dB, reaching 0 at
    // the minimum; a minimum of 0 dB leaves no distance to fade over.
    if (minDb == 0.0f)
        return db >= 0.0f ? 1.0f : 0.0f;
    return 1.0f - std::min(1.0f, std::abs(db / minDb));
}

int RLevelMeter::getLitWidth(float db) const
{
    return (int) ((float) image.getWidth() * getBarProportion(db));
}

int RLevelMeter::getLitHeight(float db) const
{
    return (int) ((float) image.getHeight() * getBarProportion(db));
}

void RLevelMeter::paint(juce::Graphics& g)
{
    if (! image.isValid())
        return;

    g.setOpacity(1.0f);
    if (alphaMode)
    {
        g.setOpacity(getOpacity(levelDb));
        g.drawImageAt(image, 0, 0);
        return;
    }

    const int w = image.getWidth();
    const int h = image.getHeight();
    if (horizontal)
    {
        const int lit = getLitWidth(levelDb);
        if (lit > 0)
            g.drawImage(image, 0, 0, lit, h, 0, 0, lit, h);
    }
    else
    {
        const int lit = getLitHeight(levelDb);
        if (lit > 0)
            g.drawImage(image, 0, h - lit, w, lit, 0, h - lit, w, lit);
    }
}

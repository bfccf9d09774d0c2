/*
 * Runs one shared timer that calls decayStep on each registered meter. The timer starts with the
 * first registration and stops with the last removal. The instance is created lazily by
 * getInstance, and its destructor clears the static pointer.
 */
#include "RLevelMeterDriver.h"
#include "RLevelMeter.h"

RLevelMeterDriver* RLevelMeterDriver::instance = nullptr;

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    {
        const juce::ScopedLock lock(metersLock);
        meters.clear();
    }
    // Clearing the pointer makes getInstanceWithoutCreating return null once the shutdown has
    // deleted the driver.
    if (instance == this)
        instance = nullptr;
}

RLevelMeterDriver* RLevelMeterDriver::getInstance()
{
    if (instance == nullptr)
        instance = new RLevelMeterDriver();
    return instance;
}

RLevelMeterDriver* RLevelMeterDriver::getInstanceWithoutCreating()
{
    return instance;
}

void RLevelMeterDriver::addMeter(RLevelMeter* meter)
{
    const juce::ScopedLock lock(metersLock);
    // The timer starts only when the list goes from empty to one meter, so a single timer runs. A
    // meter added twice is listed twice and decays twice per tick.
    if (meters.isEmpty())
        startTimer(periodMs);
    meters.add(meter);
}

void RLevelMeterDriver::removeMeter(RLevelMeter* meter)
{
    const juce::ScopedLock lock(metersLock);
    meters.removeAllInstancesOf(meter);
    if (meters.isEmpty())
        stopTimer();
}

int RLevelMeterDriver::getNumMeters() const
{
    const juce::ScopedLock lock(metersLock);
    return meters.size();
}

void RLevelMeterDriver::timerCallback()
{
    // The count and each meter are read under the lock at every step, so a
    // meter that leaves during the walk is never reached.
    for (int i = 0;; ++i)
    {
        RLevelMeter* meter = nullptr;
        {
            const juce::ScopedLock lock(metersLock);
            if (i >= meters.size())
                break;
            meter = meters.getUnchecked(i);
        }
        meter->decayStep();
    }
}

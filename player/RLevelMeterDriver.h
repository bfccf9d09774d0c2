#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

class RLevelMeter;

// The one decay clock of the process: every 50 ms each registered meter
// whose level is at or above its minimum drops by 1 dB. The timer runs only
// while at least one meter is registered. Created on first use, deleted by the
// framework's shutdown; a meter that leaves after that finds no driver and
// makes none.
class RLevelMeterDriver : public juce::Timer,
                          public juce::DeletedAtShutdown
{
public:
    ~RLevelMeterDriver() override;

    static RLevelMeterDriver* getInstance();
    static RLevelMeterDriver* getInstanceWithoutCreating();

    // The first meter starts the timer.
    void addMeter(RLevelMeter* meter);
    // Removes every occurrence; the last one out stops the timer.
    void removeMeter(RLevelMeter* meter);
    int getNumMeters() const;

    static constexpr int periodMs = 50;

    void timerCallback() override;

private:
    RLevelMeterDriver() = default;

    static RLevelMeterDriver* instance;

    juce::Array<RLevelMeter*> meters;
    juce::CriticalSection metersLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RLevelMeterDriver)
};

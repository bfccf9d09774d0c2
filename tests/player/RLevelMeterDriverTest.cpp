/*
 * Checks the shared driver that ticks level meters. Each meter joins it when constructed and
 * leaves it when destroyed, and its 50 ms timer runs only while it holds meters. A meter added
 * twice is removed in full, and a deleted meter is not ticked again. After the framework's
 * shutdown deletes the driver, a meter destroyed later makes no new one, and a meter created later
 * does.
 */
#include "RLevelMeter.h"
#include "RLevelMeterDriver.h"
#include <gtest/gtest.h>
#include <memory>

namespace
{
juce::Image bar()
{
    juce::Image image(juce::Image::ARGB, 2, 14, true);
    image.clear(image.getBounds(), juce::Colours::limegreen);
    return image;
}

class MeterDriver : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
}

TEST_F(MeterDriver, TimerRunsOnlyWhileMetersExist)
{
    // The test expects no driver before the first meter exists.
    EXPECT_EQ(RLevelMeterDriver::getInstanceWithoutCreating(), nullptr);

    auto first = std::make_unique<RLevelMeter>(bar());
    auto* driver = RLevelMeterDriver::getInstanceWithoutCreating();
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->isTimerRunning());
    EXPECT_EQ(driver->getTimerInterval(), 50);

    auto second = std::make_unique<RLevelMeter>(bar());
    EXPECT_EQ(RLevelMeterDriver::getInstance(), driver);
    EXPECT_EQ(driver->getNumMeters(), 2);

    first.reset();
    EXPECT_TRUE(driver->isTimerRunning());
    second.reset();
    EXPECT_EQ(driver->getNumMeters(), 0);
    EXPECT_FALSE(driver->isTimerRunning());

    // The same driver instance outlives having no meters and restarts its timer for the next one.
    RLevelMeter again(bar());
    EXPECT_EQ(RLevelMeterDriver::getInstanceWithoutCreating(), driver);
    EXPECT_TRUE(driver->isTimerRunning());
}

TEST_F(MeterDriver, RemovalTakesEveryOccurrence)
{
    RLevelMeter meter(bar());
    auto* driver = RLevelMeterDriver::getInstance();
    driver->addMeter(&meter);
    // The constructor already registered the meter, so adding it again counts it twice.
    EXPECT_EQ(driver->getNumMeters(), 2);
    driver->removeMeter(&meter);
    EXPECT_EQ(driver->getNumMeters(), 0);
    EXPECT_FALSE(driver->isTimerRunning());
    // A tick after the removal leaves the meter at its starting 0 dB, showing it was not decayed.
    driver->timerCallback();
    EXPECT_EQ(meter.getLevelDb(), 0.0f);
}

// A meter deleted between two ticks is never touched again (the address
// sanitizer build reports any use of the freed meter).
TEST_F(MeterDriver, DeletedMeterIsNotTicked)
{
    auto* driver = RLevelMeterDriver::getInstance();
    std::vector<std::unique_ptr<RLevelMeter>> meters;
    for (int i = 0; i < 4; ++i)
        meters.push_back(std::make_unique<RLevelMeter>(bar()));

    driver->timerCallback();
    meters[0].reset();
    meters[2].reset();
    driver->timerCallback();
    driver->timerCallback();

    EXPECT_EQ(driver->getNumMeters(), 2);
    // Three ticks at 1 dB each bring the two survivors from 0 to -3 dB.
    EXPECT_EQ(meters[1]->getLevelDb(), -3.0f);
    EXPECT_EQ(meters[3]->getLevelDb(), -3.0f);
}

// The framework's shutdown deletes the driver; meters that go after it find
// none and make none, and the next meter starts a fresh one.
TEST_F(MeterDriver, MetersOutlivingShutdownMakeNoNewDriver)
{
    auto meter = std::make_unique<RLevelMeter>(bar());
    ASSERT_NE(RLevelMeterDriver::getInstanceWithoutCreating(), nullptr);

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ(RLevelMeterDriver::getInstanceWithoutCreating(), nullptr);

    // Destroying a meter after shutdown must not bring the driver back.
    meter.reset();
    EXPECT_EQ(RLevelMeterDriver::getInstanceWithoutCreating(), nullptr);

    RLevelMeter fresh(bar());
    auto* driver = RLevelMeterDriver::getInstanceWithoutCreating();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->getNumMeters(), 1);
}

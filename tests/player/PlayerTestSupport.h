#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace PlayerTestSupport
{
// Paints a component (and its children) into a new ARGB image of its size.
juce::Image paintComponent(juce::Component& component);

// Writes the image as PNG into the test program's folder "screenshots" (under
// the build folder) so a person can look at it; returns the file.
juce::File saveScreenshot(const juce::Image& image, const std::string& name);

// A mouse event on the component at position, for a gesture that pressed at
// downPosition; handed straight to the component's mouse handlers.
juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                            juce::Point<float> downPosition, int clicks = 1);

// A copy of the image enlarged by a whole factor with sharp pixels, for
// looking at small pictures.
juce::Image enlarged(const juce::Image& image, int factor);
} // namespace PlayerTestSupport

/*
 * Helpers that let the tests drive and inspect components without a window. They paint a component
 * into an image, write an image as a PNG, build mouse events to hand straight to handlers, and
 * blow images up with sharp pixels for viewing.
 */
#include "PlayerTestSupport.h"

namespace PlayerTestSupport
{
juce::Image paintComponent(juce::Component& component)
{
    // Each side is at least 1, so a component not yet sized still gets a valid image.
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()),
                      true);
    juce::Graphics g(image);
    // True ignores the component's own alpha level, so the image holds the ink at full strength.
    component.paintEntireComponent(g, true);
    return image;
}

juce::File saveScreenshot(const juce::Image& image, const std::string& name)
{
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    folder.createDirectory();
    const juce::File file = folder.getChildFile(juce::String(name) + ".png");
    // The old file is removed first because a FileOutputStream writes at the end of a file that
    // already exists.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(image, out);
    return file;
}

juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                            juce::Point<float> downPosition, int clicks)
{
    const juce::Time now = juce::Time::getCurrentTime();
    // The event and the press share one time, and the gesture counts as dragged only when position
    // differs from downPosition.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now,
                            clicks, position != downPosition);
}

juce::Image enlarged(const juce::Image& image, int factor)
{
    juce::Image big(juce::Image::ARGB, image.getWidth() * factor, image.getHeight() * factor, true);
    for (int y = 0; y < big.getHeight(); ++y)
        for (int x = 0; x < big.getWidth(); ++x)
            big.setPixelAt(x, y, image.getPixelAt(x / factor, y / factor));
    return big;
}
} // namespace PlayerTestSupport

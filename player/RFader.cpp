/*
 * A fader component that keeps a value from 0 to 1 and draws its thumb image at the position that
 * value maps to. Mouse presses, drags, clicks, double clicks and wheel steps become setValue calls
 * that notify the delegate. The thumb's travel, which is the fader's length minus the thumb's, is
 * shared by painting and the mouse handlers.
 */
#include "RFader.h"

#include <cmath>

RFader::RFader() = default;

void RFader::setThumbImage(const juce::Image& image)
{
    thumbImage = image;
    repaint();
}

void RFader::setVertical(bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    repaint();
}

void RFader::setValue(float v, bool final, bool notify)
{
    if (std::isnan(v) || v == value)
        return;
    value = juce::jlimit(0.0f, 1.0f, v);
    repaint();
    if (notify && delegate != nullptr)
        delegate->faderValueChanged(this, final);
}

int RFader::thumbLength() const noexcept
{
    if (!thumbImage.isValid())
        return 0;
    return vertical ? thumbImage.getHeight() : thumbImage.getWidth();
}

int RFader::getTravel() const noexcept
{
    return (vertical ? getHeight() : getWidth()) - thumbLength();
}

int RFader::getThumbPosition() const noexcept
{
    const int travel = getTravel();
    if (travel <= 0)
        return 0;
    // Vertical faders put value 1 at the top. With travel 100, value 0.25 gives offset 75
    // vertically and 25 horizontally; the cast truncates toward zero.
    const float offset = vertical ? (1.0f - value) * (float) travel : value * (float) travel;
    return (int) offset;
}

void RFader::paint(juce::Graphics& g)
{
    if (!thumbImage.isValid() || !isEnabled())
        return;
    const int position = getThumbPosition();
    if (vertical)
        g.drawImageAt(thumbImage, 0, position);
    else
        g.drawImageAt(thumbImage, position, 0);
}

void RFader::mouseDown(const juce::MouseEvent& e)
{
    const int p = juce::roundToInt(vertical ? e.position.y : e.position.x);
    const int t = getThumbPosition();
    // Only a press within the thumb's span, both ends included, starts a drag; any other press
    // acts on release.
    if (p >= t && p <= t + thumbLength())
    {
        grabPosition = t;
        dragging = true;
    }
}

void RFader::mouseDrag(const juce::MouseEvent& e)
{
    const int travel = getTravel();
    if (!dragging || travel <= 0)
        return;
    const int d = vertical ? e.getDistanceFromDragStartY() : e.getDistanceFromDragStartX();
    // The drag distance is added to where the thumb was when grabbed: grab 40, drag 10 and travel
    // 100 give 0.5, which stays 0.5 after the vertical flip.
    const float moved = (float) (grabPosition + d) / (float) travel;
    setValue(vertical ? 1.0f - moved : moved, false, true);
}

void RFader::mouseUp(const juce::MouseEvent& e)
{
    const int travel = getTravel();
    if (!dragging && travel > 0)
    {
        // A click off the thumb jumps to the place clicked.
        const int p = juce::roundToInt(vertical ? e.position.y : e.position.x);
        const float along = (float) p / (float) travel;
        setValue(vertical ? 1.0f - along : along, true, true);
    }
    // The drag state is cleared on every release, whether or not a drag took place.
    dragging = false;
}

void RFader::mouseDoubleClick(const juce::MouseEvent&)
{
    setValue(defaultValue, true, true);
}

void RFader::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    // Horizontal faders use the sideways wheel when it moved. The raw delta is added to the value,
    // and setValue clamps the result.
    if (!vertical && std::abs(wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;
    setValue(value + delta, true, true);
}

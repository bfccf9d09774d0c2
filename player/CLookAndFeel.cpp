/*
 * Sets the program's colours, menu font and menu-bar fill on the third-generation look, and draws
 * the combo box itself. makeProcessDefault installs the look as the desktop default only when a
 * message manager already exists, and only under its lock.
 */
#include "CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xFFFFFAFAu));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xFFD3D3D3u));
    setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFF00FFFFu));
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF87CEEBu));
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font(15.0f, juce::Font::plain);
}

void CLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height,
                                         bool, juce::MenuBarComponent&)
{
    g.setColour(juce::Colour(0xFFD3D3D3u));
    g.fillRect(0, 0, width, height);
}

void CLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown,
                                int buttonX, int buttonY, int buttonW, int buttonH,
                                juce::ComboBox& box)
{
    // Enabled means the box and every one of its parents.
    const bool enabled = box.isEnabled();

    // Fills first, then the outline and lozenge, then the arrows, so later layers cover earlier
    // ones.
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));

    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // The outline is 2 px for a focused, enabled box and 1 px otherwise.
    g.drawRect(0, 0, width, height, enabled && box.hasKeyboardFocus(false) ? 2 : 1);

    // The lozenge's inset equals its outline thickness: 0.3 when disabled, 1.2 while pressed, 0.5
    // at rest.
    const float thickness = ! enabled ? 0.3f : (isButtonDown ? 1.2f : 0.5f);

    const juce::Colour buttonColour = box.findColour(juce::ComboBox::buttonColourId);
    // Focus anywhere in the box, children included, raises saturation by 1.3, and otherwise lowers
    // it by 0.9. Pressing then shifts the colour toward contrast, and disabling halves its alpha.
    juce::Colour base = buttonColour.withMultipliedSaturation(box.hasKeyboardFocus(true) ? 1.3f : 0.9f);
    if (isButtonDown)
        base = base.contrasting(0.2f);
    base = base.withMultipliedAlpha(enabled ? 1.0f : 0.5f);

    // A skin that makes the button transparent asks for no lozenge at all.
    if (buttonColour.getAlpha() != 0)
        drawGlassLozenge(g,
                         (float) buttonX + thickness, (float) buttonY + thickness,
                         (float) buttonW - thickness * 2.0f, (float) buttonH - thickness * 2.0f,
                         base, thickness, -1.0f, true, true, true, true);

    // A disabled box shows no arrows.
    if (enabled)
    {
        const auto x = (float) buttonX;
        const auto y = (float) buttonY;
        const auto w = (float) buttonW;
        const auto h = (float) buttonH;

        juce::Path arrows;
        // Two triangles mirrored about the middle of the button. The upper one points up, from
        // 0.25 to 0.45 of its height; the lower one points down, from 0.55 to 0.75. Both span 0.3
        // to 0.7 of its width.
        arrows.addTriangle(x + w * 0.5f, y + h * (0.45f - 0.2f),
                           x + w * 0.7f, y + h * 0.45f,
                           x + w * 0.3f, y + h * 0.45f);
        arrows.addTriangle(x + w * 0.5f, y + h * (0.55f + 0.2f),
                           x + w * 0.7f, y + h * 0.55f,
                           x + w * 0.3f, y + h * 0.55f);

        g.setColour(box.findColour(juce::ComboBox::arrowColourId));
        g.fillPath(arrows);
    }
}

void CLookAndFeel::makeProcessDefault(CLookAndFeel& look)
{
    // getInstanceWithoutCreating avoids bringing a message manager into being just to set the
    // look.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    const juce::MessageManagerLock messageLock;
    // The default is changed only if the lock was actually gained.
    if (messageLock.lockWasGained())
        juce::Desktop::getInstance().setDefaultLookAndFeel(&look);
}

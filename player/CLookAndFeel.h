#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// The program's look: the framework's third-generation look with its own
// text-button, scroll-bar and progress-bar colours, a 15-point popup-menu
// font, a light-grey menu bar and the glass combo box of the second-generation
// look. Every component of the player, the popup menus and the loading overlay
// draw with it once it is the process-wide default.
//
// One instance serves the whole process (held through a
// juce::SharedResourcePointer by every processor): the framework keeps only a
// weak reference to its default look, so a look owned by one processor would
// drop the open editors of the others to the framework's own look when that
// processor goes.
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height,
                               bool isMouseOverBar, juce::MenuBarComponent& bar) override;
    // Drawn whole here: the base class takes the focused outline from another
    // colour id and always draws the lozenge, even in a transparent colour.
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown,
                      int buttonX, int buttonY, int buttonW, int buttonH,
                      juce::ComboBox& box) override;

    // Makes the look the process-wide default, which tells every component on
    // the desktop. The change runs under the message manager's lock, since a
    // host may construct the processor on a thread of its own; without a
    // message manager there is nothing to draw and nothing is changed.
    static void makeProcessDefault(CLookAndFeel& look);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CLookAndFeel)
};

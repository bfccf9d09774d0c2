#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <string>
#include <vector>

// The group menu: one item per group in index order (id index + 1, the
// group's name with each byte one character), the current group ticked.
class GroupMenu
{
public:
    static juce::PopupMenu build(const std::vector<std::string>& names, int currentIndex);
};

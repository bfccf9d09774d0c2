/*
 * Item i gets id i + 1; a currentIndex of -1, or one past the names, ticks no item.
 */
#include "GroupMenu.h"
#include "SkinText.h"

juce::PopupMenu GroupMenu::build(const std::vector<std::string>& names, int currentIndex)
{
    juce::PopupMenu menu;
    for (size_t i = 0; i < names.size(); ++i)
        menu.addItem(static_cast<int>(i) + 1, SkinText::fromBytes(names[i].data(), names[i].size()), true,
                     static_cast<int>(i) == currentIndex);
    return menu;
}

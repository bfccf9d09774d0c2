#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

// The instrument menu: the instrument list grouped by folder. One folder gives
// a flat menu; any other number gives one submenu per folder, titled with the
// folder's name without extension. Item ids are 1 + a list index; the item of
// the instrument loaded now is ticked.
//
// Paths split at "/" and at "\" alike, so folders group the same way whichever
// separator a path was written with.
class InstrumentMenu
{
public:
    struct Item
    {
        int id;
        juce::String text;
        bool ticked;
    };
    struct Folder
    {
        juce::String title;
        std::vector<Item> items;
    };

    // paths in list order; displayName gives the name shown for a full path.
    static InstrumentMenu build(const juce::StringArray& paths,
                                const std::function<juce::String(const juce::String&)>& displayName,
                                const juce::String& currentPath);

    // The folder of a path: the text before its last separator (the whole
    // path without one, the separator itself when it is the first character).
    static juce::String folderOf(const juce::String& path);
    // A folder's title: the text after its last separator, cut before its
    // last "." when there is one.
    static juce::String titleOf(const juce::String& folder);

    juce::PopupMenu toPopupMenu() const;

    bool flat = true;
    std::vector<Item> items;      // a flat menu
    std::vector<Folder> folders;  // a menu of submenus
};

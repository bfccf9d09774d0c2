/*
 * Groups instrument paths by folder into a plain structure of items and submenus, then turns that
 * into a popup menu. build keeps folders in the order of their first path and compares folder text
 * exactly, so "/a" and "/A" become two folders.
 */
#include "InstrumentMenu.h"

namespace
{
int lastSeparator(const juce::String& path)
{
    // Whichever of "/" and "\" comes later wins; -1 when neither is present.
    return juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
}
} // namespace

juce::String InstrumentMenu::folderOf(const juce::String& path)
{
    const int separator = lastSeparator(path);
    if (separator < 0)
        return path;
    // Examples: "/lib/x.vrx" gives "/lib", "/x.vrx" gives "/", and "x.vrx" gives itself.
    if (separator == 0)
        return path.substring(0, 1);
    return path.substring(0, separator);
}

juce::String InstrumentMenu::titleOf(const juce::String& folder)
{
    const juce::String name = folder.substring(lastSeparator(folder) + 1);
    const int dot = name.lastIndexOfChar('.');
    // Example: "/lib/Strings.set" gives "Strings"; the folder "/" gives an empty title.
    return dot >= 0 ? name.substring(0, dot) : name;
}

InstrumentMenu InstrumentMenu::build(const juce::StringArray& paths,
                                     const std::function<juce::String(const juce::String&)>& displayName,
                                     const juce::String& currentPath)
{
    InstrumentMenu menu;
    auto itemFor = [&](int index, int id) {
        const juce::String& path = paths[index];
        // The tick needs an exact match with currentPath.
        return Item { id, displayName ? displayName(path) : juce::String(), path == currentPath };
    };

    // Folders in the order of their first entry, compared exactly.
    juce::StringArray folderNames;
    std::vector<std::vector<int>> entries;
    for (int i = 0; i < paths.size(); ++i)
    {
        const juce::String folder = folderOf(paths[i]);
        int f = folderNames.indexOf(folder);
        if (f < 0)
        {
            folderNames.add(folder);
            entries.emplace_back();
            f = folderNames.size() - 1;
        }
        entries[static_cast<size_t>(f)].push_back(i);
    }

    // Exactly one folder gives a flat menu in which each entry keeps its own id, duplicates
    // included. An empty list has no folder and gives a non-flat menu with no submenus.
    if (folderNames.size() == 1)
    {
        for (int i = 0; i < paths.size(); ++i)
            menu.items.push_back(itemFor(i, i + 1));
        return menu;
    }

    menu.flat = false;
    for (int f = 0; f < folderNames.size(); ++f)
    {
        Folder folder { titleOf(folderNames[f]), {} };
        for (int i : entries[static_cast<size_t>(f)])
        {
            // A file listed twice answers with its first entry's id.
            int first = i;
            // Compared without case. Example: with "/a/x.vrx", "/b/y.vrx", "/a/X.vrx", the third
            // item gets id 1.
            for (int j = 0; j < i; ++j)
                if (paths[j].equalsIgnoreCase(paths[i]))
                {
                    first = j;
                    break;
                }
            folder.items.push_back(itemFor(i, first + 1));
        }
        menu.folders.push_back(std::move(folder));
    }
    return menu;
}

juce::PopupMenu InstrumentMenu::toPopupMenu() const
{
    juce::PopupMenu menu;
    auto addItems = [](juce::PopupMenu& target, const std::vector<Item>& list) {
        for (const auto& item : list)
            target.addItem(item.id, item.text, true, item.ticked);
    };
    if (flat)
    {
        addItems(menu, items);
        return menu;
    }
    for (const auto& folder : folders)
    {
        juce::PopupMenu sub;
        addItems(sub, folder.items);
        // Each submenu is added enabled, whatever items it holds.
        menu.addSubMenu(folder.title, sub, true);
    }
    return menu;
}

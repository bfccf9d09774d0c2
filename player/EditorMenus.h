#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The editor's two menus and the label clicks that open them: a click on the
// instrument label (control id 1) opens the instrument menu, a double click on
// it the "Open Instrument" chooser; a click on the group label (id 2) opens
// the group menu.
//
// Menus are asynchronous; a menu that closes after its owner was deleted does
// nothing, and its result applies to the list and groups as they are then.
// A single click on the instrument label waits for the double-click interval
// before its menu opens: an open menu takes the mouse, so the second click of
// a double click would otherwise land in the menu instead of on the label.
// Message thread only.
class EditorMenus : private juce::Timer
{
public:
    struct Target
    {
        // The instrument list in order, each entry's display name, and the
        // instrument loaded now.
        std::function<juce::StringArray()> instrumentPaths;
        std::function<juce::String(const juce::String& path)> displayName;
        std::function<juce::String()> currentPath;
        std::function<void(int index)> loadInstrumentAt;
        // The group names and the current group's index (-1: none); false when
        // they cannot be read now (a load holds the engine).
        std::function<bool(std::vector<std::string>& names, int& current)> groups;
        std::function<void(int index)> selectOnlyGroup;
        std::function<void()> openInstrumentChooser;
        // Shows a menu and hands its result (0 when dismissed) to the callback;
        // the framework's popup menu at the mouse unless a test replaces it.
        std::function<void(const juce::PopupMenu&, std::function<void(int)>)> show;
    };

    explicit EditorMenus(Target target);
    ~EditorMenus() override;
    EditorMenus(const EditorMenus&) = delete;
    EditorMenus& operator=(const EditorMenus&) = delete;

    // Mouse events of the editor and of its skin labels.
    void mouseDown(const juce::MouseEvent& e);
    void mouseDoubleClick(const juce::MouseEvent& e);
    // True while a click on the instrument label waits to open the menu.
    bool isInstrumentMenuPending() const { return isTimerRunning(); }
    // The wait ended (the timer; tests call it directly).
    void openPendingInstrumentMenu();

    void showInstrumentMenu();
    void showGroupMenu();
    juce::PopupMenu buildInstrumentMenu() const;
    juce::PopupMenu buildGroupMenu() const;
    void instrumentChosen(int result);
    void groupChosen(int result);

private:
    void timerCallback() override { openPendingInstrumentMenu(); }
    void show(const juce::PopupMenu& menu, void (EditorMenus::*handler)(int));

    Target target;
    std::shared_ptr<EditorMenus*> alive;
};

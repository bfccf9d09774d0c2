/*
 * Routes label clicks to the two popup menus and to the "Open Instrument" chooser, using the
 * control id that ControlBindings reads from the clicked component. A single click on the
 * instrument label only starts the timer; the timer's callback or a double click then decides what
 * opens. Menus are shown through show, whose callback holds a weak reference to alive and
 * dispatches to instrumentChosen or groupChosen.
 */
#include "EditorMenus.h"
#include "ControlBindings.h"
#include "GroupMenu.h"
#include "InstrumentMenu.h"

namespace
{
int controlIdOf(const juce::MouseEvent& e)
{
    // -1 for an event without a component, which matches neither label.
    return e.eventComponent != nullptr ? ControlBindings::rowIdOf(*e.eventComponent) : -1;
}
} // namespace

EditorMenus::EditorMenus(Target menuTarget)
    : target(std::move(menuTarget)), alive(std::make_shared<EditorMenus*>(this))
{
}

EditorMenus::~EditorMenus()
{
    // A pending click is cancelled first so its menu cannot open while the object goes away.
    stopTimer();
    alive.reset();
}

void EditorMenus::mouseDown(const juce::MouseEvent& e)
{
    const int id = controlIdOf(e);
    // A first click makes the menu wait for the double-click timeout; the second click cancels it,
    // and mouseDoubleClick opens the chooser.
    if (id == 1)
    {
        // The second press of a double click: the chooser opens instead.
        if (e.getNumberOfClicks() > 1)
            stopTimer();
        else
            startTimer(juce::MouseEvent::getDoubleClickTimeout());
    }
    else if (id == 2)
    {
        showGroupMenu();
    }
}

void EditorMenus::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (controlIdOf(e) != 1)
        return;
    stopTimer();
    if (target.openInstrumentChooser)
        target.openInstrumentChooser();
}

void EditorMenus::openPendingInstrumentMenu()
{
    // Stopping here makes the timer one-shot: one click opens the menu once.
    stopTimer();
    showInstrumentMenu();
}

juce::PopupMenu EditorMenus::buildInstrumentMenu() const
{
    const juce::StringArray paths = target.instrumentPaths ? target.instrumentPaths() : juce::StringArray();
    const juce::String current = target.currentPath ? target.currentPath() : juce::String();
    return InstrumentMenu::build(paths, target.displayName, current).toPopupMenu();
}

juce::PopupMenu EditorMenus::buildGroupMenu() const
{
    std::vector<std::string> names;
    int current = -1;
    // Groups that cannot be read now give a menu with no items; without a groups callback the
    // names stay empty too.
    if (target.groups && !target.groups(names, current))
        names.clear();
    return GroupMenu::build(names, current);
}

void EditorMenus::showInstrumentMenu()
{
    show(buildInstrumentMenu(), &EditorMenus::instrumentChosen);
}

void EditorMenus::showGroupMenu()
{
    show(buildGroupMenu(), &EditorMenus::groupChosen);
}

void EditorMenus::show(const juce::PopupMenu& menu, void (EditorMenus::*handler)(int))
{
    std::weak_ptr<EditorMenus*> owner = alive;
    auto done = [owner, handler](int result) {
        if (auto self = owner.lock())
            ((**self).*handler)(result);
    };
    // The fallback shows a copy of the menu with default options.
    if (target.show)
        target.show(menu, done);
    else
        juce::PopupMenu(menu).showMenuAsync(juce::PopupMenu::Options(), done);
}

void EditorMenus::instrumentChosen(int result)
{
    // Ids are list index + 1, so 0 (dismissed) does nothing and id 3 loads index 2.
    if (result > 0 && target.loadInstrumentAt)
        target.loadInstrumentAt(result - 1);
}

void EditorMenus::groupChosen(int result)
{
    if (result > 0 && target.selectOnlyGroup)
        target.selectOnlyGroup(result - 1);
}

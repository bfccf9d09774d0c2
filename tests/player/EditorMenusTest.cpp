/*
 * Checks the popup menus the editor builds for its instruments and groups, and what its file
 * choosers do with a chosen file or folder. InstrumentMenu::build and GroupMenu::build make menus
 * that describe flattens into "title/text#id" strings, so each expected menu can be written as a
 * plain list. EditorMenus and EditorChoosers are each driven through a Target of callbacks that
 * the rigs fill with logging lambdas. The show callback keeps the menu's completion function, and
 * a test later calls it with an item id, as a closing menu would, or with 0 to dismiss it.
 */
#include "ControlBindings.h"
#include "EditorChoosers.h"
#include "EditorMenus.h"
#include "EngineTestKit.h"
#include "GroupMenu.h"
#include "InstrumentMenu.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace
{
// What a real popup menu holds, item by item (submenus flattened with their
// title as a prefix), as "title/text#id" with "*" for a tick.
juce::StringArray describe(const juce::PopupMenu& menu, const juce::String& prefix = {})
{
    juce::StringArray lines;
    // The iterator walks only the top level of the menu; the recursive call below handles each
    // submenu and extends the prefix, so a nested item reads "Outer/Inner/text#id".
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            // A submenu header has no id of its own, so it is written as its title in brackets,
            // followed by its items under the same title.
            lines.add(prefix + "[" + item.text + "]" + (item.isEnabled ? "" : " disabled"));
            lines.addArray(describe(*item.subMenu, prefix + item.text + "/"));
        }
        else
        {
            // The tick mark comes before " disabled", and the expectations must use that same
            // order to match.
            lines.add(prefix + item.text + "#" + juce::String(item.itemID) + (item.isTicked ? "*" : "")
                      + (item.isEnabled ? "" : " disabled"));
        }
    }
    return lines;
}

// Turns a vector into a StringArray, so that an expected list holding a mix of literals and built
// juce::Strings can be compared with describe's result.
juce::StringArray strings(const std::vector<juce::String>& texts)
{
    juce::StringArray result;
    for (const auto& t : texts)
        result.add(t);
    return result;
}

juce::String nameOf(const juce::String& path)
{
    // Display-name function for the tests: it keeps the text after the last "/" and then after the
    // last "\\", and adds "N:" so the expectations show which text came from it. For example,
    // "C:\\Inst\\b.vrx" gives "N:b.vrx". JUCE returns the whole string when there is no separator,
    // so "a.vrx" gives "N:a.vrx".
    return "N:" + path.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
}
} // namespace

TEST(InstrumentMenu, GroupsByFolderAtEitherSeparator)
{
    struct Case
    {
        const char* what;
        juce::StringArray paths;
        juce::String current;
        juce::StringArray menu;
    };
    // Per the expectations, ids are 1-based list positions and every item whose path equals the
    // current path exactly is ticked. Paths from one folder give a flat menu. Several folders give
    // submenus titled by titleOf, in order of first appearance, with each item keeping its list
    // id. Two different folders with the same title ("Keys") stay as separate submenus. In folder
    // menus, a path that repeats an earlier one in another letter case gets the earlier id.
    const std::vector<Case> cases = {
        { "one folder: flat, the loaded one ticked", { "C:\\Inst\\a.vrx", "C:\\Inst\\b.vrx" }, "C:\\Inst\\b.vrx",
          { "N:a.vrx#1", "N:b.vrx#2*" } },
        { "the same with slashes", { "/inst/a.vrx", "/inst/b.vrx" }, "/inst/a.vrx", { "N:a.vrx#1*", "N:b.vrx#2" } },
        { "folders titled without extension",
          { "C:\\Inst\\Pianos\\p1.vrx", "C:\\Inst\\Pianos\\p2.vrx", "C:\\Inst\\Strings.old\\s1.vrx" }, "",
          { "[Pianos]", "Pianos/N:p1.vrx#1", "Pianos/N:p2.vrx#2", "[Strings]", "Strings/N:s1.vrx#3" } },
        { "slashes too", { "/i/Pianos/p1.vrx", "/i/Pianos/p2.vrx", "/i/Strings.old/s1.vrx" }, "/i/Strings.old/s1.vrx",
          { "[Pianos]", "Pianos/N:p1.vrx#1", "Pianos/N:p2.vrx#2", "[Strings]", "Strings/N:s1.vrx#3*" } },
        { "a folder inside another", { "/i/x.vrx", "/i/Sub/y.vrx" }, "", { "[i]", "i/N:x.vrx#1", "[Sub]", "Sub/N:y.vrx#2" } },
        { "two folders named Keys", { "D:\\A\\Keys\\k1.vrx", "E:\\B\\Keys\\k2.vrx" }, "",
          { "[Keys]", "Keys/N:k1.vrx#1", "[Keys]", "Keys/N:k2.vrx#2" } },
        { "two Keys with slashes", { "/a/Keys/k1.vrx", "/b/Keys/k2.vrx", "/a/Keys/k3.vrx" }, "/a/Keys/k3.vrx",
          { "[Keys]", "Keys/N:k1.vrx#1", "Keys/N:k3.vrx#3*", "[Keys]", "Keys/N:k2.vrx#2" } },
        { "a file listed twice in a flat menu", { "/i/a.vrx", "/i/a.vrx" }, "/i/a.vrx", { "N:a.vrx#1*", "N:a.vrx#2*" } },
        { "listed twice among folders: the first id",
          { "/i/a.vrx", "/j/b.vrx", "/i/A.VRX" }, "", { "[i]", "i/N:a.vrx#1", "i/N:A.VRX#1", "[j]", "j/N:b.vrx#2" } },
        { "an instrument from outside the list", { "/i/a.vrx", "/i/b.vrx" }, "/elsewhere/a.vrx", { "N:a.vrx#1", "N:b.vrx#2" } },
        { "ticks compare exactly", { "/i/a.vrx" }, "/i/A.vrx", { "N:a.vrx#1" } },
        { "either separator ends the folder", { "C:\\i/a.vrx", "C:\\i\\b.vrx" }, "", { "N:a.vrx#1", "N:b.vrx#2" } },
        { "paths without a folder", { "a.vrx", "b.vrx" }, "", { "[a]", "a/N:a.vrx#1", "[b]", "b/N:b.vrx#2" } },
        { "files at the root", { "/a.vrx", "\\b.vrx" }, "", { "[]", "/N:a.vrx#1", "[]", "/N:b.vrx#2" } },
        { "an empty list", {}, "", {} },
    };
    for (const auto& c : cases)
    {
        const InstrumentMenu model = InstrumentMenu::build(c.paths, nameOf, c.current);
        // On failure, the message prints the menu actually built, joined with " | ", so it can be
        // set beside the expected list.
        EXPECT_EQ(describe(model.toPopupMenu()), c.menu) << c.what << "\n got: " << describe(model.toPopupMenu()).joinIntoString(" | ");
    }

    // A display name that is not stored shows as an empty item.
    const auto unnamed = InstrumentMenu::build({ "/i/a.vrx" }, [](const juce::String&) { return juce::String(); }, "");
    // An empty name leaves only the id part in the description.
    EXPECT_EQ(describe(unnamed.toPopupMenu()), juce::StringArray("#1"));
}

TEST(InstrumentMenu, FolderAndTitle)
{
    // Everything before the last separator of either kind is kept. A root file keeps the bare
    // separator, and a path with no separator comes back unchanged.
    EXPECT_EQ(InstrumentMenu::folderOf("C:\\Inst\\a.vrx"), "C:\\Inst");
    EXPECT_EQ(InstrumentMenu::folderOf("/inst/a.vrx"), "/inst");
    EXPECT_EQ(InstrumentMenu::folderOf("\\a.vrx"), "\\");
    EXPECT_EQ(InstrumentMenu::folderOf("a.vrx"), "a.vrx");
    // The title is the last component with only its last dot and what follows removed: "v1.2.3"
    // gives "v1.2". A dot in an earlier component, as in "/i.d/plain", is ignored.
    EXPECT_EQ(InstrumentMenu::titleOf("C:\\Inst\\Strings.old"), "Strings");
    EXPECT_EQ(InstrumentMenu::titleOf("/i/v1.2.3"), "v1.2");
    EXPECT_EQ(InstrumentMenu::titleOf("/i.d/plain"), "plain");
}

TEST(GroupMenu, ItemsTickAndSelection)
{
    // Keeps JUCE's GUI side initialised while this test builds menus.
    juce::ScopedJuceInitialiser_GUI juce;
    // Ids are the index + 1, and the name at the current index (1, "Pad") is ticked. The third
    // name checks how a std::string's bytes come through as menu text.
    EXPECT_EQ(describe(GroupMenu::build({ "Keys", "Pad", std::string("Gr\xe9") }, 1)),
              strings({ "Keys#1", "Pad#2*", juce::String::fromUTF8("Gr\xc3\xa9#3") }));
    // A current index of -1 ticks nothing, and an empty list builds an empty menu.
    EXPECT_EQ(describe(GroupMenu::build({ "A", "B" }, -1)), juce::StringArray({ "A#1", "B#2" }));
    EXPECT_TRUE(describe(GroupMenu::build({}, -1)).isEmpty());

    // Through the editor's menus and the bindings, on an engine.
    EngineKit kit;
    kit.engine->createGroup("Second");
    kit.engine->createGroup("Third");
    // The engine now has three groups, with index 1 ("Second") current, so that entry must be the
    // ticked one.
    kit.engine->selectGroup(1);
    ControlBindings bindings(*kit.engine, {});
    std::function<void(int)> pending;
    juce::PopupMenu shown;
    EditorMenus::Target target;
    // Group names and the current index are read through the bindings each time the menu is shown,
    // not held by EditorMenus.
    target.groups = [&](std::vector<std::string>& names, int& current) { return bindings.readGroups(names, current); };
    target.selectOnlyGroup = [&](int index) { bindings.selectOnlyGroup(index); };
    // Instead of opening a real menu, the menu is kept for inspection and its completion is held
    // in pending, to be called with an item id later.
    target.show = [&](const juce::PopupMenu& menu, std::function<void(int)> done) {
        shown = menu;
        pending = std::move(done);
    };
    EditorMenus menus(target);
    menus.showGroupMenu();
    EXPECT_EQ(describe(shown), juce::StringArray({ "Default Group#1", "Second#2*", "Third#3" }));
    // Item id 3 selects index 2. Selecting it makes "Third" both the current group and the only
    // active one.
    pending(3);
    EXPECT_EQ(kit.engine->getCurrentGroupIndex(), 2);
    EXPECT_EQ(kit.engine->getActiveGroups(), (std::vector<MGroup*> { kit.group(2) }));
    // Dismissed, or an index beyond the groups then present: nothing.
    menus.showGroupMenu();
    pending(0);
    pending(9);
    EXPECT_EQ(kit.engine->getCurrentGroupIndex(), 2);
}

namespace
{
// EditorMenus wired to lambdas that log each load, group choice, chooser request and shown menu,
// and that read the rig's paths and current path at call time.
struct MenuRig
{
    MenuRig()
    {
        // Property "2" marks which label is which. The value 1 marks the instrument label and 2
        // the group label. The other label holds the text "1", which must not count as the number
        // 1.
        label.getProperties().set("2", 1);
        groupLabel.getProperties().set("2", 2);
        other.getProperties().set("2", juce::var("1"));
        EditorMenus::Target target;
        // These lambdas read the members when called, so a test can change paths after a menu has
        // been shown.
        target.instrumentPaths = [this] { return paths; };
        target.displayName = nameOf;
        target.currentPath = [this] { return current; };
        target.loadInstrumentAt = [this](int index) { log.add("load " + juce::String(index)); };
        // The fixed group list always reports G1 and G2, with index 0 current.
        target.groups = [](std::vector<std::string>& names, int& current) {
            names = { "G1", "G2" };
            current = 0;
            return true;
        };
        target.selectOnlyGroup = [this](int index) { log.add("group " + juce::String(index)); };
        target.openInstrumentChooser = [this] { log.add("chooser"); };
        // Logs the shown menu as "menu " plus its items joined by commas, and keeps the completion
        // for the test to call.
        target.show = [this](const juce::PopupMenu& menu, std::function<void(int)> done) {
            log.add("menu " + describe(menu).joinIntoString(","));
            pending = std::move(done);
        };
        // Held by pointer so a test can destroy EditorMenus while copies of its completion
        // callbacks still exist.
        menus = std::make_unique<EditorMenus>(target);
    }

    juce::MouseEvent click(juce::Component& c, int clicks = 1)
    {
        // A press at (5, 5) on the given component with the given click count; every rig component
        // is sized to contain that point.
        return PlayerTestSupport::mouseEvent(c, { 5.0f, 5.0f }, { 5.0f, 5.0f }, clicks);
    }

    // Members are destroyed in reverse order, so menus goes first and the GUI initialiser,
    // declared before the components, goes last.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Label label, groupLabel, other;
    juce::Component editor;
    juce::StringArray paths { "/i/a.vrx", "/i/b.vrx" };
    juce::String current = "/i/a.vrx";
    juce::StringArray log;
    std::function<void(int)> pending;
    std::unique_ptr<EditorMenus> menus;
};
} // namespace

TEST(EditorMenus, ClicksOnLabels)
{
    MenuRig rig;
    // All four components get the same bounds, so each click position falls inside whichever one
    // is clicked.
    rig.label.setBounds(0, 0, 100, 20);
    rig.groupLabel.setBounds(0, 0, 100, 20);
    rig.other.setBounds(0, 0, 100, 20);
    rig.editor.setBounds(0, 0, 100, 20);

    // One click on the instrument label: the menu opens once the
    // double-click interval has passed; the choice loads that entry.
    rig.menus->mouseDown(rig.click(rig.label));
    EXPECT_TRUE(rig.menus->isInstrumentMenuPending());
    EXPECT_TRUE(rig.log.isEmpty());
    // This is what the double-click interval's expiry would call; the test calls it at once.
    rig.menus->openPendingInstrumentMenu();
    EXPECT_FALSE(rig.menus->isInstrumentMenuPending());
    EXPECT_EQ(rig.log, juce::StringArray("menu N:a.vrx#1*,N:b.vrx#2"));
    // Item id 2 loads list index 1: the id minus one.
    rig.pending(2);
    EXPECT_EQ(rig.log[1], "load 1");
    rig.pending(0);
    EXPECT_EQ(rig.log.size(), 2) << "dismissed: nothing";

    // A double click opens the chooser and no menu.
    rig.log.clear();
    // A second press with a click count of 2 cancels the pending menu. The double-click that
    // follows then opens the chooser.
    rig.menus->mouseDown(rig.click(rig.label));
    rig.menus->mouseDown(rig.click(rig.label, 2));
    EXPECT_FALSE(rig.menus->isInstrumentMenuPending());
    rig.menus->mouseDoubleClick(rig.click(rig.label, 2));
    EXPECT_EQ(rig.log, juce::StringArray("chooser"));

    // The group label opens its menu at once; other components open nothing
    // (a text id "1" is no id).
    rig.log.clear();
    // The group label shows its menu on the first press, with no pending step.
    rig.menus->mouseDown(rig.click(rig.groupLabel));
    EXPECT_EQ(rig.log, juce::StringArray("menu G1#1*,G2#2"));
    rig.pending(2);
    // Item id 2 selects group index 1.
    EXPECT_EQ(rig.log[1], "group 1");
    rig.log.clear();
    // A label with a text id, a component with no id, and a double click on the group label all
    // produce nothing.
    rig.menus->mouseDown(rig.click(rig.other));
    rig.menus->mouseDoubleClick(rig.click(rig.other, 2));
    rig.menus->mouseDown(rig.click(rig.editor));
    rig.menus->mouseDoubleClick(rig.click(rig.groupLabel, 2));
    EXPECT_FALSE(rig.menus->isInstrumentMenuPending());
    EXPECT_TRUE(rig.log.isEmpty());
}

TEST(EditorMenus, AMenuClosingAfterItsOwnerWentDoesNothing)
{
    MenuRig rig;
    // Each show replaces rig.pending, so both completions are copied before the next show and
    // before the rig's menus go.
    rig.menus->showInstrumentMenu();
    auto instrumentDone = rig.pending;
    rig.menus->showGroupMenu();
    auto groupDone = rig.pending;
    rig.log.clear();
    // EditorMenus is destroyed while both menus are still "open". Their completions, called
    // afterwards, must not reach the target.
    rig.menus.reset();
    instrumentDone(1);
    groupDone(1);
    EXPECT_TRUE(rig.log.isEmpty());

    // The result applies to the list as it is when the menu closes.
    MenuRig later;
    later.menus->showInstrumentMenu();
    later.paths.clear();
    later.log.clear();
    later.pending(2);
    // The chosen index is passed on unchanged even though the list read at that time is now empty.
    EXPECT_EQ(later.log, juce::StringArray("load 1")) << "the processor loads nothing for an index it lacks";
}

//==== Choosers ==============================================================

namespace
{
struct ChooserRig
{
    ChooserRig()
    {
        EditorChoosers::Target target;
        // Loads and scans are only logged, with their arguments, so tests can compare exact text.
        target.loadInstrument = [this](int index, const juce::String& path) {
            log.add("load " + juce::String(index) + " " + path);
        };
        target.scanInstruments = [this](const juce::String& folders) { log.add("scan " + folders); };
        // The chooser reads and writes the rig's own PropertySet, so tests can look at the keys it
        // stores.
        target.settings = [this] { return &settings; };
        // Fixed folders give a known start when no remembered folder applies.
        target.moduleFolder = [] { return juce::File("/opt/module/folder"); };
        target.profileFolder = [] { return juce::File("/home/someone"); };
        choosers = std::make_unique<EditorChoosers>(target);
    }
    juce::ScopedJuceInitialiser_GUI juce;
    juce::PropertySet settings;
    juce::StringArray log;
    std::unique_ptr<EditorChoosers> choosers;
};
} // namespace

TEST(EditorChoosers, OpenInstrumentRemembersItsFolder)
{
    ChooserRig rig;
    // With no "load instrument" key stored, the chooser starts in the module folder.
    EXPECT_EQ(rig.choosers->openInstrumentStart(), juce::File("/opt/module/folder")) << "the first time";
    // An empty File is a cancelled choice: no load is made and no folder is stored.
    rig.choosers->openInstrumentChosen(juce::File());
    EXPECT_TRUE(rig.log.isEmpty()) << "cancelled";
    EXPECT_FALSE(rig.settings.containsKey("load instrument"));

    // A chosen file is loaded with index -1, and its parent folder is remembered and used as the
    // next start.
    rig.choosers->openInstrumentChosen(juce::File("/data/sounds/piano.vrx"));
    EXPECT_EQ(rig.log, juce::StringArray("load -1 /data/sounds/piano.vrx"));
    EXPECT_EQ(rig.settings.getValue("load instrument"), "/data/sounds");
    EXPECT_EQ(rig.choosers->openInstrumentStart(), juce::File("/data/sounds"));

    // A remembered value that is no absolute path starts in the module folder.
    rig.settings.setValue("load instrument", "relative/folder");
    // A stored value that is not an absolute path is ignored in favour of the module folder.
    EXPECT_EQ(rig.choosers->openInstrumentStart(), juce::File("/opt/module/folder"));
}

TEST(EditorChoosers, LoadInstrumentAndFolderResults)
{
    ChooserRig rig;
    // This chooser also loads with index -1 and ignores an empty File, but it stores no folder.
    rig.choosers->loadInstrumentChosen(juce::File());
    rig.choosers->loadInstrumentChosen(juce::File("/x/y.vrx"));
    EXPECT_EQ(rig.log, juce::StringArray("load -1 /x/y.vrx"));
    EXPECT_FALSE(rig.settings.containsKey("load instrument")) << "this chooser remembers nothing";

    TempFolder temp;
    // Real directories are made because a folder that does not exist is ignored. One of them has
    // ';' in its name.
    const juce::File plain(juce::String(temp.file("plain")));
    const juce::File semicolon(juce::String(temp.file("with;semicolon")));
    ASSERT_TRUE(plain.createDirectory());
    ASSERT_TRUE(semicolon.createDirectory());
    rig.log.clear();
    // Both a cancelled choice and a missing folder lead to no scan.
    rig.choosers->folderChosen(juce::File());
    rig.choosers->folderChosen(juce::File(juce::String(temp.file("missing"))));
    EXPECT_TRUE(rig.log.isEmpty()) << "cancelled or missing: nothing";
    rig.choosers->folderChosen(plain);
    rig.choosers->folderChosen(semicolon);
    // A plain path reaches the scan as it is, while a path containing ';' is passed wrapped in
    // double quotes.
    EXPECT_EQ(rig.log, strings({ "scan " + plain.getFullPathName(),
                         "scan \"" + semicolon.getFullPathName() + "\"" }));
    // Feeding results directly never opens a chooser, so none is open afterwards.
    EXPECT_FALSE(rig.choosers->isOpen());
}

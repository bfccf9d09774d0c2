// The editor's menus and choosers in a real X window through our host, on a
// virtual display of its own: a click on the instrument label opens the
// instrument menu and an item loads; a double click opens the "Open
// Instrument" chooser instead; the no-instrument panel's chooser; the
// highlighted entry over instrument colours opaque or not.
#include "CLookAndFeel.h"
#include "DemoInstrument.h"
#include "InstrumentWriter.h"
#include "PaintProbe.h"
#include "window/WindowTest.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>
#include <map>

namespace
{
class MenuWindowTest : public WindowTest
{
protected:
    MenuWindowTest() : WindowTest("1600x1200x24") {}

    // The instrument file a state saved by the host names: the host keeps
    // the plug-in's own state in base64 inside its XML.
    static juce::String instrumentIn(const juce::File& state)
    {
        juce::MemoryBlock saved;
        state.loadFileAsData(saved);
        std::string text;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize())))
            for (auto* child : xml->getChildIterator())
            {
                juce::MemoryBlock inner;
                if (inner.fromBase64Encoding(child->getAllSubText()))
                    text.append(static_cast<const char*>(inner.getData()), inner.getSize());
            }
        for (const std::string& name : { DemoInstrument::embeddedFileName(), DemoInstrument::plainFileName() })
            if (text.find(name) != std::string::npos)
                return juce::String(name);
        return {};
    }
};
} // namespace

TEST_F(MenuWindowTest, AClickOnTheInstrumentLabelOpensTheMenuAndAnItemLoads)
{
    ASSERT_TRUE(home.installDemo());
    const juce::File before = juce::File(home.path()).getChildFile("before.bin");
    const juce::File after = juce::File(home.path()).getChildFile("after.bin");
    std::string output;
    auto values = runInWindow({ "--save-state", before.getFullPathName() }, output);
    ASSERT_EQ(values["exit code"], "0") << output;
    const juce::String first = instrumentIn(before);
    ASSERT_TRUE(first.isNotEmpty()) << output;

    // The demo's instrument label lies at (150, 66) with 400 by 24.
    const juce::File menuShots = screenshot("host_instrument_menu");
    menuShots.deleteRecursively();
    values = runInWindow({ "--editor", "--wait", "500", "--click", "300,78", "--wait", "900", "--windows",
                           menuShots.getFullPathName(), "--screenshot", screenshot("host_instrument_menu_editor.png").getFullPathName(),
                           "--click", "330,108", "--wait", "3000", "--save-state", after.getFullPathName() },
                         output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_TRUE(menuShots.getChildFile("window-0.png").existsAsFile()) << "the menu is a window of its own\n" << output;
    EXPECT_NE(instrumentIn(after), first) << output;
}

// The instrument menu of an instrument whose colour is nearly transparent and
// of one whose colour is opaque, pictured with its first entry highlighted
// (the Down key): the entry shows the colour as it lies over the menu, and
// its text stands out from that. (A nearly transparent red once highlighted
// the entry in the menu's own white with white text: it vanished.)
TEST_F(MenuWindowTest, TheHighlightedEntryIsReadableOverAnyInstrumentColour)
{
    juce::Colour menu;
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        menu = CLookAndFeel().findColour(juce::PopupMenu::backgroundColourId);
    }
    const juce::File folder = juce::File(home.path()).getChildFile("coloured");
    ASSERT_TRUE(folder.createDirectory());
    struct Case { juce::uint32 argb; const char* name; };
    // In file order, so program n is case n.
    const Case cases[] = { { 0x01FF0000u, "nearly-transparent-red" }, { 0xFF1A237Eu, "opaque-navy" } };
    for (int n = 0; n < 2; ++n)
    {
        auto in = DemoInstrument::make(true);
        in.name = cases[n].name;
        in.settings.colour = cases[n].argb;
        const auto path = folder.getChildFile(juce::String(n + 1) + " " + cases[n].name + ".vrx");
        ASSERT_TRUE(InstrumentWriter::write(path.getFullPathName().toStdString(), in, true));
    }
    ASSERT_TRUE(TestHome::useInstrumentFolder(folder.getFullPathName().toStdString()));

    for (int n = 0; n < 2; ++n)
    {
        const Case& c = cases[n];
        const juce::File shots = screenshot(juce::String("host_menu_highlight_") + c.name);
        shots.deleteRecursively();
        std::string output;
        // The demo's instrument label lies at (150, 66) with 400 by 24.
        auto values = runInWindow({ "--program", juce::String(n), "--editor", "--wait", "500", "--click", "300,78",
                                    "--wait", "900", "--key", "Down", "--wait", "300", "--windows",
                                    shots.getFullPathName(), "--screenshot",
                                    shots.getChildFile("editor.png").getFullPathName(), "--key", "Escape" },
                                  output);
        ASSERT_EQ(values["exit code"], "0") << output;
        const juce::Image picture = juce::ImageFileFormat::loadFrom(shots.getChildFile("window-0.png"));
        ASSERT_TRUE(picture.isValid()) << "the menu is a window of its own\n" << output;

        // The colour as it lies over the menu.
        juce::Image blend(juce::Image::ARGB, 1, 1, true);
        {
            juce::Graphics g(blend);
            g.fillAll(menu);
            g.fillAll(juce::Colour(c.argb));
        }
        const juce::Colour shown = blend.getPixelAt(0, 0);

        // The two entries fill the menu's halves inside its border; an
        // entry's commonest pixel is its fill. One of them is highlighted and
        // shows the colour over the menu; in both the text stands out from
        // the fill.
        bool highlighted = false;
        for (int half = 0; half < 2; ++half)
        {
            const int top = half == 0 ? 4 : picture.getHeight() / 2 + 2;
            const juce::Rectangle<int> entry(4, top, picture.getWidth() - 8, picture.getHeight() / 2 - 6);
            std::map<juce::uint32, int> counts;
            for (int y = entry.getY(); y < entry.getBottom(); ++y)
                for (int x = entry.getX(); x < entry.getRight(); ++x)
                    ++counts[picture.getPixelAt(x, y).withAlpha(1.0f).getARGB()];
            const auto commonest = std::max_element(counts.begin(), counts.end(),
                                                    [](const auto& a, const auto& b) { return a.second < b.second; });
            const juce::Colour fill(commonest->first);
            highlighted = highlighted
                          || std::abs(fill.getRed() - shown.getRed()) + std::abs(fill.getGreen() - shown.getGreen())
                                     + std::abs(fill.getBlue() - shown.getBlue())
                                 <= 6;
            double strongest = 1.0;
            for (int y = entry.getY(); y < entry.getBottom(); ++y)
                for (int x = entry.getX(); x < entry.getRight(); ++x)
                    strongest = std::max(strongest, PaintProbe::contrastRatio(picture.getPixelAt(x, y), fill));
            EXPECT_GE(strongest, 4.5) << c.name << ": the text of entry " << half + 1 << " does not stand out from "
                                      << fill.toDisplayString(true);
        }
        EXPECT_TRUE(highlighted) << c.name << ": no entry shows the colour over the menu, "
                                 << shown.toDisplayString(true);
    }
}

// The "Choose folder..." flow: the framework's own chooser (no desktop helper
// program) opens in the home folder; typing the folder's name and Return
// chooses it, the folder is scanned, its first instrument loads and the
// player replaces the panel.
TEST_F(MenuWindowTest, ChoosingTheInstrumentFolderOnAnEmptyLibrary)
{
    std::string folder;
    ASSERT_TRUE(home.writeDemo(folder));  // in the home folder, not in the folder list
    const juce::File shots = screenshot("host_choose_folder");
    shots.deleteRecursively();
    const juce::File state = juce::File(home.path()).getChildFile("after.bin");
    juce::StringArray arguments { "--settle", "200", "--editor", "--wait", "300", "--click", "300,125", "--wait", "800",
                                  "--windows", shots.getChildFile("open").getFullPathName() };
    for (const char* key : { "i", "n", "s", "t", "r", "u", "m", "e", "n", "t", "s", "Return" })
        arguments.addArray({ "--key", key });
    arguments.addArray({ "--wait", "3000", "--windows", shots.getChildFile("after").getFullPathName(), "--screenshot",
                         shots.getChildFile("player.png").getFullPathName(), "--save-state", state.getFullPathName() });
    std::string output;
    auto values = runInWindow(arguments, output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_NE(output.find("window 0: Locate instrument folder | "), std::string::npos) << output;
    // The chooser is gone, the demo's player shows (its size) and an
    // instrument of the folder plays.
    EXPECT_FALSE(shots.getChildFile("after").getChildFile("window-0.png").existsAsFile()) << output;
    EXPECT_EQ(values["editor size"], "640 x 330") << output;
    EXPECT_TRUE(instrumentIn(state).isNotEmpty()) << output;
}

// A double click on the instrument label: the first click's menu waits out the
// double-click interval, so the second click reaches the label and the "Open
// Instrument" chooser opens instead of the menu. Escape cancels it.
TEST_F(MenuWindowTest, ADoubleClickOnTheInstrumentLabelOpensTheChooserNotTheMenu)
{
    ASSERT_TRUE(home.installDemo());
    const juce::File shots = screenshot("host_open_instrument");
    shots.deleteRecursively();
    std::string output;
    auto values = runInWindow({ "--editor", "--wait", "500", "--click", "300,78", "--click", "300,78", "--wait", "900",
                                "--windows", shots.getChildFile("open").getFullPathName(), "--key", "Escape", "--wait",
                                "500", "--windows", shots.getChildFile("closed").getFullPathName() },
                              output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_NE(output.find("window 0: Open Instrument | "), std::string::npos) << output;
    EXPECT_EQ(output.find("window 1:"), std::string::npos) << "no menu besides the chooser\n" << output;
    EXPECT_EQ(output.find(": menu | "), std::string::npos) << output;
    EXPECT_FALSE(shots.getChildFile("closed").getChildFile("window-0.png").existsAsFile()) << output;
}

// Button 3 opens the "Load Instrument" chooser in the module's folder; while
// it is open a second press opens no second one; Escape closes it and loads
// nothing.
TEST_F(MenuWindowTest, TheLoadInstrumentButtonOpensOneChooser)
{
    auto in = DemoInstrument::make(true);
    in.skin = "<player width=\"300\" height=\"100\"><button x=\"10\" y=\"10\" width=\"80\" height=\"30\" 2=\"3\"/></player>";
    in.image.clear();
    const juce::File folder = juce::File(home.path()).getChildFile("skinned");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(InstrumentWriter::write(folder.getChildFile("Skinned.vrx").getFullPathName().toStdString(), in, true));
    ASSERT_TRUE(TestHome::useInstrumentFolder(folder.getFullPathName().toStdString()));

    const juce::File shots = screenshot("host_load_instrument");
    shots.deleteRecursively();
    std::string output;
    auto values = runInWindow({ "--editor", "--wait", "300", "--click", "50,25", "--wait", "800", "--click", "50,25",
                                "--wait", "800", "--windows", shots.getChildFile("open").getFullPathName(), "--key",
                                "Escape", "--wait", "500", "--windows", shots.getChildFile("closed").getFullPathName() },
                              output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_EQ(values["editor size"], "300 x 100") << output;
    EXPECT_NE(output.find("window 0: Load Instrument | "), std::string::npos) << output;
    EXPECT_EQ(output.find("window 1:"), std::string::npos) << "one chooser\n" << output;
    EXPECT_FALSE(shots.getChildFile("closed").getChildFile("window-0.png").existsAsFile()) << output;
}

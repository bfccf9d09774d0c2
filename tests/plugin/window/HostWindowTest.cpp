// The built module's editor in a real X window, through our host, on a
// virtual display of its own (xvfb-run): what the display shows, clicks and
// dialogs, and the editor opened and closed many times while audio plays.
#include "DemoInstrument.h"
#include "HostRunner.h"
#include "InstrumentWriter.h"
#include "window/WindowTest.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstring>

namespace
{
class HostWindowTest : public WindowTest
{
protected:
    // The display is large, so that dialogs (centred on it) never cover the
    // editor at its top left corner.
    HostWindowTest() : WindowTest("2560x1600x24", { "--editor" }) {}

    static juce::Image loadPng(const juce::File& png)
    {
        return juce::ImageFileFormat::loadFrom(png);
    }
};
}

TEST_F(HostWindowTest, EmptyLibraryShowsThePanelAndItsButtonOpensTheFolderChooser)
{
    std::string output;
    const juce::File shot = screenshot("host_empty_library.png");
    const juce::File windows = file("windows");
    // Nothing to load: no need to wait for a first load.
    auto values = runInWindow({ "--settle", "200", "--wait", "300", "--screenshot", shot.getFullPathName(), "--click", "300,125",
                                "--wait", "500", "--windows", windows.getFullPathName() },
                              output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_EQ(values["editor size"], "600 x 250");

    const juce::Image image = loadPng(shot);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 600);
    EXPECT_EQ(image.getHeight(), 250);
    // The editor's grey around the panel; the button stands out from it.
    EXPECT_EQ(image.getPixelAt(10, 240).getARGB() & 0xFFFFFFu, 0xD3D3D3u);
    EXPECT_EQ(image.getPixelAt(590, 10).getARGB() & 0xFFFFFFu, 0xD3D3D3u);
    EXPECT_NE(image.getPixelAt(240, 125).getARGB() & 0xFFFFFFu, 0xD3D3D3u);

    EXPECT_NE(output.find("Locate instrument folder | "), std::string::npos) << output;
}

TEST_F(HostWindowTest, AFailedLoadWithTheEditorOpenShowsTheAlert)
{
    std::string folder;
    ASSERT_TRUE(home.writeDemo(folder));
    ASSERT_TRUE(home.installDemo());
    // Sorted first: the program the test picks to fail.
    const juce::File broken = juce::File(juce::String::fromUTF8(folder.c_str())).getChildFile("A broken one.vrx");
    ASSERT_TRUE(broken.replaceWithText("not an instrument"));

    std::string output;
    const juce::File windows = screenshot("host_alert");
    auto values = runInWindow({ "--program", "1", "--pick", "0", "--wait", "1500", "--windows",
                                windows.getFullPathName() },
                              output);
    ASSERT_EQ(values["exit code"], "0") << output;
    // The alert is the plug-in's own window, titled with its name.
    const auto line = values["window 0"];
    EXPECT_EQ(line.rfind("Tovrin Hestrivan | ", 0), 0u) << output;
    EXPECT_TRUE(windows.getChildFile("window-0.png").existsAsFile());
}

TEST_F(HostWindowTest, AnInstrumentPickedAgainAfterItsFileWasRepairedLoads)
{
    // The first pick of the broken instrument fails (its alert is listed);
    // the file is repaired while the host waits (by a file of another name,
    // which the editor then shows); the instrument picked again loads, as a
    // program or from the editor's instrument menu.
    struct Row
    {
        const char* name;
        juce::StringArray pickAgain;
    };
    // The alert, answered first, keeps the editor's clicks until then. The
    // demo's instrument label lies at (150, 66) with 400 by 24; the menu
    // opens below it, the broken instrument (sorted first) its first entry.
    const Row rows[] = {
        { "as a program", { "--pick", "0" } },
        { "from the menu",
          { "--key", "Return", "--wait", "300", "--click", "300,78", "--wait", "900", "--windows", "MENU", "--click",
            "330,88" } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TestHome rowHome;
        std::string folder;
        ASSERT_TRUE(rowHome.writeDemo(folder));
        ASSERT_TRUE(rowHome.installDemo());
        const juce::File broken = juce::File(juce::String::fromUTF8(folder.c_str())).getChildFile("A broken one.vrx");
        ASSERT_TRUE(broken.replaceWithText("not an instrument"));
        auto fixed = DemoInstrument::make(true);
        fixed.name = "Repaired";
        const juce::File repair = juce::File(rowHome.path()).getChildFile("repaired.vrx");
        ASSERT_TRUE(InstrumentWriter::write(repair.getFullPathName().toStdString(), fixed, true));

        const juce::String prefix = juce::String("host_repaired_") + (row.pickAgain[0] == "--pick" ? "program" : "menu");
        const juce::File alert = screenshot(prefix + "_alert");
        const juce::File menu = screenshot(prefix + "_menu");
        alert.deleteRecursively();
        menu.deleteRecursively();
        const juce::File failedShot = screenshot(prefix + "_before.png");
        const juce::File loadedShot = screenshot(prefix + "_after.png");
        const juce::File state = juce::File(rowHome.path()).getChildFile("after.bin");
        const juce::File repairDone = juce::File(rowHome.path()).getChildFile("repaired.done");
        juce::StringArray arguments { "--program", "1", "--pick", "0", "--wait", "1500", "--windows",
                                      alert.getFullPathName(), "--screenshot", failedShot.getFullPathName(), "--await",
                                      repairDone.getFullPathName() };
        for (const auto& argument : row.pickAgain)
            arguments.add(argument == "MENU" ? menu.getFullPathName() : argument);
        arguments.addArray({ "--wait", "3000", "--screenshot", loadedShot.getFullPathName(), "--save-state",
                             state.getFullPathName() });
        bool repaired = false;
        std::string output;
        auto values = runInWindow(arguments, output, [&](const std::string& line) {
            if (!repaired && line.rfind("editor action: shot:", 0) == 0)
                repaired = repair.copyFileTo(broken) && repairDone.create().wasOk();
        });
        ASSERT_EQ(values["exit code"], "0") << output;
        ASSERT_TRUE(repaired) << output;
        EXPECT_TRUE(alert.getChildFile("window-0.png").existsAsFile()) << output;
        EXPECT_NE(output.find("Tovrin Hestrivan | "), std::string::npos) << output;

        // Saved afterwards: the repaired instrument with its settings.
        const std::string statePath = state.getFullPathName().toStdString();
        juce::MemoryBlock chunk;
        ASSERT_TRUE(HostRunner::savedChunk(statePath, chunk));
        const juce::String named = HostRunner::savedInstrument(statePath);
        EXPECT_EQ(named, broken.getFullPathName()) << output;
        EXPECT_GE(chunk.getSize(), static_cast<size_t>(named.getNumBytesAsUTF8()) + 1 + 600) << output;

        // The editor shows it now: its picture changed.
        const juce::Image failedImage = loadPng(failedShot);
        const juce::Image loadedImage = loadPng(loadedShot);
        ASSERT_TRUE(failedImage.isValid());
        ASSERT_TRUE(loadedImage.isValid());
        bool changed = failedImage.getWidth() != loadedImage.getWidth()
                       || failedImage.getHeight() != loadedImage.getHeight();
        for (int y = 0; !changed && y < failedImage.getHeight(); ++y)
            for (int x = 0; !changed && x < failedImage.getWidth(); ++x)
                changed = failedImage.getPixelAt(x, y) != loadedImage.getPixelAt(x, y);
        EXPECT_TRUE(changed) << output;
    }
}

TEST_F(HostWindowTest, OpeningAndClosingTheEditorFiftyTimesWhilePlayingNeitherCrashesNorLeaks)
{
    ASSERT_TRUE(home.installDemo());
    std::string output;
    auto values = runInWindow({ "--play", "--editor-cycles", "50", "--wait", "300" }, output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_EQ(values["editor cycles"], "50");
    EXPECT_GT(std::atol(values["played blocks"].c_str()), 0);
    // Memory after the 50th cycle against after the first: a leak of even a
    // small editor per cycle would show as megabytes here.
    EXPECT_LT(std::atol(values["editor cycles memory growth kb"].c_str()), 4096) << output;
}

TEST_F(HostWindowTest, TheDemoShowsItsOwnPlayerWhilePlaying)
{
    ASSERT_TRUE(home.installDemo());
    std::string output;
    const juce::File shot = screenshot("host_demo_player.png");
    auto values = runInWindow({ "--play", "--wait", "1000", "--screenshot", shot.getFullPathName() }, output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_EQ(values["editor size"], "640 x 330");
    const juce::Image image = loadPng(shot);
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getWidth(), 640);
    ASSERT_EQ(image.getHeight(), 330);
    // The demo's own background: a dark title band, not the editor's grey.
    const auto title = image.getPixelAt(300, 4);
    EXPECT_LT(title.getBrightness(), 0.25f);
    // White keys of the keyboard at the bottom.
    EXPECT_GT(image.getPixelAt(20, 300).getBrightness(), 0.8f);
}

TEST_F(HostWindowTest, ALoadOverOneSecondShowsTheOverlayInTheInstrumentColour)
{
    std::string folder;
    ASSERT_TRUE(home.writeDemo(folder));
    ASSERT_TRUE(home.installDemo());
    // Sorted last, so not loaded at start: its sample is missing, and its load
    // waits for the user to point at a folder.
    auto in = DemoInstrument::make(false);
    in.name = "Zz missing";
    in.settings.colour = 0xFF8040A0u;
    in.samples.clear();
    // Names found nowhere, not even in the home folder the search looks in.
    for (auto& group : in.groups)
        for (auto& zone : group.zones)
            zone.sampleName = "gone/nowhere_" + std::to_string(&zone - group.zones.data()) + ".wav";
    ASSERT_TRUE(InstrumentWriter::write(folder + "/Z missing.vrx", in, false));

    std::string output;
    const juce::File shot = screenshot("host_loading_overlay.png");
    // A desktop's display: the question is asked only where a window manager
    // would show it.
    auto values = runInWindow({ "--pick", "2", "--wait", "1600", "--screenshot", shot.getFullPathName(), "--windows",
                                screenshot("host_missing_sample").getFullPathName(), "--key", "Escape", "--wait", "1500",
                                "--windows", file("after").getFullPathName() },
                              output, 90, WindowManager::with);
    if (values["exit code"] == "125")
        GTEST_SKIP() << "no window manager could be started (tools/install-deps.sh installs openbox)";
    ASSERT_EQ(values["exit code"], "0") << output;
    const juce::Image image = loadPng(shot);
    ASSERT_TRUE(image.isValid());
    // The overlay covers the editor in the instrument colour.
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB() & 0xFFFFFFu, 0x8040A0u) << output;
    EXPECT_EQ(image.getPixelAt(image.getWidth() - 5, image.getHeight() - 5).getARGB() & 0xFFFFFFu, 0x8040A0u);
    // Meanwhile the load asks for the folder of its missing samples.
    EXPECT_NE(output.find("Locate Sample Folder for nowhere_0.wav"), std::string::npos) << output;
    // Escape, typed into the question, cancels it; the load goes on to ask
    // for the next sample.
    EXPECT_NE(output.find("Locate Sample Folder for nowhere_1.wav"), std::string::npos) << output;
}

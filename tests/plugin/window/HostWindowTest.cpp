// The built module's editor in a real X window, through our host, on a
// virtual display of its own (xvfb-run): what the display shows, clicks and
// dialogs, and the editor opened and closed many times while audio plays.
#include "HostRunner.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>

namespace
{
class HostWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xvfb-run is not installed (tools/install-deps.sh installs it)";
    }

    // Runs the host on a virtual display of its own; its "key: value" lines.
    std::map<std::string, std::string> runInWindow(const juce::StringArray& arguments, std::string& output)
    {
        juce::StringArray command { "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", PARNAVEL_HOST_PROGRAM,
                                    PARNAVEL_VST3_BUNDLE, "--settle", "4000", "--editor" };
        command.addArray(arguments);
        juce::ChildProcess process;
        if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return {};
        output = process.readAllProcessOutput().toStdString();
        process.waitForProcessToFinish(60000);
        auto values = HostRunner::values(output);
        values["exit code"] = std::to_string(process.getExitCode());
        return values;
    }

    juce::File file(const juce::String& name) const { return juce::File(home.path()).getChildFile(name); }

    static juce::Image loadPng(const juce::File& png)
    {
        return juce::ImageFileFormat::loadFrom(png);
    }

    TestHome home;
};
}

TEST_F(HostWindowTest, EmptyLibraryShowsThePanelAndItsButtonOpensTheFolderChooser)
{
    std::string output;
    const juce::File shot = file("empty.png");
    const juce::File windows = file("windows");
    auto values = runInWindow({ "--wait", "300", "--screenshot", shot.getFullPathName(), "--click", "300,125",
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
    const juce::File windows = file("alert");
    auto values = runInWindow({ "--program", "1", "--pick", "0", "--wait", "1500", "--windows",
                                windows.getFullPathName() },
                              output);
    ASSERT_EQ(values["exit code"], "0") << output;
    // The alert is the plug-in's own window, titled with its name.
    const auto line = values["window 0"];
    EXPECT_EQ(line.rfind("Tovrin Hestrivan | ", 0), 0u) << output;
    EXPECT_TRUE(windows.getChildFile("window-0.png").existsAsFile());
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

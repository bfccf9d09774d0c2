// An instrument whose sample is missing, rendered through our host on every
// kind of display: none at all, a virtual one without a window manager (the
// plug-in's own windows must not end the host there), and one with a window
// manager where the folder question is shown and nobody answers it. Every
// render ends, writes its file and the host exits 0.
#include "window/WindowTest.h"
#include "DemoInstrument.h"
#include "HostRunner.h"
#include "library/PluginSettings.h"
#include <cstdlib>
#include <filesystem>

namespace
{
class MissingSampleWindowTest : public WindowTest
{
protected:
    MissingSampleWindowTest() : WindowTest("1280x1024x24") {}

    // The demo that reads WAVE files, with one of its samples gone.
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(home.installDemo());
        const std::string folder = home.path() + "/instruments";
        ASSERT_TRUE(std::filesystem::remove(folder + "/" + DemoInstrument::embeddedFileName()));
        ASSERT_TRUE(std::filesystem::remove(folder + "/samples/keys/keys_57_loud.wav"));
    }

    std::string wave(const char* name) const { return home.path() + "/" + name; }

    static float peak(const std::map<std::string, std::string>& values)
    {
        return static_cast<float>(HostRunner::number(values, "peak pair 0"));
    }

    static bool rememberedAFolder()
    {
        return juce::PropertiesFile(PluginSettings::settingsFile(), PluginSettings::options())
            .containsKey("missing folder");
    }
};
} // namespace

TEST_F(MissingSampleWindowTest, WithoutADisplayTheSampleIsLeftOutAndTheRestPlays)
{
    const juce::String display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    unsetenv("DISPLAY");
    std::string output;
    const auto values = HostRunner::runForValues(PARNAVEL_VST3_BUNDLE,
                                                 { "--render", wave("none.wav").c_str(), "--offline", "--settle", "3000" },
                                                 output);
    if (display.isNotEmpty())
        setenv("DISPLAY", display.toRawUTF8(), 1);
    ASSERT_EQ(values.at("exit code"), "0") << output;
    EXPECT_GT(peak(values), 0.01f) << output;
    EXPECT_TRUE(std::filesystem::exists(wave("none.wav")));
    EXPECT_FALSE(rememberedAFolder());
}

TEST_F(MissingSampleWindowTest, ADisplayWithoutAWindowManagerAsksNothingAndTheHostGoesOn)
{
    // The framework's window code would raise an X error there, which ends a
    // host that installed no handler of its own: the question counts as
    // unanswered, offline and in real time.
    for (const bool offline : { true, false })
    {
        std::string output;
        juce::StringArray arguments { "--render", wave("bare.wav").c_str() };
        if (offline)
            arguments.add("--offline");
        const auto values = runInWindow(arguments, output, 60);
        ASSERT_EQ(values.at("exit code"), "0") << "offline " << offline << "\n" << output;
        EXPECT_GT(peak(values), 0.01f) << output;
        EXPECT_TRUE(std::filesystem::exists(wave("bare.wav")));
    }
    EXPECT_FALSE(rememberedAFolder());
}

TEST_F(MissingSampleWindowTest, AnUnansweredQuestionHoldsAnOfflineRenderOnceForABoundedTime)
{
    // A desktop with nobody at it: the question is shown and stays open. The
    // offline render waits for the load once, at most the plug-in's limit
    // (two minutes), then renders what the engine holds (nothing yet: the
    // load still waits for the answer) and ends.
    // The host is ended after 170 s: a render whose every block waited would
    // take hours.
    const juce::File titles = file("titles.txt");
    setenv("WINDOW_TITLES", titles.getFullPathName().toRawUTF8(), 1);
    std::string output;
    const auto values = runInWindow({ "--render", wave("desktop.wav").c_str(), "--offline" }, output, 170,
                                    WindowManager::with);
    unsetenv("WINDOW_TITLES");
    if (values.count("exit code") != 0 && values.at("exit code") == "125")
        GTEST_SKIP() << "no window manager could be started (tools/install-deps.sh installs openbox)";

    ASSERT_EQ(values.at("exit code"), "0") << output;
    EXPECT_TRUE(std::filesystem::exists(wave("desktop.wav")));
    EXPECT_TRUE(titles.loadFileAsString().contains("Locate Sample Folder for keys_57_loud.wav")) << output;
    EXPECT_NE(output.find("warning: the instrument was still loading when the render ended"), std::string::npos)
        << output;
    EXPECT_FALSE(rememberedAFolder());
}

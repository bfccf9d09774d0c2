#pragma once
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <functional>
#include <map>
#include <string>

// The window tests' fixture: our host on a virtual display of its own
// (xvfb-run), a home folder of the test's own and the screenshots folder.
class WindowTest : public ::testing::Test
{
protected:
    // screen: the virtual display as xvfb's "-screen 0" takes it
    // ("1600x1200x24"); hostOptions follow the host's own first ones in
    // every run.
    explicit WindowTest(const juce::String& screen, const juce::StringArray& hostOptions = {});

    // Skips the test where xvfb-run is missing.
    void SetUp() override;

    // Runs the host on the virtual display with the arguments; its
    // "key: value" lines, with "exit code". Empty when it could not start.
    // A host still running after the time limit is ended: its exit code is
    // then 124 (a hang shows as a failure, not as a stuck test).
    // With WindowManager::with, a window manager runs on the display, as on
    // a desktop (tests/plugin/window/with-window-manager.sh; exit code 125
    // when none could be started); without, the display has none, as a bare
    // virtual display has.
    enum class WindowManager
    {
        without,
        with
    };
    std::map<std::string, std::string> runInWindow(const juce::StringArray& arguments, std::string& output,
                                                   int timeLimitSeconds = 90,
                                                   WindowManager manager = WindowManager::without);
    // The same, handing each line of the output to onLine as soon as the
    // host has written it (to change files while the host runs).
    std::map<std::string, std::string> runInWindow(const juce::StringArray& arguments, std::string& output,
                                                   const std::function<void(const std::string& line)>& onLine,
                                                   int timeLimitSeconds = 90);

    juce::File file(const juce::String& name) const;

    // Screenshots go next to the test program ("screenshots"), for a person
    // to look at.
    static juce::File screenshot(const juce::String& name);

    TestHome home;

private:
    std::map<std::string, std::string> run(const juce::StringArray& arguments, std::string& output,
                                           const std::function<void(const std::string& line)>& onLine,
                                           int timeLimitSeconds, WindowManager manager);

    const juce::String screen;
    const juce::StringArray hostOptions;
};

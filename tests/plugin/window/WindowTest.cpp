/*
 * Runs the host program on a virtual display under xvfb-run and turns what it prints into a map of
 * values. Both runInWindow overloads hand over to run, which builds the command, reads the output
 * whole or line by line and adds the exit code. SetUp skips the test before any run when xvfb-run
 * is missing.
 */
#include "window/WindowTest.h"
#include "HostRunner.h"
#include <cstdlib>

WindowTest::WindowTest(const juce::String& screenToUse, const juce::StringArray& options)
    : screen(screenToUse), hostOptions(options)
{
}

void WindowTest::SetUp()
{
    // The shell's command -v fails, so system returns nonzero, when xvfb-run is not on the path;
    // its output is thrown away.
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed (tools/install-deps.sh installs it)";
}

std::map<std::string, std::string> WindowTest::runInWindow(const juce::StringArray& arguments, std::string& output,
                                                           int timeLimitSeconds, WindowManager manager)
{
    return run(arguments, output, nullptr, timeLimitSeconds, manager);
}

std::map<std::string, std::string> WindowTest::runInWindow(const juce::StringArray& arguments, std::string& output,
                                                           const std::function<void(const std::string&)>& onLine,
                                                           int timeLimitSeconds)
{
    // Line-by-line reading is only offered without a window manager.
    return run(arguments, output, onLine, timeLimitSeconds, WindowManager::without);
}

std::map<std::string, std::string> WindowTest::run(const juce::StringArray& arguments, std::string& output,
                                                   const std::function<void(const std::string&)>& onLine,
                                                   int timeLimitSeconds, WindowManager manager)
{
    // The limit inside the virtual display, so that xvfb-run still closes
    // its server when the host is ended.
    juce::StringArray command { "xvfb-run", "-a", "-s", "-screen 0 " + screen };
    if (manager == WindowManager::with)
        command.add(PARNAVEL_WINDOW_MANAGER_SCRIPT);
    // After the limit, timeout sends a terminate signal and, five seconds later, a kill: with 90
    // the host is signalled at 90 s and, if still running, killed at 95 s.
    command.addArray(juce::StringArray { "timeout", "-k", "5", juce::String(timeLimitSeconds), PARNAVEL_HOST_PROGRAM,
                                         PARNAVEL_VST3_BUNDLE, "--settle", "4000" });
    command.addArray(hostOptions);
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    if (onLine == nullptr)
        output = process.readAllProcessOutput().toStdString();
    else
    {
        // A byte at a time: a read returns as soon as the host has written.
        output.clear();
        std::string line;
        char byte = 0;
        // Ends when no byte comes back, at the end of the output; a last line with no newline
        // stays in output but never reaches onLine.
        while (process.readProcessOutput(&byte, 1) == 1)
        {
            output.push_back(byte);
            if (byte != '\n')
                line.push_back(byte);
            else
            {
                onLine(line);
                line.clear();
            }
        }
    }
    process.waitForProcessToFinish(10000);
    auto values = HostRunner::values(output);
    // Overwrites any "exit code" the host itself printed.
    values["exit code"] = std::to_string(process.getExitCode());
    return values;
}

juce::File WindowTest::file(const juce::String& name) const
{
    return juce::File(home.path()).getChildFile(name);
}

juce::File WindowTest::screenshot(const juce::String& name)
{
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    folder.createDirectory();
    return folder.getChildFile(name);
}

#include "HostRunner.h"

bool HostRunner::run(const juce::String& bundle, const juce::StringArray& arguments, std::string& output,
                     uint32_t& exitCode)
{
    juce::StringArray command;
    command.add(PARNAVEL_HOST_PROGRAM);
    command.add(bundle);
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut))
        return false;
    output = process.readAllProcessOutput().toStdString();
    process.waitForProcessToFinish(60000);
    exitCode = process.getExitCode();
    return true;
}

std::map<std::string, std::string> HostRunner::values(const std::string& output)
{
    std::map<std::string, std::string> values;
    juce::StringArray lines;
    lines.addLines(juce::String(output));
    for (const auto& line : lines)
    {
        const int colon = line.indexOf(": ");
        if (colon > 0)
            values[line.substring(0, colon).toStdString()] = line.substring(colon + 2).toStdString();
    }
    return values;
}

std::map<std::string, std::string> HostRunner::runForValues(const juce::String& bundle,
                                                            const juce::StringArray& arguments,
                                                            std::string& output)
{
    uint32_t exitCode = 0;
    if (!run(bundle, arguments, output, exitCode))
        return {};
    auto found = values(output);
    found.emplace("exit code", std::to_string(exitCode));
    return found;
}

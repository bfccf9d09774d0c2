#include "HostRunner.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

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

std::vector<float> HostRunner::readWave(const std::string& path, int& channels)
{
    channels = 0;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(juce::File(path)), true));
    if (reader == nullptr)
        return {};
    channels = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> data(channels, static_cast<int>(reader->lengthInSamples));
    reader->read(&data, 0, data.getNumSamples(), 0, true, true);
    std::vector<float> values;
    for (int ch = 0; ch < channels; ++ch)
        values.insert(values.end(), data.getReadPointer(ch), data.getReadPointer(ch) + data.getNumSamples());
    return values;
}

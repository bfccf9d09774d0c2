/*
 * Starts the command-line host as a child process with a bundle and arguments, captures its
 * standard output, and turns its "key: value" lines into a map, which runForValues does in one
 * call and extends with the exit code. readWave flattens a WAVE file the host rendered, channel
 * after channel, and savedChunk and savedInstrument read the plug-in's chunk, then the instrument
 * name at its start, from a saved state file through LoadWatch.
 */
#include "HostRunner.h"
#include "LoadWatch.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cstdlib>
#include <cstring>
#include <memory>

bool HostRunner::run(const juce::String& bundle, const juce::StringArray& arguments, std::string& output,
                     uint32_t& exitCode)
{
    juce::StringArray command;
    command.add(PARNAVEL_HOST_PROGRAM);
    command.add(bundle);
    command.addArray(arguments);
    juce::ChildProcess process;
    // Only standard output is captured, so anything the host writes to standard error never
    // reaches values.
    if (!process.start(command, juce::ChildProcess::wantStdOut))
        return false;
    // The output is read to its end before the wait, so a host that prints a lot cannot stall on a
    // full pipe.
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
        // A line with no ": ", or one starting with it, is skipped, so no key is empty; "peak pair
        // 0: 0.42" gives key "peak pair 0" and value "0.42".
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
    // emplace keeps any "exit code" line the host printed itself.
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

double HostRunner::number(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    // A key that is present but not a number reads as 0, not -1.
    return found == values.end() ? -1.0 : std::atof(found->second.c_str());
}

bool HostRunner::savedChunk(const std::string& statePath, juce::MemoryBlock& chunk)
{
    juce::MemoryBlock state;
    return juce::File(juce::String::fromUTF8(statePath.c_str())).loadFileAsData(state)
        && LoadWatch::readChunk(state, chunk);
}

juce::String HostRunner::savedInstrument(const std::string& statePath)
{
    juce::MemoryBlock chunk;
    if (!savedChunk(statePath, chunk))
        return {};
    const auto* bytes = static_cast<const char*>(chunk.getData());
    // The name is the chunk's bytes up to the first NUL; a chunk with no NUL gives an empty name.
    const auto* end = static_cast<const char*>(std::memchr(bytes, 0, chunk.getSize()));
    return end == nullptr ? juce::String() : juce::String::fromUTF8(bytes, static_cast<int>(end - bytes));
}

#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Runs our command-line host on a module bundle, as the integration tests do,
// and reads its "key: value" output lines.
class HostRunner
{
public:
    // Runs the host with the bundle and the arguments; false when it could
    // not start. Waits up to a minute for it to finish.
    static bool run(const juce::String& bundle, const juce::StringArray& arguments, std::string& output,
                    uint32_t& exitCode);

    // The "key: value" lines of an output (a later line of a key wins).
    static std::map<std::string, std::string> values(const std::string& output);

    // Runs the host; its "key: value" lines, with "exit code" its exit code
    // unless a line names that key. Empty when the host could not start.
    static std::map<std::string, std::string> runForValues(const juce::String& bundle,
                                                           const juce::StringArray& arguments,
                                                           std::string& output);

    // A value of those lines as a number; -1 when the key is missing.
    static double number(const std::map<std::string, std::string>& values, const std::string& key);

    // The plug-in's own state in a state file the host saved (--save-state);
    // false when it cannot be read.
    static bool savedChunk(const std::string& statePath, juce::MemoryBlock& chunk);
    // The instrument that state names ("" when none can be read).
    static juce::String savedInstrument(const std::string& statePath);

    // The samples of a WAVE file the host wrote, channel after channel, and
    // its channel count; empty when it cannot be read.
    static std::vector<float> readWave(const std::string& path, int& channels);
};

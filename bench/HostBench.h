#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

// What the benchmarks that run the built plug-in module through our
// command-line host share: the MIDI file they hand it, the home it runs in,
// and the run itself with the checks that its figures measured something.
namespace HostBench
{
// Writes the track as a one-track MIDI file at 960 ticks per quarter note.
inline bool writeMidi(const std::string& path, const juce::MidiMessageSequence& track)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(960);
    file.addTrack(track);
    juce::File target(juce::String::fromUTF8(path.c_str()));
    target.deleteFile();
    juce::FileOutputStream stream(target);
    return stream.openedOk() && file.writeTo(stream);
}

// Writes the settings file of a home of the host's own (home, settings in
// home/config) that names the instrument folder; the shell's words that set
// that home for a command, or an empty text when the file cannot be written.
inline std::string useHome(const std::string& home, const std::string& instruments)
{
    const std::string config = home + "/config";
    juce::XmlElement root("PROPERTIES");
    auto* value = root.createNewChildElement("VALUE");
    value->setAttribute("name", "Tovrin DSP:Tovrin Hestrivan.instruments");
    value->setAttribute("val", juce::String::fromUTF8(instruments.c_str()));
    const juce::File settings(juce::String::fromUTF8((config + "/Parnavel/pluginsettings.xml").c_str()));
    settings.getParentDirectory().createDirectory();
    if (!root.writeTo(settings))
        return {};
    return "HOME='" + home + "' XDG_CONFIG_HOME='" + config + "' ";
}

// The longest the host waits for the first instrument to load: a bound, not
// a pause (the host goes on as soon as the load has settled), so it is long
// enough for a large streaming instrument on a busy machine.
// PARNAVEL_BENCH_SETTLE_MS sets another, to see the checks below fire.
inline int settleMilliseconds()
{
    const char* value = std::getenv("PARNAVEL_BENCH_SETTLE_MS");
    return value != nullptr && std::atoi(value) >= 0 ? std::atoi(value) : 60000;
}

// The output of a command run through the shell, and whether it ran to a
// zero exit status (failure says what happened otherwise).
inline bool runCommand(const std::string& command, std::string& output, std::string& failure)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        failure = "the command could not be started";
        return false;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
        output += line;
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
    {
        failure = "the command did not end normally";
        return false;
    }
    if (WEXITSTATUS(status) != 0)
    {
        failure = "the command ended with exit code " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    return true;
}

// The text after "key: " on the first line of the output that starts so;
// found is false when no line does.
inline std::string valueOf(const std::string& output, const std::string& key, bool& found)
{
    const std::string start = key + ": ";
    for (size_t at = 0; at < output.size();)
    {
        const size_t end = std::min(output.find('\n', at), output.size());
        if (output.compare(at, start.size(), start) == 0)
        {
            found = true;
            return output.substr(at + start.size(), end - at - start.size());
        }
        at = end + 1;
    }
    found = false;
    return {};
}

// The host's own "error: " lines, for a failure's message.
inline std::string errorLines(const std::string& output)
{
    std::string errors;
    for (size_t at = 0; at < output.size();)
    {
        const size_t end = std::min(output.find('\n', at), output.size());
        if (output.compare(at, 7, "error: ") == 0)
            errors += "\n  host: " + output.substr(at, end - at);
        at = end + 1;
    }
    return errors;
}

// One measurement of the plug-in in the host.
struct Measurement
{
    double cpuSeconds = -1.0;      // the rendering thread's, best run
    double processSeconds = -1.0;  // every thread's over the same loop, best run
    // Empty when the figures hold; otherwise why they measured nothing.
    std::string failure;
};

// Runs the host on the module with a home of its own (home, settings in
// home/config) whose settings file names the instrument folder: it renders
// the MIDI file for `seconds` at 48 kHz in 512-frame blocks (offline when
// asked: the plug-in is told the host renders faster than real time), `runs`
// times once the first load has settled. The figures hold only when the host
// ran to its end, the plug-in had the instrument at `instrument` loaded as
// the measurement began, and the measured render sounded in its first block
// (no render of a load still under way) and in its last (the notes kept
// playing). The MIDI file must start notes in the first block and hold some
// to the end.
inline Measurement measure(const char* hostProgram, const char* bundle, const std::string& home,
                           const std::string& instruments, const std::string& instrument, const std::string& midi,
                           double seconds, int runs, bool offline = false)
{
    Measurement result;
    const std::string environment = useHome(home, instruments);
    if (environment.empty())
    {
        result.failure = "cannot write the host's settings file in " + home;
        return result;
    }
    const std::string command = environment + "'" + hostProgram + "' '" + bundle + "' --midi '" + midi
                                + "' --seconds " + std::to_string(seconds) + " --rate 48000 --block 512 --bench "
                                + std::to_string(runs) + " --settle " + std::to_string(settleMilliseconds())
                                + (offline ? " --offline" : "");
    std::string output, failure;
    if (!runCommand(command, output, failure))
    {
        result.failure = "the host failed: " + failure + errorLines(output);
        return result;
    }

    // What the host said for a key, "nothing" when it said nothing.
    const auto reported = [&output](const std::string& key) {
        bool found = false;
        const std::string value = valueOf(output, key, found);
        return found ? value : std::string("nothing");
    };
    const std::string loaded = reported("bench loaded instrument");
    if (loaded == "nothing" || loaded == "none"
        || juce::File(juce::String::fromUTF8(loaded.c_str())) != juce::File(juce::String::fromUTF8(instrument.c_str())))
    {
        result.failure = "the instrument " + instrument + " had not finished loading when the measurement began"
                         + " (loaded: " + loaded + "; settled after ms: " + reported("settled after ms")
                         + " of at most " + std::to_string(settleMilliseconds()) + ")";
        return result;
    }
    const std::string firstPeak = reported("bench first block peak");
    const std::string lastPeak = reported("bench last block peak");
    if (!(std::atof(firstPeak.c_str()) > 0.0) || !(std::atof(lastPeak.c_str()) > 0.0))
    {
        result.failure = "the measured render is silent (the main pair's peak in its first block: " + firstPeak
                         + ", in its last: " + lastPeak + ")";
        return result;
    }
    const double cpu = std::atof(reported("bench plugin cpu seconds").c_str());
    const double process = std::atof(reported("bench process cpu seconds").c_str());
    if (!(cpu > 0.0) || !(process > 0.0))
    {
        result.failure = "the host gave no time for the render";
        return result;
    }
    result.cpuSeconds = cpu;
    result.processSeconds = process;
    return result;
}
} // namespace HostBench

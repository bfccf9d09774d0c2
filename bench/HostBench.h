#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <cstdio>
#include <string>

// What the benchmarks that run the built plug-in module through our
// command-line host share: the MIDI file they hand it, and the run itself.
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

// Runs the host on the module with a home of its own (home, settings in
// home/config) whose settings file names the instrument folder: it renders
// the MIDI file for `seconds` at 48 kHz in 512-frame blocks (offline when
// asked: the plug-in is told the host renders faster than real time), `runs`
// times after a settling pause. Returns the CPU seconds the host reports for the
// rendering; below 0 when the settings file cannot be written, the host does
// not start or it gives no figure.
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

inline double pluginCpuSeconds(const char* hostProgram, const char* bundle, const std::string& home,
                               const std::string& instruments, const std::string& midi, double seconds, int runs,
                               bool offline = false, double* processSeconds = nullptr)
{
    const std::string environment = useHome(home, instruments);
    if (environment.empty())
        return -1.0;
    const std::string command = environment + "'" + hostProgram + "' '"
                                + bundle + "' --midi '" + midi + "' --seconds " + std::to_string(seconds)
                                + " --rate 48000 --block 512 --bench " + std::to_string(runs) + " --settle 60000"
                                + (offline ? " --offline" : "");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1.0;
    char line[512];
    double cpu = -1.0;
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        std::sscanf(line, "bench plugin cpu seconds: %lf", &cpu);
        if (processSeconds != nullptr)
            std::sscanf(line, "bench process cpu seconds: %lf", processSeconds);
    }
    pclose(pipe);
    return cpu;
}
} // namespace HostBench

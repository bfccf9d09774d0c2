// parnavel_host: loads a VST3 bundle and drives it from the command line.
#include "HostEditor.h"
#include "HostSession.h"
#include "ModuleClasses.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The help text: printed alone to stdout for --help or -h, and after each command-line error to
// stderr. Every option in it that takes a value takes exactly the next argument, as parse reads
// them.
const char* const usage =
    "usage: parnavel_host BUNDLE.vst3 [options]\n"
    "  --classes            list the module's entry points and factory classes, then stop\n"
    "  --info               print the description, buses, parameters and programs\n"
    "  --layouts            print which output bus layouts the plug-in accepts\n"
    "  --render OUT.wav     play the phrase (or --midi FILE) and write the main pair\n"
    "  --all-pairs          write all output channels instead of the main pair\n"
    "  --float              write 32-bit float samples (default 24-bit)\n"
    "  --midi FILE          play a standard MIDI file instead of the built-in phrase\n"
    "  --seconds S          length to render (default: the phrase plus one second)\n"
    "  --rate HZ            sample rate (default 44100)\n"
    "  --block N            the largest block (default 512), every block's length unless --block-pattern\n"
    "  --block-pattern P    constant (default): blocks of --block frames; random:SEED: each block's length\n"
    "                       drawn anew from 1 to --block (a seed gives the same blocks on every machine).\n"
    "                       Either way a block starts at every --automate frame and at every controller,\n"
    "                       pitch bend and channel pressure event (they reach the plug-in as parameter\n"
    "                       changes, at the start of a block)\n"
    "  --tempo BPM          the transport's tempo (default 120)\n"
    "  --offline            render as a non-realtime (offline) host\n"
    "  --state FILE         apply a saved state before playing (not with --program)\n"
    "  --program N          pick program N before playing (not with --state)\n"
    "  --save-state FILE    save the state the plug-in ends with\n"
    "  --instances N        create N instances in this process and render each\n"
    "  --create-destroy N   create and at once destroy an instance N times first\n"
    "  --settle MS          wait at most MS (default 30000) for the first instrument's load, and a --state\n"
    "                       restore or --program pick, to finish; rendering in real time then fails\n"
    "                       without writing the file when it has not, --offline rendering starts anyway\n"
    "  --bench N            time N renders of the phrase (no file written); says which instrument\n"
    "                       was loaded as they began and the peaks of their first and last blocks\n"
    "  --set NAME=VALUE     set a parameter of the first instance (normalised 0..1) before playing\n"
    "  --automate NAME=VALUE@FRAME  set a parameter of the first instance (normalised 0..1) at that frame\n"
    "                       of the render; repeatable\n"
    "  --copy-state         give every other instance the first one's state before playing\n"
    "  --editor             open the plug-in's editor in a window (needs an X display) and run the\n"
    "                       editor actions below in the order given, then close it\n"
    "  --click X,Y          click the left button at a point of the editor\n"
    "  --key NAME           press and release a key (an X key name: a, Return, space, Escape)\n"
    "  --wait MS            let the plug-in run for MS milliseconds\n"
    "  --await FILE         let the plug-in run until FILE exists (at most a minute; fails after)\n"
    "  --pick N             pick program N while the editor is open\n"
    "  --screenshot OUT.png save the editor as the display shows it\n"
    "  --windows DIR        list the display's other windows (dialogs) and save each as a PNG in DIR\n"
    "  --close              close the editor (until --open; the other actions need it open)\n"
    "  --open               open the editor again\n"
    "  --editor-cycles N    open and close the editor N times before the actions\n"
    "  --play               play the phrase in a loop on an audio thread while the editor is open\n";

// Moves i onto the option's value, so that the caller's loop goes on after both. When the option
// is the last argument, it prints the option's name and the usage, fails, and leaves i where it
// was. For example, "--rate" given last is reported as needing a value.
bool takeValue(int& i, int argc, char** argv, const char*& value)
{
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "error: %s needs a value\n%s", argv[i], usage);
        return false;
    }
    value = argv[++i];
    return true;
}

// Reads argv from left to right. Plain flags set fields. Editor actions are appended to
// editorActions as "kind:value" strings in command-line order, and runEditorActions later splits
// them at the first colon. The first argument that is not an option is the bundle, and a second
// one is an error. The checks after the loop still run when --classes is given, so a bundle is
// needed for it too and bad values are still refused.
bool parse(int argc, char** argv, HostSession::Options& options, bool& classes)
{
    for (int i = 1; i < argc; ++i)
    {
        // A std::string copy, so that each option can be matched with ==.
        const std::string arg = argv[i];
        const char* value = nullptr;
        if (arg == "--classes")
            classes = true;
        else if (arg == "--info")
            options.info = true;
        else if (arg == "--layouts")
            options.checkLayouts = true;
        else if (arg == "--all-pairs")
            options.allPairs = true;
        else if (arg == "--float")
            options.floatSamples = true;
        else if (arg == "--offline")
            options.offline = true;
        else if (arg == "--copy-state")
            options.copyState = true;
        else if (arg == "--editor")
            options.editor = true;
        else if (arg == "--play")
            options.play = true;
        else if (arg == "--close")
            options.editorActions.add("close:");
        else if (arg == "--open")
            options.editorActions.add("open:");
        else if (arg == "--help" || arg == "-h")
        {
            // Help ends the process at once with status 0, even before a bundle is given or while
            // other arguments follow.
            std::fputs(usage, stdout);
            std::exit(0);
        }
        else if (arg.rfind("--", 0) == 0)
        {
            // Every other argument that starts with "--" takes its value first, before its name is
            // matched below. An unknown option therefore also consumes the argument after it
            // before it is refused. When nothing follows it, it is reported as needing a value,
            // not as unknown.
            if (!takeValue(i, argc, argv, value))
                return false;
            // A render is asked for only through --render; the output path comes with it.
            if (arg == "--render")
            {
                options.render = true;
                // Paths are resolved against the working directory while parsing, so a later
                // change of directory does not move them. getChildFile keeps an absolute path as
                // it is given.
                options.outputPath = juce::File::getCurrentWorkingDirectory().getChildFile(value).getFullPathName();
            }
            else if (arg == "--midi")
                options.midiPath = juce::File::getCurrentWorkingDirectory().getChildFile(value).getFullPathName();
            else if (arg == "--seconds")
                options.seconds = std::atof(value);
            else if (arg == "--rate")
                options.sampleRate = std::atof(value);
            else if (arg == "--block")
                options.blockSize = std::atoi(value);
            else if (arg == "--block-pattern")
            {
                // The pattern is either the word constant or random: followed by decimal digits.
                const juce::String pattern = juce::String::fromUTF8(value);
                // The text after "random:"; it is empty when the pattern does not hold that text,
                // and isNotEmpty below refuses that case.
                const juce::String seed = pattern.fromFirstOccurrenceOf("random:", false, false);
                // Only the exact word constant turns random blocks off.
                if (pattern == "constant")
                    options.randomBlocks = false;
                else if (pattern.startsWith("random:") && seed.isNotEmpty() && seed.length() <= 18
                         && seed.containsOnly("0123456789"))
                {
                    // At most 18 decimal digits keep the seed below 10^18, inside the int64 range,
                    // so getLargeIntValue reads it whole before the cast. For example, "random:42"
                    // gives seed 42, while "random:", "random:-1" and "random:4x" are refused.
                    options.randomBlocks = true;
                    options.blockSeed = static_cast<uint64_t>(seed.getLargeIntValue());
                }
                else
                {
                    // Any other pattern ends the parse with this message and the usage.
                    std::fprintf(stderr, "error: --block-pattern is constant or random:SEED\n%s", usage);
                    return false;
                }
            }
            else if (arg == "--tempo")
                options.tempo = std::atof(value);
            else if (arg == "--state")
                options.statePath = juce::File::getCurrentWorkingDirectory().getChildFile(value).getFullPathName();
            else if (arg == "--program")
                options.program = std::atoi(value);
            else if (arg == "--save-state")
                options.saveStatePath = juce::File::getCurrentWorkingDirectory().getChildFile(value).getFullPathName();
            else if (arg == "--instances")
                options.instances = std::atoi(value);
            else if (arg == "--create-destroy")
                options.createDestroy = std::atoi(value);
            else if (arg == "--settle")
                options.settleMs = std::atoi(value);
            else if (arg == "--bench")
                options.benchRepeats = std::atoi(value);
            else if (arg == "--set")
                options.parameterSets.add(juce::String::fromUTF8(value));
            else if (arg == "--automate")
                options.automations.add(juce::String::fromUTF8(value));
            else if (arg == "--click")
                options.editorActions.add("click:" + juce::String::fromUTF8(value));
            else if (arg == "--key")
                options.editorActions.add("key:" + juce::String::fromUTF8(value));
            else if (arg == "--wait")
                options.editorActions.add("wait:" + juce::String::fromUTF8(value));
            else if (arg == "--await")
                options.editorActions.add("await:" + juce::File::getCurrentWorkingDirectory().getChildFile(value).getFullPathName());
            else if (arg == "--pick")
                options.editorActions.add("program:" + juce::String::fromUTF8(value));
            else if (arg == "--screenshot")
                options.editorActions.add("shot:" + juce::File::getCurrentWorkingDirectory().getChildFile(value).getFullPathName());
            else if (arg == "--windows")
                options.editorActions.add("windows:" + juce::File::getCurrentWorkingDirectory().getChildFile(value).getFullPathName());
            else if (arg == "--editor-cycles")
                options.editorCycles = std::atoi(value);
            else
            {
                // A double-dash option that matches none of the names above; its value was already
                // taken by takeValue.
                std::fprintf(stderr, "error: unknown option %s\n%s", arg.c_str(), usage);
                return false;
            }
        }
        else if (options.bundle.isEmpty())
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(arg).getFullPathName();
        else
        {
            // Only one bundle is taken, so a second argument that is not an option is an error.
            std::fprintf(stderr, "error: unexpected argument %s\n%s", arg.c_str(), usage);
            return false;
        }
    }
    // Without a bundle, only the usage is written, to stderr, and main exits with status 2.
    if (options.bundle.isEmpty())
    {
        std::fputs(usage, stderr);
        return false;
    }
    // A program of 0 or more counts as asked for, so a --program of any valid number together with
    // --state is refused here.
    if (options.statePath.isNotEmpty() && options.program >= 0)
    {
        // The pick would replace the restored instrument, and the host could
        // not tell from the saved state when the two have finished.
        std::fprintf(stderr, "error: --state and --program cannot be used together\n");
        return false;
    }
    // The actions, the editor cycles and the looping player all run inside runEditor, which is
    // reached only with --editor, so without it they would be ignored silently.
    if ((!options.editorActions.isEmpty() || options.editorCycles > 0 || options.play) && !options.editor)
    {
        std::fprintf(stderr, "error: editor actions need --editor\n");
        return false;
    }
    // The comparisons are negated, so that a rate or a tempo that std::atof reads as NaN also
    // fails. atof and atoi give 0 for text that is not a number, which the lower bounds refuse for
    // the rate, the block size and the instance count. A --seconds of 0 means the default length.
    if (!(options.sampleRate >= 8000.0 && options.sampleRate <= 768000.0) || options.blockSize < 1
        || options.blockSize > 65536 || options.instances < 1 || options.instances > 64
        || options.createDestroy < 0 || options.benchRepeats < 0 || !(options.tempo > 0.0)
        || options.editorCycles < 0 || options.editorCycles > 100000 || options.settleMs < 0)
    {
        // Every range error gets the same message and exit status 2, without naming the value that
        // failed.
        std::fprintf(stderr, "error: a value is out of range\n");
        return false;
    }
    return true;
}

// Lists what ModuleClasses reads from the bundle, before the framework starts and without creating
// the plug-in. Errors go to stdout with exit status 1; on success it prints the factory's vendor,
// each entry point and one line per class (id, category, name).
int listClasses(const juce::String& bundle)
{
    std::vector<ModuleClasses::ClassInfo> classes;
    std::vector<std::string> entries;
    std::string vendor, error;
    if (!ModuleClasses::read(bundle.toStdString(), classes, entries, vendor, error))
    {
        std::printf("error: %s\n", error.c_str());
        return 1;
    }
    std::printf("factory vendor: %s\n", vendor.c_str());
    for (const auto& entry : entries)
        std::printf("entry point: %s\n", entry.c_str());
    // %zu is the printf format for a size_t.
    std::printf("classes: %zu\n", classes.size());
    for (const auto& item : classes)
        std::printf("class: %s | %s | %s\n", item.classId.c_str(), item.category.c_str(), item.name.c_str());
    return 0;
}
}

// Exit status 2 is for command-line errors, 1 for a failure before the session runs, and otherwise
// it is the session's own result.
int main(int argc, char** argv)
{
    HostSession::Options options;
    bool classes = false;
    if (!parse(argc, argv, options, classes))
        return 2;
    // --classes returns before the display is prepared and before the framework starts.
    if (classes)
        return listClasses(options.bundle);

    // This comes before the initialiser below, so that the atoms exist before the framework first
    // opens the display.
    if (options.editor && !HostEditor::prepareDisplay())
    {
        std::fprintf(stderr, "error: --editor needs an X display (DISPLAY is not set or cannot be opened)\n");
        return 1;
    }

    // Stays 1 only if the session never runs; session.run always sets it otherwise.
    int result = 1;
    {
        // The GUI initialiser starts the framework's message manager, which pumpMessages and the
        // editor need. The inner scope destroys the session before the initialiser, so every
        // instance and editor goes while the framework still runs.
        juce::ScopedJuceInitialiser_GUI juce;
        HostSession session(options);
        result = session.run();
    }
    return result;
}

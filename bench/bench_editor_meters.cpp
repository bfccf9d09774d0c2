// What an editor of many VU meters without pictures of their own costs: the
// built module opened through our command-line host (the VST3 wrapper's path)
// on an instrument whose skin holds N such meters, each run on a virtual
// display of its own (xvfb-run) when one is installed, otherwise on $DISPLAY.
// Prints, per skin, the time the host waited for the editor (the player's
// build included) and the host's resident memory with the editor open,
// beside an editor of one knob measured the same way; the figures to compare
// are the differences and ratios within one run.
#include "DemoInstrument.h"
#include "HostBench.h"
#include "InstrumentWriter.h"
#include "TempFolder.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct Opening
{
    double milliseconds = -1.0;
    long residentKb = -1;
    // Empty when the figures hold; otherwise why they would measure nothing.
    std::string failure;
};

// Meters of 100 x 100 (the built-in strip's frames) in rows of `columns`;
// width and height get the player's size.
std::string meterSkin(int meters, int& width, int& height)
{
    const int columns = meters <= 256 ? 16 : 64;
    const int rows = (meters + columns - 1) / columns;
    width = columns * 100;
    height = rows * 100;
    std::string skin = "<player width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\">";
    for (int i = 0; i < meters; ++i)
        skin += "<vu x=\"" + std::to_string(i % columns * 100) + "\" y=\"" + std::to_string(i / columns * 100)
                + "\" width=\"100\" height=\"100\" 2=\"33\"/>";
    return skin + "</player>";
}

// The editor opened on an instrument of the skin (width by height). Its
// figures hold only when the editor was at the skin's size as it came on the
// desktop: one opened before the instrument loaded shows the loading overlay
// or an empty player at its own size (and is rebuilt later, once the load
// ends), and its time is not the skin's build.
Opening open(const std::string& skin, int width, int height, const std::string& display)
{
    TempFolder home;
    auto in = DemoInstrument::make(true);
    in.skin = skin;
    in.image.clear();
    const std::string folder = home.path() + "/instruments";
    Opening opening;
    if (!juce::File(juce::String::fromUTF8(folder.c_str())).createDirectory()
        || !InstrumentWriter::write(folder + "/Meters.vrx", in, true))
    {
        opening.failure = "cannot write the instrument in " + folder;
        return opening;
    }
    const std::string environment = HostBench::useHome(home.path(), folder);
    if (environment.empty())
    {
        opening.failure = "cannot write the host's settings file in " + home.path();
        return opening;
    }
    const std::string command = environment + display + "'" + PARNAVEL_HOST_PROGRAM + "' '" + PARNAVEL_VST3_BUNDLE
                                + "' --settle " + std::to_string(HostBench::settleMilliseconds())
                                + " --editor --wait 300 2>/dev/null";
    std::string output, failure;
    if (!HostBench::runCommand(command, output, failure))
    {
        opening.failure = "the host failed: " + failure + HostBench::errorLines(output);
        return opening;
    }
    bool found = false;
    const std::string size = HostBench::valueOf(output, "editor size at open", found);
    const std::string expected = std::to_string(width) + " x " + std::to_string(height);
    if (size != expected)
    {
        opening.failure = "the editor opened at " + (found ? size : std::string("no size")) + ", not at the skin's "
                          + expected + ": the instrument had not loaded (settled after ms: "
                          + HostBench::valueOf(output, "settled after ms", found) + ")";
        return opening;
    }
    bool timeFound = false, memoryFound = false;
    opening.milliseconds = std::atof(HostBench::valueOf(output, "editor open ms", timeFound).c_str());
    opening.residentKb = std::atol(HostBench::valueOf(output, "editor resident kb", memoryFound).c_str());
    if (!timeFound || !memoryFound || !(opening.milliseconds > 0.0) || opening.residentKb <= 0)
        opening.failure = "the host gave no figures for the editor";
    return opening;
}
} // namespace

int main()
{
    std::string display;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") == 0)
        display = "xvfb-run -a -s '-screen 0 2560x1600x24' ";
    else if (std::getenv("DISPLAY") == nullptr)
    {
        std::printf("skipped: neither xvfb-run nor a display\n");
        return 0;
    }

    const Opening knob
        = open("<player width=\"300\" height=\"120\"><knob x=\"10\" y=\"10\" 2=\"1\"/></player>", 300, 120, display);
    if (!knob.failure.empty())
    {
        std::fprintf(stderr, "error: one knob: no figures: %s\n", knob.failure.c_str());
        return 1;
    }
    std::printf("editor opened through the host, VU meters without pictures (one run)\n\n");
    std::printf("| skin | open ms | resident MB | open / one knob's | resident / one knob's |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| one knob | %.0f | %.1f | - | - |\n", knob.milliseconds, knob.residentKb / 1024.0);
    for (const int meters : { 34, 200, 2048 })
    {
        int width = 0, height = 0;
        const std::string skin = meterSkin(meters, width, height);
        const Opening opening = open(skin, width, height, display);
        if (!opening.failure.empty())
        {
            std::fprintf(stderr, "error: %d VU meters: no figures: %s\n", meters, opening.failure.c_str());
            return 1;
        }
        std::printf("| %d VU meters | %.0f | %.1f | %.2f | %.2f |\n", meters, opening.milliseconds,
                    opening.residentKb / 1024.0, opening.milliseconds / knob.milliseconds,
                    static_cast<double>(opening.residentKb) / static_cast<double>(knob.residentKb));
    }
    return 0;
}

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
};

// Meters of 100 x 100 (the built-in strip's frames) in rows of `columns`.
std::string meterSkin(int meters)
{
    const int columns = meters <= 256 ? 16 : 64;
    const int rows = (meters + columns - 1) / columns;
    std::string skin = "<player width=\"" + std::to_string(columns * 100) + "\" height=\"" + std::to_string(rows * 100)
                       + "\">";
    for (int i = 0; i < meters; ++i)
        skin += "<vu x=\"" + std::to_string(i % columns * 100) + "\" y=\"" + std::to_string(i / columns * 100)
                + "\" width=\"100\" height=\"100\" 2=\"33\"/>";
    return skin + "</player>";
}

Opening open(const std::string& skin, const std::string& display)
{
    TempFolder home;
    auto in = DemoInstrument::make(true);
    in.skin = skin;
    in.image.clear();
    const std::string folder = home.path() + "/instruments";
    if (!juce::File(juce::String::fromUTF8(folder.c_str())).createDirectory()
        || !InstrumentWriter::write(folder + "/Meters.vrx", in, true))
        return {};
    const std::string environment = HostBench::useHome(home.path(), folder);
    if (environment.empty())
        return {};
    const std::string command = environment + display + "'" + PARNAVEL_HOST_PROGRAM + "' '" + PARNAVEL_VST3_BUNDLE
                                + "' --settle 3000 --editor --wait 300 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    Opening opening;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        std::sscanf(line, "editor open ms: %lf", &opening.milliseconds);
        std::sscanf(line, "editor resident kb: %ld", &opening.residentKb);
    }
    pclose(pipe);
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

    const Opening knob = open("<player width=\"300\" height=\"120\"><knob x=\"10\" y=\"10\" 2=\"1\"/></player>", display);
    if (knob.milliseconds < 0.0)
    {
        std::printf("error: the host gave no figures\n");
        return 1;
    }
    std::printf("editor opened through the host, VU meters without pictures (one run)\n\n");
    std::printf("| skin | open ms | resident MB | open ms over one knob | resident MB over one knob |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| one knob | %.0f | %.1f | - | - |\n", knob.milliseconds, knob.residentKb / 1024.0);
    for (const int meters : { 34, 200, 2048 })
    {
        const Opening opening = open(meterSkin(meters), display);
        if (opening.milliseconds < 0.0)
        {
            std::printf("| %d VU meters | no figures | | | |\n", meters);
            continue;
        }
        std::printf("| %d VU meters | %.0f | %.1f | %.0f | %.1f |\n", meters, opening.milliseconds,
                    opening.residentKb / 1024.0, opening.milliseconds - knob.milliseconds,
                    (opening.residentKb - knob.residentKb) / 1024.0);
    }
    return 0;
}

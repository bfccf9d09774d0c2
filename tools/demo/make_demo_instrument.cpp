// Writes the demo instrument, made of generated sounds, into a folder: once
// with its samples as WAVE files under "samples" and once with the samples
// embedded in the instrument file.
//
//   make_demo_instrument <folder>
//   make_demo_instrument <folder> --keys-on-aux N
//
// With --keys-on-aux, it writes instead one embedded instrument,
// "Parnavel Demo (keys on Aux N).vrx", whose keys group sounds on auxiliary
// pair N (1..15) as well as on the main pair: the routing check of the
// DAW test (tools/ardour-check.sh).
#include "DemoInstrument.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    const bool routed = argc == 4 && std::string(argv[2]) == "--keys-on-aux";
    if (argc != 2 && !routed)
    {
        std::fprintf(stderr, "usage: %s <folder> [--keys-on-aux N]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (routed)
    {
        const int bus = std::atoi(argv[3]);
        if (bus < 1 || bus > 15)
        {
            std::fprintf(stderr, "the auxiliary pair must be 1..15\n");
            return 2;
        }
        auto instrument = DemoInstrument::make(true);
        instrument.name = "Parnavel Demo (keys on Aux " + std::to_string(bus) + ")";
        for (auto& group : instrument.groups)
            if (group.name == "Keys")
                group.settings.outputBus = bus;
        const std::string path = folder + "/" + instrument.name + ".vrx";
        if (!InstrumentWriter::write(path, instrument, true))
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
        return 0;
    }
    if (!DemoInstrument::writeBoth(folder))
    {
        std::fprintf(stderr, "cannot write the demo instrument into %s\n", folder.c_str());
        return 1;
    }
    std::printf("%s/%s\n%s/%s\n", folder.c_str(), DemoInstrument::plainFileName().c_str(), folder.c_str(),
                DemoInstrument::embeddedFileName().c_str());
    return 0;
}

// Writes the demo instrument, made of generated sounds, into a folder: once
// with its samples as WAVE files under "samples" and once with the samples
// embedded in the instrument file.
//
//   make_demo_instrument <folder>
#include "DemoInstrument.h"
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!DemoInstrument::writeBoth(folder))
    {
        std::fprintf(stderr, "cannot write the demo instrument into %s\n", folder.c_str());
        return 1;
    }
    std::printf("%s/%s\n%s/%s\n", folder.c_str(), DemoInstrument::plainFileName().c_str(), folder.c_str(),
                DemoInstrument::embeddedFileName().c_str());
    return 0;
}

#pragma once
#include <string>
#include <vector>

// Reads a VST3 module's entry points and factory classes without any hosting
// framework, so that what a host sees first can be checked byte for byte.
class ModuleClasses
{
public:
    struct ClassInfo
    {
        std::string classId;   // 32 hexadecimal digits, upper case
        std::string category;  // e.g. "Audio Module Class"
        std::string name;
    };

    // Loads the module of a .vst3 bundle (or a plain shared object), calls its
    // module entry, lists the factory's classes and calls its module exit.
    // False with a message in error when the module cannot be used.
    static bool read(const std::string& bundlePath, std::vector<ClassInfo>& classes,
                     std::vector<std::string>& entryPoints, std::string& vendor, std::string& error);

    // The shared object inside a bundle: Contents/<arch>-linux/<name>.so.
    static std::string moduleFile(const std::string& bundlePath);
};

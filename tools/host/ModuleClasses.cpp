/*
 * Loads a VST3 module straight through dlopen and notes which known entry-point symbols it
 * exports. It then calls ModuleEntry if present, reads the vendor and each class's ID, category
 * and name from the GetPluginFactory factory, calls ModuleExit and unloads the module. moduleFile
 * maps a bundle directory to its shared object and passes any other path through unchanged.
 * Factory strings sit in fixed-size char arrays, so bounded stops at the array's end when no zero
 * byte comes first.
 */
#include "ModuleClasses.h"
#include <pluginterfaces/base/ipluginbase.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <cstdio>

namespace
{
bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string bounded(const char* text, size_t size)
{
    size_t length = 0;
    while (length < size && text[length] != '\0')
        ++length;
    return std::string(text, length);
}
}

std::string ModuleClasses::moduleFile(const std::string& bundlePath)
{
    if (!isDirectory(bundlePath))
        return bundlePath;
    // Example on x86_64: "/x/Foo.vst3" gives the stem "Foo" and the file
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so"; dot > 0 keeps a name like ".hidden" whole.
    std::string stem = bundlePath;
    while (!stem.empty() && stem.back() == '/')
        stem.pop_back();
    const size_t slash = stem.rfind('/');
    if (slash != std::string::npos)
        stem = stem.substr(slash + 1);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem = stem.substr(0, dot);
#if defined(__aarch64__)
    const char* arch = "aarch64-linux";
#else
    const char* arch = "x86_64-linux";
#endif
    return bundlePath + "/Contents/" + arch + "/" + stem + ".so";
}

bool ModuleClasses::read(const std::string& bundlePath, std::vector<ClassInfo>& classes,
                         std::vector<std::string>& entryPoints, std::string& vendor, std::string& error)
{
    const std::string file = moduleFile(bundlePath);
    // RTLD_NOW resolves every symbol now, so an unresolved one fails here with dlerror's message
    // rather than at a later call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* message = dlerror();
        error = message != nullptr ? message : "cannot load " + file;
        return false;
    }

    // Names are recorded in this order whether or not they are called later.
    for (const char* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll" })
        if (dlsym(handle, name) != nullptr)
            entryPoints.push_back(name);

    using EntryFunction = bool (*)(void*);
    using ExitFunction = bool (*)();
    using FactoryFunction = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ExitFunction>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));

    // ok turns true only once a factory was obtained; each other branch sets error instead.
    bool ok = false;
    if (getFactory == nullptr)
        error = "the module has no GetPluginFactory";
    else if (entry != nullptr && !entry(handle))
        error = "the module entry failed";
    else
    {
        if (Steinberg::IPluginFactory* factory = getFactory())
        {
            Steinberg::PFactoryInfo info {};
            if (factory->getFactoryInfo(&info) == Steinberg::kResultOk)
                vendor = bounded(info.vendor, sizeof(info.vendor));
            const int count = factory->countClasses();
            for (int i = 0; i < count; ++i)
            {
                Steinberg::PClassInfo classInfo {};
                // A class whose info cannot be read is skipped, so classes may gain fewer than
                // count entries.
                if (factory->getClassInfo(i, &classInfo) != Steinberg::kResultOk)
                    continue;
                ClassInfo item;
                char hex[3];
                // The 16 bytes of cid become 32 upper-case hex digits; hex holds two digits plus
                // the zero snprintf writes.
                for (unsigned char byte : classInfo.cid)
                {
                    std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(byte));
                    item.classId += hex;
                }
                item.category = bounded(classInfo.category, sizeof(classInfo.category));
                item.name = bounded(classInfo.name, sizeof(classInfo.name));
                classes.push_back(item);
            }
            factory->release();
            ok = true;
        }
        else
            error = "the module returned no factory";
        // Reached only when ModuleEntry was absent or succeeded, so exit never follows a failed
        // entry.
        if (entry != nullptr && exit != nullptr)
            exit();
    }
    dlclose(handle);
    return ok;
}

#pragma once
#include <string>

// The path of the shared object (or executable) that holds this code: inside a
// plug-in bundle that is the module, not the host program.
class ModulePath
{
public:
    static std::string ofThisModule();
};

/*
 * Finds the file holding this code by asking dladdr about a local function's address, then
 * resolves that name with realpath, falling back to the name unresolved.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "ModulePath.h"
#include <dlfcn.h>
#include <climits>
#include <cstdlib>

namespace
{
void moduleAnchor() {}
}

std::string ModulePath::ofThisModule()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr)
        return resolved;
    return info.dli_fname;
}

#pragma once
#include <string>

// What the system shows of this process (/proc/self). Needs nothing else of
// the tests' (the module unload check compiles it alone).
namespace ThisProcess
{
// Its threads; 0 when they cannot be listed.
int threadCount();
// Whether the file (a module, say) is mapped into it.
bool maps(const std::string& file);
// Whether it has a child at all (running, or ended and not reaped).
bool hasChild();
}

#pragma once

// Raises the process's soft limit of open files to at least the given count,
// as far as the hard limit allows. Returns the soft limit in force after.
class OpenFileLimit
{
public:
    static long raiseTo(long minimum);
};

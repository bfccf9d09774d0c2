/*
 * Reads this process's threads, memory mappings and children from /proc and waitid, for checks on
 * what a module leaves behind.
 */
#include "ThisProcess.h"
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/wait.h>

int ThisProcess::threadCount()
{
    int threads = 0;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(tasks))
            threads += entry->d_name[0] != '.' ? 1 : 0;
        closedir(tasks);
    }
    return threads;
}

bool ThisProcess::maps(const std::string& file)
{
    char real[PATH_MAX];
    // realpath resolves links to the absolute name that /proc/self/maps shows; a file that cannot
    // be resolved counts as not mapped.
    if (realpath(file.c_str(), real) == nullptr)
        return false;
    std::ifstream mapped("/proc/self/maps");
    std::string line;
    while (std::getline(mapped, line))
        if (line.find(real) != std::string::npos)
            return true;
    return false;
}

bool ThisProcess::hasChild()
{
    siginfo_t info {};
    // With WNOHANG, waitid returns 0 whenever any child exists, even a running one, and fails when
    // there is none; WNOWAIT leaves an ended child unreaped.
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

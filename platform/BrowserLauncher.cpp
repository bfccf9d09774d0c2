#include "BrowserLauncher.h"
#include <cerrno>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

bool BrowserLauncher::open(const std::string& address)
{
    return open("xdg-open", address);
}

bool BrowserLauncher::open(const std::string& program, const std::string& address)
{
    std::vector<char> programText(program.begin(), program.end());
    programText.push_back('\0');
    std::vector<char> addressText(address.begin(), address.end());
    addressText.push_back('\0');
    char* argv[] = { programText.data(), addressText.data(), nullptr };

    // The child starts with default signal handling and an empty signal mask,
    // whatever the host has set up for its own threads.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int result = posix_spawnp(&child, programText.data(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return false;

    // xdg-open may stay until the browser it started closes: wait for it away
    // from the caller's thread.
    try
    {
        std::thread([child] {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
        }).detach();
    }
    catch (...)
    {
        // No thread to spare: reap it here if it has already ended, else the
        // system reaps it with the host.
        int status = 0;
        waitpid(child, &status, WNOHANG);
    }
    return true;
}

#include "BrowserLauncher.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// Where a program name is looked for, as the C library's execvp does: the
// name itself when it holds a slash, else in each folder of PATH in order
// (an empty entry is the current folder; without PATH, /bin and /usr/bin).
std::vector<std::string> placesOf(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return { program };
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> places;
    size_t start = 0;
    for (;;)
    {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        places.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return places;
}

// The processes below are copies of a host with many threads: until the
// program replaces them they make only async-signal-safe calls (no
// allocation, no lock), and they inherit every signal blocked, so no handler
// of the host runs in them.

// Ends such a process by the system call itself: a checking build's wrapper
// of _exit runs its own ending, which takes locks another thread of the host
// may have held when the process was copied.
[[noreturn]] void leave(int status)
{
    for (;;)
        syscall(SYS_exit_group, status);
}

// The launched program's process: default handling for every signal, then
// the mask emptied, then the program. Reports why it could not start.
[[noreturn]] void becomeProgram(char* const* places, char* const* argv, int report)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    // Signals that cannot be changed (SIGKILL, SIGSTOP, the C library's own)
    // refuse; they are default already.
    for (int number = 1; number < NSIG; ++number)
        sigaction(number, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int error = ENOENT;
    for (size_t i = 0; places[i] != nullptr; ++i)
    {
        execve(places[i], argv, environ);
        // As execvp: a place that could not be run because of its permissions
        // is reported unless a later one starts.
        if (errno == EACCES)
            error = EACCES;
        else if (errno != ENOENT && errno != ENOTDIR && error != EACCES)
            error = errno;
    }
    while (write(report, &error, sizeof error) < 0 && errno == EINTR)
    {
    }
    leave(127);
}

// The intermediate process: starts the program and ends as soon as it runs
// (or failed to), its exit status telling which. Once it ended, the
// program's parent is the system's reaper.
[[noreturn]] void startAndLeave(char* const* places, char* const* argv)
{
    // Only the program's process holds the write end until it replaces
    // itself (close on exec): the read sees the end of the pipe once it runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        leave(1);
    const pid_t program = _Fork();
    if (program == 0)
    {
        close(report[0]);
        becomeProgram(places, argv, report[1]);
    }
    close(report[1]);
    if (program < 0)
        leave(1);
    int error = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR)
    {
    }
    leave(got == 0 ? 0 : 1);
}
} // namespace

bool BrowserLauncher::open(const std::string& address)
{
    return open("xdg-open", address);
}

bool BrowserLauncher::open(const std::string& program, const std::string& address)
{
    // Everything the processes below use is made here, before they exist.
    std::vector<std::string> placeTexts = placesOf(program);
    if (placeTexts.empty())
        return false;
    std::vector<char*> places;
    for (std::string& place : placeTexts)
        places.push_back(place.data());
    places.push_back(nullptr);
    std::string programText = program;
    std::string addressText = address;
    char* argv[] = { programText.data(), addressText.data(), nullptr };

    // Every signal blocked in this thread while it forks (a copy of the host
    // runs none of the host's handlers); _Fork runs none of the host's fork
    // handlers either.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0)
        return false;
    const pid_t intermediate = _Fork();
    if (intermediate == 0)
        startAndLeave(places.data(), argv);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (intermediate < 0)
        return false;

    // It ends once the program runs: a short wait, never for the browser.
    // Reaped here, unless the host reaps every child itself (or ignores
    // them): then it is gone already and its status unknown.
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(intermediate, &status, 0)) < 0 && errno == EINTR)
    {
    }
    if (reaped != intermediate)
        return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

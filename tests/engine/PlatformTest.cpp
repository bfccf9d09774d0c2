#include "BinaryFile.h"
#include "BrowserLauncher.h"
#include "CountingSemaphore.h"
#include "PathNames.h"
#include "Polling.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include "ThisProcess.h"
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>

TEST(CountingSemaphore, ReleasePastTheMaximumIsRefused)
{
    CountingSemaphore s(0, 3);
    EXPECT_TRUE(s.release(2));
    EXPECT_FALSE(s.release(2));
    EXPECT_EQ(2, s.getCount());
    EXPECT_TRUE(s.release(1));
    EXPECT_FALSE(s.release(1));
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_EQ(2, s.getCount());
    CountingSemaphore empty(0, 999);
    EXPECT_FALSE(empty.waitFor(1));
}

// Releases from several threads against one waiter: every release granted is
// taken once, none beyond the maximum is granted, and the waiter wakes for each.
TEST(CountingSemaphore, ReleasesFromManyThreadsAreEachTakenOnce)
{
    constexpr int releasers = 4;
    constexpr int each = 2000;
    CountingSemaphore s(0, 7);
    std::atomic<int> granted { 0 };
    std::atomic<bool> overMaximum { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < releasers; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < each;)
            {
                if (s.release(1))
                {
                    granted.fetch_add(1);
                    ++i;
                }
                else
                    std::this_thread::yield();
                if (s.getCount() > 7)
                    overMaximum = true;
            }
        });
    for (int taken = 0; taken < releasers * each; ++taken)
        s.wait();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(granted.load(), releasers * each);
    EXPECT_FALSE(overMaximum.load());
    EXPECT_EQ(s.getCount(), 0);
    EXPECT_FALSE(s.waitFor(0));
}

TEST(PathNames, SeparatorsAndAbsoluteNames)
{
    struct Case { const char* folder; const char* name; const char* resolved; bool absolute; };
    const Case cases[] = {
        { "/lib/inst", "Samples\\kick.wav", "/lib/inst/Samples/kick.wav", false },
        { "/lib/inst", "..\\shared/snare.wav", "/lib/shared/snare.wav", false },
        { "/lib/inst", "/abs/x.wav", "/abs/x.wav", true },
        { "/lib/inst", "\\abs\\x.wav", "/abs/x.wav", true },
        { "/lib/inst", "C:\\Samples\\x.wav", "C:/Samples/x.wav", true },
        { "/lib/inst", ".\\a\\.\\b.wav", "/lib/inst/a/b.wav", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.absolute, PathNames::isAbsolute(c.name)) << c.name;
        EXPECT_EQ(c.resolved, PathNames::resolve(c.folder, c.name)) << c.name;
    }
    EXPECT_EQ("kick.wav", PathNames::fileName("a\\b/kick.wav"));
    EXPECT_EQ("a\\b", PathNames::parentFolder("a\\b/kick.wav"));
}

TEST(BinaryFile, LongPathsAndNonRegularFilesDoNotOpen)
{
    EXPECT_FALSE(BinaryFile().open("/" + std::string(300, 'a')));
    EXPECT_FALSE(BinaryFile().open("/tmp"));
    EXPECT_FALSE(BinaryFile().open(""));
    EXPECT_EQ(2u, BinaryFile::utf16Length("\xF0\x9F\x8E\xB5"));
}

TEST(BinaryFile, FifoAndDeviceAreRefusedWithoutWaiting)
{
    // Opening a FIFO for reading waits for a writer unless it does not block:
    // with no writer ever coming, a blocking open would hang here.
    TempFolder folder;
    const std::string fifo = folder.file("pipe.wav");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_FALSE(BinaryFile().open(fifo));
    EXPECT_FALSE(BinaryFile().open("/dev/zero"));

    const std::string regular = folder.write("plain.bin", "abc", 3);
    BinaryFile file;
    ASSERT_TRUE(file.open(regular));
    char bytes[3] = {};
    EXPECT_EQ(3u, file.read(bytes, 3));
    EXPECT_EQ('c', bytes[2]);
}

namespace
{
// A process's state letter and its parent, from /proc (0 when it is gone).
char stateOf(pid_t pid, pid_t* parent = nullptr)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    long parentId = 0;
    rest >> state >> parentId;
    if (parent != nullptr)
        *parent = static_cast<pid_t>(parentId);
    return state;
}

// Ended: gone, or a zombie waiting for its reaper (which is not this process).
bool hasEnded(pid_t pid)
{
    const char state = stateOf(pid);
    return state == 0 || state == 'Z';
}

// A stand-in for the browser: records its process id, its blocked and
// ignored signals and its arguments, one a line, then waits until the test
// lets it go.
class StandIn
{
public:
    explicit StandIn(const TempFolder& folder)
        : program(folder.file("bin/xdg-open")), record(folder.file("record")), go(folder.file("go"))
    {
        std::ofstream script(program);
        script << "#!/bin/sh\n"
               << "{ echo \"$$\"; grep '^SigBlk' /proc/$$/status; grep '^SigIgn' /proc/$$/status; echo \"$#\"; "
               << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << record << ".tmp'\n"
               << "mv '" << record << ".tmp' '" << record << "'\n"
               << "read line < '" << go << "'\n";
        script.close();
        chmod(program.c_str(), 0755);
        mkfifo(go.c_str(), 0600);
    }

    // Its record, once it has started.
    std::vector<std::string> started() const
    {
        std::vector<std::string> lines;
        if (!Polling::until([&] { return access(record.c_str(), F_OK) == 0; }))
            return lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Lets it end: it waits to read the FIFO, which ends when this side
    // closes.
    bool letGo() const
    {
        int fd = -1;
        if (!Polling::until([&] { return (fd = open(go.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
            return false;
        close(fd);
        return true;
    }

    const std::string program;
    const std::string record;
    const std::string go;
};
} // namespace

TEST(BrowserLauncher, TheProgramRunsOnWithoutAThreadOrAChildOfThisProcess)
{
    TempFolder folder;
    const StandIn standIn(folder);
    // The caller's thread blocks a signal and the process ignores another:
    // the program starts with neither.
    sigset_t usr1;
    sigset_t before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previous), 0);

    const int threads = ThisProcess::threadCount();
    const std::string address = "http://example.com/a b;$(touch x)&`id`";
    const bool started = BrowserLauncher::open(standIn.program, address);
    const int threadsAfter = ThisProcess::threadCount();
    sigaction(SIGUSR2, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(threadsAfter, threads) << "no thread waits for the program";

    const std::vector<std::string> lines = standIn.started();
    ASSERT_EQ(lines.size(), 5u);
    const pid_t pid = static_cast<pid_t>(std::stol(lines[0]));
    EXPECT_EQ(lines[1], "SigBlk:\t0000000000000000");
    EXPECT_EQ(lines[2], "SigIgn:\t0000000000000000");
    EXPECT_EQ(lines[3], "1") << "the address is one argument";
    EXPECT_EQ(lines[4], address);

    // Running, and not this process's child: nothing here waits for it or
    // has to reap it, and the process that started it is gone already.
    pid_t parent = 0;
    EXPECT_NE(stateOf(pid, &parent), 0);
    EXPECT_NE(parent, getpid());
    EXPECT_FALSE(ThisProcess::hasChild());
    ASSERT_TRUE(standIn.letGo());
    EXPECT_TRUE(Polling::until([&] { return hasEnded(pid); }));
    EXPECT_FALSE(ThisProcess::hasChild());

    // A program that does not exist or cannot be run is reported, and
    // leaves nothing behind either.
    const std::string plain = folder.write("bin/plain", "x", 1);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    setenv("PATH", (folder.path() + "/none:" + folder.path() + "/bin").c_str(), 1);
    for (const std::string& program : { folder.file("bin/no-such-program"), plain, std::string("no-such-program"),
                                        std::string("plain"), std::string() })
        EXPECT_FALSE(BrowserLauncher::open(program, address)) << program;
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(ThisProcess::threadCount(), threads);
    EXPECT_FALSE(ThisProcess::hasChild());
}

TEST(BrowserLauncher, AModuleThatLaunchedUnloadsWhileTheProgramRunsAndLeavesNoThread)
{
    // The plug-in's module may be unloaded while the browser it started is
    // still open: a thread of the module left waiting for it would return
    // into code no longer mapped when the browser ends.
    TempFolder folder;
    const StandIn standIn(folder);
    const int threads = ThisProcess::threadCount();
    void* module = dlopen(PARNAVEL_LAUNCHER_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Launch = bool (*)(const char*, const char*);
    const auto launch = reinterpret_cast<Launch>(dlsym(module, "launchFromModule"));
    ASSERT_NE(launch, nullptr);
    ASSERT_TRUE(launch(standIn.program.c_str(), "http://example.com"));
    const std::vector<std::string> lines = standIn.started();
    ASSERT_FALSE(lines.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(lines[0]));

    ASSERT_EQ(dlclose(module), 0);
    EXPECT_FALSE(ThisProcess::maps(PARNAVEL_LAUNCHER_PROBE)) << "the module is unloaded";
    EXPECT_EQ(ThisProcess::threadCount(), threads) << "no thread of the module is left";
    EXPECT_FALSE(hasEnded(pid)) << "the program still runs";

    ASSERT_TRUE(standIn.letGo());
    EXPECT_TRUE(Polling::until([&] { return hasEnded(pid); }));
    EXPECT_FALSE(ThisProcess::hasChild());
}

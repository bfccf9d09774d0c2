#pragma once
#include <functional>
#include <thread>

// A thread that runs one function and can be joined. Joining twice, or joining
// a thread that never started, does nothing.
class PlatformThread
{
public:
    PlatformThread() = default;
    ~PlatformThread();
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    bool start(std::function<void()> body);
    void join();
    bool isRunning() const { return thread.joinable(); }
    bool isCurrentThread() const { return thread.get_id() == std::this_thread::get_id(); }
    // Names the calling thread for debuggers and profilers (at most 15
    // characters are kept).
    static void nameCurrentThread(const char* name);

private:
    std::thread thread;
};

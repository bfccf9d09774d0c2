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

private:
    std::thread thread;
};

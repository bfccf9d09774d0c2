/*
 * Wraps std::thread so that one body runs at a time, and the destructor joins before the thread
 * object goes away.
 */
#include "PlatformThread.h"
#include <pthread.h>
#include <string>

PlatformThread::~PlatformThread()
{
    join();
}

bool PlatformThread::start(std::function<void()> body)
{
    // A thread still joinable, even if its body has finished, refuses a second start until join.
    if (thread.joinable())
        return false;
    try
    {
        thread = std::thread(std::move(body));
    }
    catch (...)
    {
        return false;
    }
    return true;
}

void PlatformThread::join()
{
    // A thread joining itself would fail, so the call then does nothing and the thread stays
    // joinable.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void PlatformThread::nameCurrentThread(const char* name)
{
    // Linux thread names take at most 15 bytes plus the terminator, and longer names are refused,
    // so the name is cut first.
    const std::string kept = std::string(name != nullptr ? name : "").substr(0, 15);
    pthread_setname_np(pthread_self(), kept.c_str());
}

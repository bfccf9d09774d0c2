#include "PlatformThread.h"

PlatformThread::~PlatformThread()
{
    join();
}

bool PlatformThread::start(std::function<void()> body)
{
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
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

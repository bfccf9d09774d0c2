#include "streaming/MStreamingThread.h"
#include "CountingSemaphore.h"
#include "PlatformThread.h"
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace
{
// Process-wide state: the service of this module, made by the first engine
// that needs it and freed when the module is unloaded (or the process ends)
// once no engine is left (ServiceRelease below).
struct Service
{
    // Serialises the engine count and the thread's start and stop. The
    // streaming thread never takes it, so joining under it cannot deadlock.
    std::mutex lifecycleMutex;
    int32_t engines = 0;
    std::unique_ptr<PlatformThread> thread;

    // Guards the client list; a pass holds it while it serves the clients, so
    // unregistering waits for a running pass to finish.
    std::mutex clientsMutex;
    std::vector<VRXThreadClient*> clients;

    std::atomic<CountingSemaphore*> semaphore { nullptr };
    // The semaphore outlives every thread that ran on it: an audio thread may
    // still be releasing it while the last engine stops, so it is kept and
    // reused by the next start rather than deleted (until the module goes).
    CountingSemaphore* keptSemaphore = nullptr;
    std::atomic<bool> stopFlag { false };
    std::atomic<uint64_t> passes { 0 };
};

// Both are constant-initialised: they exist before any static initialiser of
// the module runs, whatever the order.
std::mutex creationMutex;
std::atomic<Service*> instance { nullptr };

// The service, or none before the first engine (never waits).
Service* existingService()
{
    return instance.load(std::memory_order_acquire);
}

Service& service()
{
    if (Service* s = existingService())
        return *s;
    std::lock_guard<std::mutex> lock(creationMutex);
    Service* s = instance.load(std::memory_order_relaxed);
    if (s == nullptr)
    {
        s = new Service();
        instance.store(s, std::memory_order_release);
    }
    return *s;
}

// Frees the service when the module is unloaded or the process ends. Nothing
// of the module can run after that but other static destructors; an engine
// still alive then (a host that never destroyed it) keeps the service, and
// its thread, as they are.
struct ServiceRelease
{
    ~ServiceRelease()
    {
        std::lock_guard<std::mutex> lock(creationMutex);
        Service* s = instance.load(std::memory_order_acquire);
        if (s == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lifecycle(s->lifecycleMutex);
            if (s->engines != 0 || s->thread != nullptr)
                return;
        }
        {
            std::lock_guard<std::mutex> clients(s->clientsMutex);
            if (!s->clients.empty())
                return;
        }
        instance.store(nullptr, std::memory_order_release);
        delete s->keptSemaphore;
        delete s;
    }
};
ServiceRelease serviceRelease;

void threadBody(CountingSemaphore* semaphore)
{
    Service& s = service();
    for (;;)
    {
        semaphore->wait();
        if (s.stopFlag.load(std::memory_order_acquire))
            break;
        std::lock_guard<std::mutex> lock(s.clientsMutex);
        for (VRXThreadClient* client : s.clients)
            client->processStreamRequests();
        s.passes.fetch_add(1, std::memory_order_relaxed);
    }
}
}

void MStreamingThread::registerClient(VRXThreadClient* client)
{
    if (client == nullptr)
        return;
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.clientsMutex);
    if (std::find(s.clients.begin(), s.clients.end(), client) == s.clients.end())
        s.clients.push_back(client);
}

void MStreamingThread::unregisterClient(VRXThreadClient* client)
{
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.clientsMutex);
    s.clients.erase(std::remove(s.clients.begin(), s.clients.end(), client), s.clients.end());
}

bool MStreamingThread::startThread()
{
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.lifecycleMutex);
    ++s.engines;
    if (s.thread != nullptr && s.thread->isRunning())
        return true;
    // The first engine, or an earlier start that could not create the thread.
    s.stopFlag.store(false, std::memory_order_release);
    if (s.keptSemaphore == nullptr)
        s.keptSemaphore = new (std::nothrow) CountingSemaphore(0, semaphoreMaximum);
    CountingSemaphore* semaphore = s.keptSemaphore;
    if (semaphore == nullptr)
        return false;
    // Counts left from the previous thread's life would only cause empty passes.
    while (semaphore->waitFor(0))
    {
    }
    s.thread.reset(new (std::nothrow) PlatformThread());
    if (s.thread == nullptr || !s.thread->start([semaphore] { threadBody(semaphore); }))
    {
        s.thread.reset();
        return false;
    }
    s.semaphore.store(semaphore, std::memory_order_release);
    return true;
}

void MStreamingThread::stopThread()
{
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.lifecycleMutex);
    if (s.engines <= 0)
        return;
    if (--s.engines != 0)
        return;
    s.stopFlag.store(true, std::memory_order_release);
    s.semaphore.store(nullptr, std::memory_order_release);
    CountingSemaphore* semaphore = s.keptSemaphore;
    if (s.thread != nullptr && s.thread->isRunning() && semaphore != nullptr)
    {
        // The stop must get through even when the count is at its maximum:
        // the thread takes one count per pass, so wake it until one release
        // lands. Without a running thread nothing would take them.
        while (!semaphore->release(1))
            std::this_thread::yield();
        s.thread->join();
    }
    s.thread.reset();
}

bool MStreamingThread::requestPass()
{
    Service* s = existingService();
    CountingSemaphore* semaphore = s != nullptr ? s->semaphore.load(std::memory_order_acquire) : nullptr;
    return semaphore != nullptr && semaphore->release(1);
}

int32_t MStreamingThread::engineCount()
{
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.lifecycleMutex);
    return s.engines;
}

bool MStreamingThread::isRunning()
{
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.lifecycleMutex);
    return s.thread != nullptr && s.thread->isRunning();
}

int32_t MStreamingThread::clientCount()
{
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.clientsMutex);
    return static_cast<int32_t>(s.clients.size());
}

uint64_t MStreamingThread::passCount()
{
    Service* s = existingService();
    return s != nullptr ? s->passes.load(std::memory_order_relaxed) : 0;
}

#pragma once
#include "streaming/VRXThreadClient.h"
#include <cstdint>

// The one streaming thread of the process, shared by every engine.
//
// The thread waits on a counting semaphore (initial count 0, maximum 999) that
// streaming voices release when a block needs refilling (a release takes no
// lock: an atomic count and a POSIX semaphore's post); every release makes
// one pass over all registered clients, in registration order. Engines join
// with registerClient + startThread and leave with unregisterClient +
// stopThread. unregisterClient returns only when no pass is using the client,
// so a client is never served after it has left the list. The engine count and
// the thread's start and stop are serialised by one process-wide lock; the last
// engine sets the stop flag, releases the semaphore once and joins the thread
// (the thread is never killed). The service itself (client list, semaphore)
// is made by the first engine and freed when the module is unloaded or the
// process ends, unless an engine is still alive then.
class MStreamingThread
{
public:
    static void registerClient(VRXThreadClient* client);
    // Blocks until any pass that is serving the client has finished.
    static void unregisterClient(VRXThreadClient* client);

    // One more engine; the first starts the thread. False when no thread is
    // running afterwards (it could not be created): the caller then plays
    // from memory.
    static bool startThread();
    // One engine fewer; the last stops the thread and waits for it to end.
    static void stopThread();

    // Asks for one pass. Never blocks; false when the semaphore refused the
    // release (count at its maximum) or no thread is running. Requests left
    // pending by a refused release are served by the next pass.
    static bool requestPass();

    // For tests and diagnostics.
    static int32_t engineCount();
    static bool isRunning();
    static int32_t clientCount();
    static uint64_t passCount();

    static constexpr int32_t semaphoreMaximum = 999;
};

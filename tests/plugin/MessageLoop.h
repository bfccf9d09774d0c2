#pragma once
#include <juce_events/juce_events.h>
#include <functional>

namespace juce
{
// The framework's own step of its message loop (defined in juce_events).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

// The test's thread as the message thread, and a way to run its messages
// without a modal loop.
namespace MessageLoop
{
inline void makeThisTheMessageThread()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

// Dispatches posted messages until the condition holds or the time runs out;
// returns the condition's last value.
inline bool runUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::Thread::sleep(1);
    }
}

// Dispatches everything posted so far.
inline void drain()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {}
}

// The framework's message side for one test, on the test's thread: made at
// the start and shut down at the end, so no timer thread outlives the test.
class Scope
{
public:
    Scope() { makeThisTheMessageThread(); }
    ~Scope()
    {
        drain();
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};
}

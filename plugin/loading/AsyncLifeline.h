#pragma once
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Calls from worker threads onto the message thread that can never outlive
// their owner nor hang it.
//
// Every posted call holds a shared token, not a pointer to the owner: once the
// owner has cut the lifeline (at the start of its destruction) calls still in
// the message queue do nothing. A thread that waits for the message thread
// waits in short slices and gives up as soon as the lifeline is cut, so the
// owner's destructor can wake such a thread and wait for it without a
// deadlock.
class AsyncLifeline
{
public:
    AsyncLifeline();
    ~AsyncLifeline();
    AsyncLifeline(const AsyncLifeline&) = delete;
    AsyncLifeline& operator=(const AsyncLifeline&) = delete;

    // Runs the call on the message thread later, unless the lifeline has been
    // cut by then. Any thread. False when the call will never run: the
    // lifeline is cut, or there is no message loop to take it (none exists,
    // or it is quitting).
    bool post(std::function<void()> call) const;

    // The call wrapped so that it runs only while the lifeline is uncut, and
    // so that cut() waits for it to return. The wrapper holds the shared
    // token, not this object: it may be kept by others (a folder chooser's
    // answer) and called on the message thread at any time, also after this
    // object is gone.
    std::function<void()> guard(std::function<void()> call) const;

    // Runs the call on the message thread and waits until it has run (true),
    // or until the lifeline is cut (false; the call then never runs). False at
    // once when the message loop cannot take the call. On the
    // message thread itself the call runs at once.
    bool callAndWait(std::function<void()> call) const;

    // From now on nothing posted runs and every wait gives up. Waits for a
    // call that is running on another thread to return; that call sees
    // isCut() at once and may end early. Idempotent.
    void cut();
    bool isCut() const { return ! state->alive.load(std::memory_order_acquire); }

    // The message thread itself waits for the worker (an offline render on
    // the message thread waiting for a load): nobody can answer there
    // meanwhile, so every wait for it gives up at once (what was posted still
    // runs once the message thread is free). Message thread; nests.
    void setMessageThreadWaiting(bool waiting) const;
    bool isMessageThreadWaiting() const { return state->messageThreadWaiting.load(std::memory_order_acquire) > 0; }

    // How long a waiting thread sleeps between two looks at the lifeline.
    static constexpr int waitSliceMs = 20;

private:
    struct State
    {
        // Held while a posted call runs, and by cut(); re-entrant because a
        // call may run a modal loop that dispatches further calls.
        std::recursive_mutex running;
        std::atomic<bool> alive { true };
        std::atomic<int> messageThreadWaiting { 0 };
    };
    std::shared_ptr<State> state;
};

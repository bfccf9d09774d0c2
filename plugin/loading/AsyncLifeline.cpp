#include "loading/AsyncLifeline.h"

AsyncLifeline::AsyncLifeline() : state(std::make_shared<State>()) {}

AsyncLifeline::~AsyncLifeline() { cut(); }

bool AsyncLifeline::post(std::function<void()> call) const
{
    if (isCut())
        return false;
    return juce::MessageManager::callAsync(guard(std::move(call)));
}

std::function<void()> AsyncLifeline::guard(std::function<void()> call) const
{
    return [token = state, call = std::move(call)]
    {
        const std::lock_guard<std::recursive_mutex> held(token->running);
        if (token->alive.load(std::memory_order_acquire))
            call();
    };
}

bool AsyncLifeline::callAndWait(std::function<void()> call) const
{
    if (isCut())
        return false;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        call();
        return true;
    }

    auto done = std::make_shared<juce::WaitableEvent>(true);
    // A call the message loop refuses would otherwise be waited for until
    // the owner closes.
    if (! post([call = std::move(call), done]
               {
                   call();
                   done->signal();
               }))
        return false;
    while (! done->wait(waitSliceMs))
        if (isCut() || isMessageThreadWaiting())
            return done->wait(0); // it may have run just before
    return true;
}

void AsyncLifeline::setMessageThreadWaiting(bool waiting) const
{
    state->messageThreadWaiting.fetch_add(waiting ? 1 : -1, std::memory_order_acq_rel);
}

void AsyncLifeline::cut()
{
    // Cut first, so a call that is running (a long folder search, say) can
    // see it and end early; then wait for that call.
    state->alive.store(false, std::memory_order_release);
    const std::lock_guard<std::recursive_mutex> guard(state->running);
}

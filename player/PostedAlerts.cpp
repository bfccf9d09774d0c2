#include "PostedAlerts.h"
#include "DesktopWindows.h"
#include <algorithm>

namespace
{
bool mayTouchComponents()
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}
} // namespace

PostedAlerts::PostedAlerts() : state(std::make_shared<State>()) {}

PostedAlerts::~PostedAlerts()
{
    state->closed.store(true, std::memory_order_release);
    if (mayTouchComponents())
    {
        closeAll(*state);
        return;
    }
    // Another thread, without the message thread's lock: an alert may be
    // appearing right now, so the message thread closes them, after that.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync([kept = state] { closeAll(*kept); });
}

bool PostedAlerts::post(const juce::String& title, const juce::String& message, const juce::String& button)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return false;
    // Only a weak hold: an owner that is gone by then shows nothing.
    return juce::MessageManager::callAsync([weak = std::weak_ptr<State>(state), title, message, button] {
        if (auto kept = weak.lock())
            show(*kept, title, message, button);
    });
}

int PostedAlerts::getNumShowing() const
{
    int showing = 0;
    for (const auto& window : state->windows)
        showing += window != nullptr && window->isShowing() ? 1 : 0;
    return showing;
}

void PostedAlerts::show(State& kept, const juce::String& title, const juce::String& message, const juce::String& button)
{
    if (kept.closed.load(std::memory_order_acquire))
        return;
    // A display that cannot take a window of ours (none at all, or one whose
    // windows would end the host's process) shows nothing.
    if (!DesktopWindows::canOpenWindows())
        return;
    // Made here, on the message thread, as the framework's own alert makes
    // it, so nothing is handed to another thread and waited for.
    auto* window = juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        title, message, button.isEmpty() ? juce::String("OK") : button, {}, {}, juce::MessageBoxIconType::NoIcon, 1,
        nullptr);
    if (window == nullptr)
        return;
    // Windows already closed by their button have gone from the list's view.
    kept.windows.erase(std::remove(kept.windows.begin(), kept.windows.end(), nullptr), kept.windows.end());
    kept.windows.emplace_back(window);
    // Deleted when its button closes it.
    DesktopWindows::openTrapped([window] { window->enterModalState(true, nullptr, true); });
}

void PostedAlerts::closeAll(State& kept)
{
    // A modal window may be deleted directly: the modal manager lets go of it.
    for (auto& window : kept.windows)
        delete window.getComponent();
    kept.windows.clear();
}

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
#include <vector>

// Alerts that never make their caller wait, whatever thread it runs on and
// whatever lock it holds.
//
// The framework's own asynchronous alert hands the window's creation to the
// message thread and waits until it has run there. A host that builds or
// drives the editor from a thread of its own while holding the message
// manager's lock (the VST3 wrapper on Linux builds the editor that way) parks
// the message thread on that same lock: the wait never ends and the host
// hangs. Here an alert is only posted; the message thread makes its window
// when it next runs its queue, by which time whatever posted it (a
// constructor, a build) has finished.
//
// The alerts belong to their owner: an alert not yet shown when the owner goes
// is dropped, and one still open is closed, so no window of the plug-in
// outlives what it speaks about.
class PostedAlerts
{
public:
    PostedAlerts();
    // Any thread. Closes the owner's open alerts at once on the message
    // thread (or under its lock), otherwise on the message thread soon after.
    ~PostedAlerts();
    PostedAlerts(const PostedAlerts&) = delete;
    PostedAlerts& operator=(const PostedAlerts&) = delete;

    // Any thread, any lock: an alert box without an icon, with one button,
    // shown when the message thread next runs its queue (unless this object
    // is gone by then). False when no message loop can take it.
    bool post(const juce::String& title, const juce::String& message, const juce::String& button = "OK");

    // Message thread: the alerts of this owner now on screen.
    int getNumShowing() const;

private:
    struct State
    {
        std::atomic<bool> closed { false };
        // Message thread only (or under its lock).
        std::vector<juce::Component::SafePointer<juce::Component>> windows;
    };
    static void show(State& state, const juce::String& title, const juce::String& message, const juce::String& button);
    static void closeAll(State& state);

    std::shared_ptr<State> state;
};

/*
 * Asks the condition every millisecond until a deadline, then once more, so a condition that
 * became true during the last sleep still counts.
 */
#include "Polling.h"
#include <chrono>
#include <thread>

bool Polling::until(const std::function<bool()>& condition, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop can end between a failed ask and the deadline, so this final ask is the answer once
    // time is up.
    return condition();
}

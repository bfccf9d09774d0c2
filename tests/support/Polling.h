#pragma once
#include <functional>

// Waiting in tests for what another thread does.
class Polling
{
public:
    // Asks condition about every millisecond until it holds or `milliseconds`
    // have passed; its last answer.
    static bool until(const std::function<bool()>& condition, int milliseconds = 5000);
};

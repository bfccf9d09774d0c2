#pragma once
#include <string>

// The player skin a fresh engine holds before any instrument is loaded.
class DefaultSkin
{
public:
    static const std::string& text();
};

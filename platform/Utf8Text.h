#pragma once
#include <cstddef>
#include <string>

// Text read from files and state chunks claims to be UTF-8 but may be
// anything. The framework's string decoder trusts its input (a broken
// sequence makes it write past the string it allocates), so every such text
// is checked here first.
class Utf8Text
{
public:
    // True when the bytes are well-formed UTF-8: no stray continuation byte,
    // no cut or overlong sequence, no surrogate, nothing above U+10FFFF.
    // A 0 byte counts as an ordinary character.
    static bool isValid(const char* bytes, size_t size);

    // The bytes with every byte that starts no well-formed sequence replaced
    // by U+FFFD; well-formed text comes back unchanged.
    static std::string repaired(const char* bytes, size_t size);

private:
    // The length of the well-formed sequence at bytes[0] (1 to 4), or 0.
    static size_t sequenceLength(const unsigned char* bytes, size_t available);
};

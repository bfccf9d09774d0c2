/*
 * Checks and repairs UTF-8 byte by byte. sequenceLength classifies one sequence from its lead byte
 * and the allowed range of its second byte. isValid requires every sequence to classify, and
 * repaired swaps each byte that starts no sequence for U+FFFD.
 */
#include "Utf8Text.h"

size_t Utf8Text::sequenceLength(const unsigned char* bytes, size_t available)
{
    // Callers pass available ≥ 1, so bytes[0] exists.
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // Leads 0xC0 and 0xC1 would give only overlong two-byte forms, and 0xF5 and above exceed
    // U+10FFFF, so both fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    }
    else
        return 0;
    // The length check comes before bytes[1] is read, so a cut sequence is never read past its
    // end. For example, E0 80 80 fails on the low bound, ED A0 80 (a surrogate) fails on the high
    // one, and F4 90 … fails as above U+10FFFF.
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((bytes[k] & 0xC0) != 0x80)
            return 0;
    return length;
}

bool Utf8Text::isValid(const char* text, size_t size)
{
    if (text == nullptr)
        return size == 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;)
    {
        const size_t length = sequenceLength(bytes + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string Utf8Text::repaired(const char* text, size_t size)
{
    std::string result;
    if (text == nullptr)
        return result;
    result.reserve(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;)
    {
        const size_t length = sequenceLength(bytes + i, size - i);
        if (length == 0)
        {
            // Only one byte is skipped per replacement, so a cut E2 82 yields two U+FFFD, and the
            // byte after a bad lead is examined on its own.
            result += "\xEF\xBF\xBD";
            ++i;
        }
        else
        {
            result.append(text + i, length);
            i += length;
        }
    }
    return result;
}

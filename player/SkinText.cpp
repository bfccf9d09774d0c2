/*
 * Turns outside skin text into strings, ints, colours and real numbers without undefined behaviour
 * for any input. intAttribute, readIntPair and doubleAttribute build on readInt and readDouble. A
 * missing attribute gives the caller's default, and a present but unreadable one gives what the
 * reader returns.
 */
#include "SkinText.h"
#include <charconv>
#include <climits>
#include <limits>
#include <cmath>
#include <cstring>

juce::String SkinText::fromBytes(const char* bytes, size_t size)
{
    if (bytes == nullptr)
        return {};
    // Nothing after the first zero byte is read: "ab\0cd" with size 5 becomes "ab".
    if (const void* zero = std::memchr(bytes, 0, size))
        size = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
    // Latin-1 is the first 256 code points: each byte is its own character.
    juce::MemoryOutputStream utf8(size + size / 8 + 1);
    // Each byte from 0x80 up takes two UTF-8 bytes, so the capacity given above is only a first
    // guess; the stream grows as it needs.
    for (size_t i = 0; i < size; ++i)
        utf8.appendUTF8Char(static_cast<juce::juce_wchar>(static_cast<unsigned char>(bytes[i])));
    return utf8.toUTF8();
}

int SkinText::readInt(juce::StringRef text)
{
    auto p = text.text.findEndOfWhitespace();
    bool negative = false;
    // Only one sign is taken: "--5" reads 0.
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    // Accumulated as a negative number, whose range is the larger one.
    long long value = 0;
    for (;; ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;
        // Once the value reaches LLONG_MIN / 20, further digits are dropped, so value * 10 can
        // never overflow. That value is already far beyond the int range, so the clamping below
        // still gives INT_MIN or INT_MAX.
        if (value > LLONG_MIN / 20)
            value = value * 10 - static_cast<long long>(c - '0');
    }
    if (negative)
        return value < INT_MIN ? INT_MIN : static_cast<int>(value);
    // Negating is well defined because the accumulated value never comes near LLONG_MIN.
    // "99999999999" gives INT_MAX, "-2147483649" gives INT_MIN, and a lone "-" gives 0.
    return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

int SkinText::intAttribute(const juce::XmlElement& element, juce::StringRef name, int defaultValue)
{
    if (! element.hasAttribute(name))
        return defaultValue;
    return readInt(element.getStringAttribute(name));
}

void SkinText::readIntPair(const juce::String& text, int& low, int& high)
{
    // Only the first comma splits: "3,4,5" gives low 3 and high readInt("4,5"), which is 4.
    const int comma = text.indexOfChar(',');
    if (comma < 0)
    {
        low = readInt(text);
        high = 0;
        return;
    }
    low = readInt(text.substring(0, comma));
    high = readInt(text.substring(comma + 1));
}

juce::uint32 SkinText::readHexColour(juce::StringRef text)
{
    juce::uint32 value = 0;
    // Each digit shifts the value four bits left, pushing older digits out of the 32 bits. "#fff"
    // gives 0x00000fff, which has a zero alpha.
    for (auto p = text.text; ! p.isEmpty(); ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue(*p);
        if (digit >= 0)
            value = (value << 4) | static_cast<juce::uint32>(digit);
    }
    return value;
}

double SkinText::readDouble(juce::StringRef text)
{
    // The framework's reader overflows an int on long exponents; this one
    // reads the same leading number (blanks, sign, digits, point, exponent).
    const char* p = text.text.findEndOfWhitespace().getAddress();
    // The sign is handled here because from_chars does not take a leading "+".
    const char* end = p + std::strlen(p);
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    // An out-of-range value gives positive infinity, which doubleAttribute turns into the default.
    if (result.ec == std::errc::result_out_of_range)
        return std::numeric_limits<double>::infinity();
    // No number at the start of the text gives 0.
    if (result.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

double SkinText::doubleAttribute(const juce::XmlElement& element, juce::StringRef name, double defaultValue)
{
    if (! element.hasAttribute(name))
        return defaultValue;
    const double value = readDouble(element.getStringAttribute(name));
    return std::isfinite(value) ? value : defaultValue;
}

juce::var SkinText::controlIdValue(const juce::String& text)
{
    // A sign, a blank or an empty text keeps the value as text.
    if (text.isEmpty() || ! text.containsOnly("0123456789"))
        return text;
    long long value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        value = value * 10 + (*p - '0');
        // The check runs after every digit, so the value is at most INT_MAX before each multiply
        // and the long long never overflows. "2147483648" stays text.
        if (value > INT_MAX)
            return text;
    }
    return static_cast<int>(value);
}

#pragma once
#include <cstddef>
#include <juce_core/juce_core.h>

// Reading the values of a skin: the text itself and the numbers, colours and
// ranges of its attributes. Every value is outside input; nothing here has
// undefined behaviour for any text.
class SkinText
{
public:
    // The skin bytes as characters, one byte per character (0x80..0xFF become
    // U+0080..U+00FF, whatever the XML declaration names); the first zero byte
    // ends the text.
    static juce::String fromBytes(const char* bytes, size_t size);

    // The text's leading decimal number: blanks skipped, an optional sign,
    // then digits up to the first other character; 0 when there are none.
    // Values beyond the int range stop at its ends.
    static int readInt(juce::StringRef text);

    // The attribute read with readInt, or the default when it is missing.
    static int intAttribute(const juce::XmlElement& element, juce::StringRef name, int defaultValue);

    // "low,high": the leading integer before the first comma (of the whole text
    // without a comma) and after it (0 without a comma).
    static void readIntPair(const juce::String& text, int& low, int& high);

    // Hexadecimal digits as a 32-bit ARGB value: other characters are skipped
    // and only the last eight digits count ("#80ff0000" is 0x80ff0000).
    static juce::uint32 readHexColour(juce::StringRef text);

    // The text's leading real number (0 without one; out of range: infinite).
    static double readDouble(juce::StringRef text);

    // A real-number attribute; the default when it is missing or not finite.
    static double doubleAttribute(const juce::XmlElement& element, juce::StringRef name, double defaultValue);

    // A control id: a plain decimal number of 0 or more that fits an int
    // becomes that int; any other text (negative numbers, web addresses) stays text.
    static juce::var controlIdValue(const juce::String& text);
};

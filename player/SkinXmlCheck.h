#pragma once
#include <cstddef>
#include <juce_core/juce_core.h>

// A skin comes from an instrument file, so its text is outside input. The
// framework's XML parser recurses once per nesting level and expands entities
// declared in a document type recursively, so a small hostile text can
// overflow the stack. This check runs before the parser and refuses:
//   - any document type or entity declaration ("<!DOCTYPE", "<!ENTITY", in any case);
//   - elements nested deeper than maxDepth;
//   - a processing instruction inside an element (the parser loops for ever
//     on one followed by text);
//   - more than maxAttributeNames different attribute names (the parser
//     keeps every name in the framework's shared name pool, whose cost grows
//     faster than the count: a few megabytes of distinct names take minutes);
//   - an "&" that does not start a well-formed reference (one of the five
//     named ones, or a numeric one of a real character). The parser skips
//     from an unknown "&" to the next ";" anywhere in the text and parses an
//     unknown name that starts with "<" as elements, which would let nesting
//     hide from this scan.
// The scan follows the parser's reading: quoted attribute values are skipped
// whole (a "</" inside one closes nothing), comments, processing instructions
// and character-data sections are stepped over. Tag and attribute names may
// start with a digit: skins rely on that.
class SkinXmlCheck
{
public:
    static constexpr int maxDepth = 32;
    static constexpr size_t maxAttributeNames = 4096;

    // True when the text may be given to the parser; otherwise false and a
    // one-line reason for the format-error alert.
    static bool isSafe(const char* text, size_t size, juce::String& reason);
    static bool isSafe(const juce::String& text, juce::String& reason);
};

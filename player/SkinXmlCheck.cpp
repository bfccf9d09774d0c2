/*
 * Makes one forward pass over the raw bytes, reading them the way the parser will. Outside tags,
 * only "&" references are checked. Each "<" starts a closing tag, a stepped-over special form, or
 * an opening tag, which is scanned up to its ">" with quoted values skipped and attribute names
 * collected. Depth counts opening tags minus closing and self-closed ones. The set of attribute
 * names spans the whole document, and any unterminated construct ends the scan with true.
 */
#include "SkinXmlCheck.h"
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace
{
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// When ignoreCase is set, only the text is lowered, so the word must already be lower case.
bool startsWith(std::string_view text, size_t at, std::string_view word, bool ignoreCase)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
    {
        const char c = text[at + i];
        if ((ignoreCase ? lower(c) : c) != word[i])
            return false;
    }
    return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view lowerWord)
{
    // The whole text is searched, including comments and quoted values, before any other step
    // runs.
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
        if (startsWith(text, at, lowerWord, true))
            return true;
    return false;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the well-formed reference that starts with the "&" at 'at', or 0.
size_t referenceLength(std::string_view text, size_t at)
{
    // The named references match in any letter case, so "&AMP;" is accepted.
    for (std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (startsWith(text, at + 1, name, true))
            return 1 + name.size();
    if (at + 1 >= text.size() || text[at + 1] != '#')
        return 0;
    size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;
    // Six hex digits or seven decimal digits keep the value below 2^32 (at most 0xFFFFFF or
    // 9999999), so it cannot wrap before the range check.
    const int maxDigits = hex ? 6 : 7;
    int digits = 0;
    uint32_t value = 0;
    for (; i < text.size() && text[i] != ';'; ++i)
    {
        const int d = hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0 || ++digits > maxDigits)
            return 0;
        value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
    }
    // A reference needs a closing ";", at least one digit, and a nonzero value up to 0x10FFFF
    // outside the surrogates. "&#x41;" returns 6.
    if (i >= text.size() || digits == 0 || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return i + 1 - at;
}

// The parser's name characters; bytes above ASCII all count, which can only
// make more names distinct, never fewer.
bool isNameCharacter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_'
        || c == '-' || c == ':' || c == '.';
}

// The name before the "=" at 'at' (blanks between them skipped).
std::string_view nameBefore(std::string_view text, size_t at)
{
    size_t end = at;
    // "a = 1" gives "a". With no name characters the view is empty, and every such "=" counts as
    // the same single empty name.
    while (end > 0 && juce::CharacterFunctions::isWhitespace(text[end - 1]))
        --end;
    size_t start = end;
    while (start > 0 && isNameCharacter(text[start - 1]))
        --start;
    // The view points into the caller's text, so the name set stays valid only while isSafe runs.
    return text.substr(start, end - start);
}

// Steps over a comment, a processing instruction or a character-data section
// starting at 'at', if one does; 'at' then lies after it.
bool skipSpecial(std::string_view text, size_t& at, bool& unterminated)
{
    struct Form { std::string_view open, close; };
    static constexpr Form forms[] = { { "<!--", "-->" }, { "<?", "?>" }, { "<![CDATA[", "]]>" } };
    for (const auto& form : forms)
    {
        if (! startsWith(text, at, form.open, false))
            continue;
        // The close is searched only after the opening, so "<!-->" is not closed by its own
        // characters.
        const size_t end = text.find(form.close, at + form.open.size());
        if (end == std::string_view::npos)
            unterminated = true;
        else
            at = end + form.close.size();
        return true;
    }
    return false;
}
} // namespace

bool SkinXmlCheck::isSafe(const char* data, size_t size, juce::String& reason)
{
    const std::string_view text(data, size);
    if (containsIgnoringCase(text, "<!doctype") || containsIgnoringCase(text, "<!entity"))
    {
        reason = "document type and entity declarations are not allowed";
        return false;
    }
    auto badReference = [&reason] {
        reason = "malformed entity reference";
        return false;
    };
    auto processingInstruction = [&reason] {
        reason = "processing instructions are allowed only before the root element";
        return false;
    };

    // A text the parser stops reading early (an unterminated comment, quote or
    // tag) can hide nothing after that point: the scan stops there too.
    int depth = 0;
    size_t at = 0;
    std::unordered_set<std::string_view> attributeNames;
    while (at < text.size())
    {
        const char c = text[at];
        if (c == '&')
        {
            const size_t length = referenceLength(text, at);
            if (length == 0)
                return badReference();
            at += length;
            continue;
        }
        if (c != '<')
        {
            ++at;
            continue;
        }
        // Inside an element the parser steps over a processing instruction
        // while looking for text, then rolls back to before it and finds no
        // text: it loops for ever. Only the declaration before the root may have one.
        if (depth > 0 && startsWith(text, at, "<?", false))
            return processingInstruction();
        bool unterminated = false;
        if (skipSpecial(text, at, unterminated))
        {
            if (unterminated)
                return true;
            continue;
        }
        // A closing tag is skipped to its ">" without reading its name. Depth never drops below 0,
        // so stray closers cannot make room for deeper nesting.
        if (at + 1 < text.size() && text[at + 1] == '/')
        {
            const size_t end = text.find('>', at);
            if (end == std::string_view::npos)
                return true;
            depth = depth > 0 ? depth - 1 : 0;
            at = end + 1;
            continue;
        }

        // An opening tag (or something the parser refuses, counted all the same).
        if (++depth > maxDepth)
        {
            reason = "elements nested deeper than " + juce::String(maxDepth) + " levels";
            return false;
        }
        ++at;
        // The character before ">" tells a self-closing "/>" apart, which undoes this tag's depth
        // step; after a quoted value, previous is the quote.
        char previous = '<';
        bool tagEnded = false;
        while (at < text.size() && ! tagEnded)
        {
            const char t = text[at];
            if (t == '"' || t == '\'')
            {
                // A ">" or "<" inside quotes neither ends the tag nor opens anything, but
                // references inside quotes are still checked.
                size_t q = at + 1;
                while (q < text.size() && text[q] != t)
                {
                    if (text[q] == '&')
                    {
                        const size_t length = referenceLength(text, q);
                        if (length == 0)
                            return badReference();
                        q += length;
                    }
                    else
                        ++q;
                }
                if (q >= text.size())
                    return true;
                at = q + 1;
                previous = t;
                continue;
            }
            if (t == '<')
            {
                if (startsWith(text, at, "<?", false))
                    return processingInstruction();
                if (skipSpecial(text, at, unterminated))
                {
                    if (unterminated)
                        return true;
                    // A blank is recorded so that a ">" right after the skipped form is not taken
                    // as "/>".
                    previous = ' ';
                    continue;
                }
            }
            // Every "=" outside quotes counts the name before it. Repeated names are kept once, so
            // only the 4097th distinct name is refused.
            if (t == '=')
            {
                attributeNames.insert(nameBefore(text, at));
                if (attributeNames.size() > maxAttributeNames)
                {
                    reason = "more than " + juce::String(maxAttributeNames) + " different attribute names";
                    return false;
                }
            }
            if (t == '>')
            {
                if (previous == '/')
                    --depth;
                tagEnded = true;
            }
            previous = t;
            ++at;
        }
    }
    return true;
}

bool SkinXmlCheck::isSafe(const juce::String& text, juce::String& reason)
{
    const char* utf8 = text.toRawUTF8();
    // The String form stops at the text's first zero character.
    return isSafe(utf8, std::strlen(utf8), reason);
}

/*
 * Tests the text handling used when reading skins: the pre-parse check that refuses XML the
 * framework's parser could mishandle, the readers that turn skin text into numbers, colours and
 * control ids, and the group selector parsed from a number. The XML cases pair texts that pass
 * with near twins that fail, showing which constructs the scan skips and which it counts toward
 * its depth and attribute-name limits. Number readers are checked at and past the int range, where
 * they clamp instead of overflowing.
 */
#include "GroupSelector.h"
#include "SkinText.h"
#include "SkinXmlCheck.h"
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

namespace
{
// Builds depth opening tags followed by as many closing ones. For example, nested(2) gives
// <a><a></a></a>, with the deepest element at depth 2.
juce::String nested(int depth, const char* tag = "a")
{
    juce::String open, close;
    for (int i = 0; i < depth; ++i)
    {
        open << "<" << tag << ">";
        close << "</" << tag << ">";
    }
    return open + close;
}

bool safe(const juce::String& text)
{
    juce::String reason;
    return SkinXmlCheck::isSafe(text, reason);
}
} // namespace

TEST(SkinXmlCheck, RefusesDeclarationsDeepNestingAndLooseAmpersands)
{
    struct Case { juce::String text; bool safe; };
    // Element and attribute names made only of digits are accepted.
    const Case cases[] = {
        { "<player width=\"593\"><12>1.A</12><knob 2=\"101\"/></player>", true },
        { "<?xml version=\"1.0\"?><!DOCTYPE player [<!ENTITY x \"&x;\">]><player>&x;</player>", false },
        { "<player><!doctype x></player>", false },
        { "<player><!EnTiTy x \"y\"></player>", false },
        { nested(SkinXmlCheck::maxDepth), true },
        { nested(SkinXmlCheck::maxDepth + 1), false },
        { nested(SkinXmlCheck::maxDepth + 1, "12"), false },
        // Closing marks inside quoted values close nothing.
        { "<p x=\"</a></a></a></a>\">" + nested(SkinXmlCheck::maxDepth) + "</p>", false },
        { "<p x='/>'>" + nested(SkinXmlCheck::maxDepth - 1) + "</p>", true },
        // Comments, processing instructions and character data hide nothing either way.
        { "<p><!-- <a><a><a> --></p>", true },
        { "<p><![CDATA[</a></a></a>]]>" + nested(SkinXmlCheck::maxDepth) + "</p>", false },
        { "<p <!-- \" --> x=\"1\">" + nested(SkinXmlCheck::maxDepth) + "</p>", false },
        // An unknown "&" would make the parser skip to the next ";", out of step with this scan.
        { "<r x=\"&\" ;\">" + nested(40) + "\"/>", false },
        { "<p>&<a><a><a>;</p>", false },
        { "<p a=\"&amp;&LT;&gt;&quot;&apos;&#233;&#xE9;\">&amp; &#65;</p>", true },
        { "<p>&#0;</p>", false },
        { "<p>&#x110000;</p>", false },
        { "<p>&#12345678;</p>", false },
        { "<p>&#x;</p>", false },
        { "", true },
        // A processing instruction: before the root only (inside, the parser loops for ever).
        { "<?xml version=\"1.0\"?><?other?><player/>", true },
        { "<player><?x?>text</player>", false },
        { "<player><label <?x?> a=\"1\"/></player>", false },
        { "<player a=\"<?x?>\"/>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe(c.text), c.safe) << c.text.substring(0, 120);

    juce::String reason;
    // 50000 levels are refused with a reason that mentions the nesting.
    EXPECT_FALSE(SkinXmlCheck::isSafe(nested(50000), reason));
    EXPECT_TRUE(reason.contains("nested"));
}

// Every distinct attribute name stays in the framework's name pool, and
// interning them slows down faster than their count: a skin of a few
// megabytes of distinct names held the editor for minutes.
TEST(SkinXmlCheck, RefusesMoreDistinctAttributeNamesThanAnySkinUses)
{
    // Each of the repeats labels carries attributes a0 up to a(names-1). Even names use a
    // double-quoted value, odd ones spaces around = and a single-quoted value, so both forms must
    // be counted.
    auto skin = [](int names, int repeats) {
        juce::MemoryOutputStream out;
        out << "<player>";
        for (int r = 0; r < repeats; ++r)
        {
            out << "<label";
            for (int i = 0; i < names; ++i)
                out << " a" << juce::String(i) << (i % 2 == 0 ? "=\"1\"" : " = '1'");
            out << "/>";
        }
        out << "</player>";
        return out.toString();
    };
    const int limit = static_cast<int>(SkinXmlCheck::maxAttributeNames);
    // The same names again and again cost nothing new.
    EXPECT_TRUE(safe(skin(limit, 20)));
    juce::String reason;
    // One name past the limit, in a single label, is refused with a reason naming attribute names.
    EXPECT_FALSE(SkinXmlCheck::isSafe(skin(limit + 1, 1), reason));
    EXPECT_TRUE(reason.contains("attribute names"));
    // An "=" in a value or in text is no name.
    EXPECT_TRUE(safe("<player a=\"=b=c\">x=1</player>"));
}

TEST(SkinXmlCheck, WhatItPassesTheParserReadsWithinTheDepth)
{
    // Self-closing elements and closing tags keep the depth low however many there are.
    juce::String many = "<player>";
    // 2000 pairs of a self-closing label and an empty knob keep every element at depth 2 and give
    // 4000 children.
    for (int i = 0; i < 2000; ++i)
        many << "<label x=\"1\"/><knob></knob>";
    many << "</player>";
    EXPECT_TRUE(safe(many));
    auto xml = juce::XmlDocument::parse(many);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 4000);
}

TEST(SkinText, LatinOneBytesAreTheirOwnCharacters)
{
    // Each byte becomes the code point of the same value, so 0x80 stays a control character. The
    // zero byte ends the text, leaving 4 characters from 6 bytes.
    const char bytes[] = { 'a', char(0xe9), char(0x80), char(0xff), 0, 'z' };
    const juce::String text = SkinText::fromBytes(bytes, sizeof(bytes));
    ASSERT_EQ(text.length(), 4);
    EXPECT_EQ(text[1], juce::juce_wchar(0xe9));
    EXPECT_EQ(text[2], juce::juce_wchar(0x80));
    EXPECT_EQ(text[3], juce::juce_wchar(0xff));
    EXPECT_EQ(SkinText::fromBytes(nullptr, 3), juce::String());
}

TEST(SkinText, IntegersSaturateAndColoursKeepTheLastEightDigits)
{
    struct Case { const char* text; int value; };
    // Leading spaces are skipped, one sign may touch the digits, and reading stops at the first
    // non-digit. Values past the int range clamp to INT_MIN or INT_MAX.
    const Case ints[] = { { "12", 12 }, { "  -7x", -7 }, { "+5", 5 }, { "abc", 0 }, { "", 0 },
                          { "-2147483648", INT_MIN }, { "-2147483649", INT_MIN }, { "2147483647", INT_MAX },
                          { "99999999999999999999999", INT_MAX }, { "-99999999999999999999999", INT_MIN },
                          { "12.9", 12 }, { "- 3", 0 } };
    for (const auto& c : ints)
        EXPECT_EQ(SkinText::readInt(c.text), c.value) << c.text;

    EXPECT_EQ(SkinText::readHexColour("ff00ff00"), 0xff00ff00u);
    EXPECT_EQ(SkinText::readHexColour("#80ff0000"), 0x80ff0000u);
    // With more than eight digits, only the last eight count: 12345678ab keeps 345678ab.
    EXPECT_EQ(SkinText::readHexColour("12345678ab"), 0x345678abu);
    EXPECT_EQ(SkinText::readHexColour("xyz"), 0u);

    int low = 0, high = 0;
    SkinText::readIntPair("36,95", low, high);
    EXPECT_EQ(low, 36);
    EXPECT_EQ(high, 95);
    // A missing second number sets high to 0 rather than keeping the earlier 95.
    SkinText::readIntPair("40", low, high);
    EXPECT_EQ(low, 40);
    EXPECT_EQ(high, 0);
    // Each half is read as readInt reads: the first clamps, and the second stops at 'e', giving 9.
    SkinText::readIntPair("-2147483649, 9e99", low, high);
    EXPECT_EQ(low, INT_MIN);
    EXPECT_EQ(high, 9);

    // Only unsigned decimal text within int range becomes an int. A sign, a leading space,
    // overflow or any other text stays a string.
    EXPECT_TRUE(SkinText::controlIdValue("101").isInt());
    EXPECT_EQ(int(SkinText::controlIdValue("0")), 0);
    EXPECT_TRUE(SkinText::controlIdValue("-1").isString());
    EXPECT_TRUE(SkinText::controlIdValue("http://example.org").isString());
    EXPECT_TRUE(SkinText::controlIdValue("99999999999").isString());
    EXPECT_TRUE(SkinText::controlIdValue(" 5").isString());

    EXPECT_EQ(SkinText::readDouble(" -2.5e1x"), -25.0);
    EXPECT_EQ(SkinText::readDouble("+.5"), 0.5);
    EXPECT_EQ(SkinText::readDouble("abc"), 0.0);
    EXPECT_FALSE(std::isfinite(SkinText::readDouble("1e99999999999999")));

    auto element = juce::parseXML("<k a=\"nan\" b=\"inf\" c=\"2.5\" d=\"1e999\"/>");
    ASSERT_NE(element, nullptr);
    // A missing attribute, nan, inf and an overflowing value all give the default. intAttribute
    // truncates 2.5 to 2.
    EXPECT_EQ(SkinText::doubleAttribute(*element, "a", 12.0), 12.0);
    EXPECT_EQ(SkinText::doubleAttribute(*element, "b", 12.0), 12.0);
    EXPECT_EQ(SkinText::doubleAttribute(*element, "c", 12.0), 2.5);
    EXPECT_EQ(SkinText::doubleAttribute(*element, "d", 12.0), 12.0);
    EXPECT_EQ(SkinText::doubleAttribute(*element, "e", 12.0), 12.0);
    EXPECT_EQ(SkinText::intAttribute(*element, "e", -1), -1);
    EXPECT_EQ(SkinText::intAttribute(*element, "c", -1), 2);
}

TEST(GroupSelector, ParsedOnceWithBoundedLength)
{
    // The number is a bit mask: 5 is binary 101, selecting groups 0 and 2. lowestSelectedBelow(3)
    // returns the lowest selected group under 3.
    const auto five = GroupSelector::parse("5");
    EXPECT_TRUE(five.isGroupSelected(0));
    EXPECT_FALSE(five.isGroupSelected(1));
    EXPECT_TRUE(five.isGroupSelected(2));
    EXPECT_EQ(five.lowestSelectedBelow(3), 0);
    // 8 selects only group 3, which is not below 3, so the answer is -1.
    EXPECT_EQ(GroupSelector::parse("8").lowestSelectedBelow(3), -1);
    EXPECT_EQ(GroupSelector::parse("").lowestSelectedBelow(3), -1);
    // The text is read like readInt, giving -6. In two's complement its lowest set bit is bit 1.
    EXPECT_EQ(GroupSelector::parse(" -6x").lowestSelectedBelow(3), 1);
    EXPECT_FALSE(GroupSelector::parse("1").isGroupSelected(-1));

    // A 100,000-digit number selects nothing.
    const auto huge = GroupSelector::parse(juce::String::repeatedString("9", 100000));
    EXPECT_EQ(huge.lowestSelectedBelow(1 << 20), -1);
    // Leading zeros do not count against the bound.
    EXPECT_EQ(GroupSelector::parse(juce::String::repeatedString("0", 5000) + "4").lowestSelectedBelow(3), 2);

    juce::Component control;
    // A component has no selector until attach gives it one. After that, of returns it, still
    // selecting group 2.
    EXPECT_EQ(GroupSelector::of(control), nullptr);
    GroupSelector::attach(control, five);
    ASSERT_NE(GroupSelector::of(control), nullptr);
    EXPECT_TRUE(GroupSelector::of(control)->isGroupSelected(2));
}

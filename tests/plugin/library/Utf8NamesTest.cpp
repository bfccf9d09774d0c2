// Names from outside that claim to be UTF-8: file names in the folders the
// plug-in searches, instrument names and the path of a state chunk. Text
// that is not well-formed UTF-8 never reaches the framework's decoder.
#include "library/FolderSearch.h"
#include "library/InstrumentLibrary.h"
#include "InstrumentWriter.h"
#include "library/MissingSampleSearch.h"
#include "loading/PluginStateChunk.h"
#include "TempFolder.h"
#include "Utf8Text.h"
#include <gtest/gtest.h>
#include <fstream>
#include <string>

TEST(Utf8Text, AcceptsWellFormedTextOnly)
{
    const struct
    {
        std::string bytes;
        bool valid;
    } cases[] = {
        { "", true },
        { "plain/ascii.wav", true },
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", true },  // 2, 3 and 4 bytes
        { std::string("a\0b", 3), true },                        // a 0 is a character
        { "\xF4\x8F\xBF\xBF", true },                            // U+10FFFF
        { "\xBD", false },                                       // stray continuation
        { "\xF0R", false },                                      // cut before a non-continuation
        { "\xC3", false },                                       // cut at the end
        { "\xE2\x82", false },
        { "\xC0\xAF", false },                                   // overlong "/"
        { "\xE0\x80\xAF", false },
        { "\xF0\x80\x80\xAF", false },
        { "\xED\xA0\x80", false },                               // surrogate
        { "\xF4\x90\x80\x80", false },                           // above U+10FFFF
        { "\xF5\x80\x80\x80", false },
        { "\xFF", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8Text::isValid(c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
    EXPECT_TRUE(Utf8Text::isValid(nullptr, 0));
    EXPECT_FALSE(Utf8Text::isValid(nullptr, 1));
}

TEST(Utf8Text, FolderSearchesLeaveOutNamesThatAreNotUtf8)
{
    // Any byte string is a file name here; one that is not UTF-8 cannot be
    // represented and is left out, while everything beside it is found.
    TempFolder temp;
    InstrumentWriter::Instrument instrument;
    instrument.name = "Good";
    ASSERT_TRUE(InstrumentWriter::write(temp.file("sub/good.vrx"), instrument, true));
    ASSERT_TRUE(InstrumentWriter::write(temp.file("sub/bad\xBD\xF0R.vrx"), instrument, true));
    ASSERT_TRUE(InstrumentWriter::write(temp.file("odd\xC3/inside.vrx"), instrument, true));
    std::ofstream(temp.file("sub/kick.wav")) << "x";
    std::ofstream(temp.file("sub/kick\xF0R.wav")) << "x";

    const juce::String root = juce::String::fromUTF8(temp.path().c_str());
    juce::Array<juce::File> found;
    FolderSearch::findFiles(juce::File(root), [](const juce::String&) { return true; }, found);
    ASSERT_EQ(found.size(), 2);
    for (const auto& file : found)
        EXPECT_TRUE(file.existsAsFile()) << file.getFullPathName();

    InstrumentLibrary library([](const juce::File&) { return juce::String("name"); });
    ASSERT_EQ(library.scan(root), 1);
    EXPECT_EQ(library.getPath(0), root + "/sub/good.vrx");

    EXPECT_EQ(MissingSampleSearch::findInFolders(root, "kick.wav"), root + "/sub/kick.wav");
}

TEST(Utf8Text, RepairedTextReplacesOnlyBytesThatStartNoSequence)
{
    EXPECT_EQ(Utf8Text::repaired("caf\xC3\xA9", 5), "caf\xC3\xA9");
    EXPECT_EQ(Utf8Text::repaired("a\xBD" "b\xF0R\xC3", 6), "a\xEF\xBF\xBD" "b\xEF\xBF\xBDR\xEF\xBF\xBD");
    EXPECT_EQ(Utf8Text::repaired(nullptr, 3), "");
}

TEST(Utf8Text, ChunkPathThatIsNotUtf8NamesNoFileAndKeepsItsBlock)
{
    // Stray bytes before the path's 0 made the framework's decoder write past
    // the string it built.
    const std::string chunk("/tmp/Parnavel Demo.vr\xBD\xBD" "RR\xF0RRRR\xBD?\0\0\0\0?", 37);
    juce::String path;
    juce::MemoryBlock block;
    ASSERT_TRUE(PluginStateChunk::split(chunk.data(), static_cast<int>(chunk.size()), path, block));
    EXPECT_EQ(path, juce::String::fromUTF8("/tmp/Parnavel Demo.vr\xEF\xBF\xBD\xEF\xBF\xBDRR\xEF\xBF\xBDRRRR\xEF\xBF\xBD?"));
    EXPECT_FALSE(juce::File(path).exists());
    EXPECT_EQ(block.getSize(), 4u);
}

// What our host reads from the plug-in's saved state to know that a load has
// finished (LoadWatch): every form the state takes while a load, a restore or
// a pick is still on its way must read as unfinished, and only the engine's
// own state of the instrument asked for as finished.
#include "LoadWatch.h"
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstring>

namespace
{
// A state as the framework's VST3 hosting saves it: the plug-in's chunk, then
// the framework's private trailer, in base64 inside the host's XML.
juce::MemoryBlock hostState(const juce::MemoryBlock& chunk)
{
    juce::MemoryBlock component(chunk);
    juce::MemoryOutputStream trailer;
    trailer.writeInt64(0);
    const char privateData[] = "bypass";
    trailer.write(privateData, sizeof(privateData));
    trailer.writeInt64(static_cast<juce::int64>(sizeof(privateData)));
    trailer << "JUCEPrivateData";
    component.append(trailer.getData(), trailer.getDataSize());
    juce::XmlElement xml("VST3PluginState");
    xml.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(xml, state);
    return state;
}

// The plug-in's chunk: a path, its 0 byte and, with groups >= 0, a state
// block of that many group records.
juce::MemoryBlock chunk(const juce::String& path, int groups)
{
    juce::MemoryBlock bytes(path.toRawUTF8(), path.getNumBytesAsUTF8());
    bytes.append("", 1);
    if (groups >= 0)
    {
        juce::MemoryBlock block(600 + 580 * static_cast<size_t>(groups), true);
        const int32_t count = groups;
        std::memcpy(static_cast<char*>(block.getData()) + 592, &count, sizeof(count));
        bytes.append(block.getData(), block.getSize());
    }
    return bytes;
}

juce::MemoryBlock state(const juce::String& path, int groups)
{
    return hostState(chunk(path, groups));
}

// An instrument on its way, saved with the host's writes since it was asked
// for: its file's records and one byte after them.
juce::MemoryBlock onItsWay(const juce::String& path, int groups)
{
    juce::MemoryBlock bytes = chunk(path, groups);
    bytes.append("", 1);
    return hostState(bytes);
}
} // namespace

TEST(HostLoadWatch, OnlyTheFinishedStateOfWhatWasAskedForReadsAsFinished)
{
    const juce::String first = "/i/first.vrx", other = "/i/other.vrx";
    struct Case
    {
        const char* name;
        juce::MemoryBlock now;
        bool finished;
    };

    // The first instrument alone (it waits or loads; then loaded).
    {
        const LoadWatch watch(state(first, -1));
        EXPECT_EQ(watch.getFirstPath(), first);
        const Case cases[] = {
            { "its path alone: waiting or loading", state(first, -1), false },
            { "waiting or loading, with the host's writes", onItsWay(first, 2), false },
            { "no path: the request not taken up yet, or the load failed", state("", 1), false },
            { "loaded", state(first, 2), true },
            { "not the framework's state", juce::MemoryBlock("junk", 4), true },
        };
        for (const auto& c : cases)
            EXPECT_EQ(watch.finished(c.now), c.finished) << c.name;
    }

    // A pick of another program: the first instrument may load before the
    // pick is taken up.
    {
        LoadWatch watch(state(first, -1));
        watch.expectProgram(1);
        const Case cases[] = {
            { "the first instrument loaded", state(first, 2), false },
            { "the picked one loading", state(other, -1), false },
            { "the picked one loading, with the host's writes", onItsWay(other, 2), false },
            { "the picked one loading, with the host's writes, no groups", onItsWay(other, 0), false },
            { "the picked one loaded", state(other, 2), true },
        };
        for (const auto& c : cases)
            EXPECT_EQ(watch.finished(c.now), c.finished) << c.name;
    }

    // A restore: saved as given until the engine has taken it, and the
    // engine's own state of it may be the very bytes that were saved.
    {
        LoadWatch watch(state(first, -1));
        const juce::MemoryBlock saved = state(other, 2);
        const juce::MemoryBlock handed = LoadWatch::markedForRestore(saved);
        EXPECT_NE(handed, saved);
        watch.expectRestore(handed);
        juce::MemoryBlock asGiven;
        ASSERT_TRUE(LoadWatch::readChunk(handed, asGiven));
        const Case cases[] = {
            { "not applied yet", hostState(asGiven), false },
            { "its instrument loading", state(other, -1), false },
            { "applied, the same bytes as saved", saved, true },
        };
        for (const auto& c : cases)
            EXPECT_EQ(watch.finished(c.now), c.finished) << c.name;
    }
}

TEST(HostLoadWatch, TheRestoreMarkIsOneByteAfterTheLastRecordOfAWholeBlockOnly)
{
    juce::MemoryBlock read;
    ASSERT_TRUE(LoadWatch::readChunk(LoadWatch::markedForRestore(state("/i/a.vrx", 3)), read));
    juce::MemoryBlock expected = chunk("/i/a.vrx", 3);
    expected.append("", 1);
    EXPECT_EQ(read, expected);

    // A chunk the engine could never write back unchanged stays as it is: a
    // path alone, a block short of its records, one not of the framework.
    juce::MemoryBlock cut = chunk("/i/a.vrx", 3);
    cut.setSize(cut.getSize() - 1);
    for (const auto& unchanged : { state("/i/a.vrx", -1), hostState(cut), juce::MemoryBlock("junk", 4) })
        EXPECT_EQ(LoadWatch::markedForRestore(unchanged), unchanged);
}

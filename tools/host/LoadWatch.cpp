#include "LoadWatch.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstring>

namespace
{
// The plug-in's state block: the settings record (592 bytes), the group count
// and the selected group (4 bytes each), then one 580-byte record per group.
constexpr size_t headBytes = 600;
constexpr size_t groupCountOffset = 592;
constexpr size_t groupBytes = 580;

// What the framework's plug-in side appends to the plug-in's own chunk: 8
// zero bytes, its private data, the private data's size (64 bits) and this
// identifier.
const char trailerIdentifier[] = "JUCEPrivateData";
constexpr size_t identifierBytes = sizeof(trailerIdentifier) - 1;

// Where the plug-in's chunk ends inside the component's state.
size_t chunkEnd(const juce::MemoryBlock& component)
{
    const size_t size = component.getSize();
    const auto* bytes = static_cast<const char*>(component.getData());
    if (size < identifierBytes + 16 || std::memcmp(bytes + size - identifierBytes, trailerIdentifier, identifierBytes) != 0)
        return size;
    uint64_t privateBytes = 0;
    std::memcpy(&privateBytes, bytes + size - identifierBytes - 8, sizeof(privateBytes));
    privateBytes = juce::ByteOrder::swapIfBigEndian(privateBytes);
    if (privateBytes > size - identifierBytes - 16)
        return size;
    return size - identifierBytes - 16 - static_cast<size_t>(privateBytes);
}

juce::XmlElement* componentElement(juce::XmlElement* xml)
{
    return xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
}
}

LoadWatch::LoadWatch(const juce::MemoryBlock& firstState)
{
    learnFirstPath(firstState);
}

bool LoadWatch::learnFirstPath(const juce::MemoryBlock& state)
{
    juce::MemoryBlock chunk;
    juce::String path;
    size_t rest = 0;
    if (firstPath.isEmpty() && restoreChunk.isEmpty() && program < 0 && readChunk(state, chunk)
        && splitChunk(chunk, path, rest))
        firstPath = path;
    return firstPath.isNotEmpty();
}

void LoadWatch::expectRestore(const juce::MemoryBlock& handedState)
{
    if (!readChunk(handedState, restoreChunk))
        restoreChunk.reset();
}

void LoadWatch::expectProgram(int number)
{
    program = number;
}

bool LoadWatch::finished(const juce::MemoryBlock& state) const
{
    juce::MemoryBlock chunk;
    juce::String path;
    size_t rest = 0;
    if (!readChunk(state, chunk) || !splitChunk(chunk, path, rest))
        return true;
    if (!restoreChunk.isEmpty() && chunk == restoreChunk)
        return false;
    if (rest < headBytes || path.isEmpty())
        return false;
    // The engine writes exactly the group records its count names.
    if (static_cast<uint64_t>(rest) != recordBytes(chunk, rest))
        return false;
    // Program 0 is the first instrument; any other is another file.
    if (program > 0 && path == firstPath)
        return false;
    return true;
}

LoadWatch::Outcome LoadWatch::outcome(const juce::MemoryBlock& state) const
{
    if (finished(state))
        return Outcome::loaded;
    juce::MemoryBlock chunk;
    juce::String path;
    size_t rest = 0;
    if (!readChunk(state, chunk) || !splitChunk(chunk, path, rest) || path.isEmpty()
        || (!restoreChunk.isEmpty() && chunk == restoreChunk))
        return Outcome::notLoaded;
    // Loading: the path alone, or the file's records with the host's writes
    // and the byte after them.
    if (rest == 0 || (rest >= headBytes && static_cast<uint64_t>(rest) == recordBytes(chunk, rest) + 1))
        return Outcome::loading;
    return Outcome::notLoaded;
}

uint64_t LoadWatch::recordBytes(const juce::MemoryBlock& chunk, size_t rest)
{
    if (rest < headBytes)
        return 0;
    int32_t count = 0;
    std::memcpy(&count, static_cast<const char*>(chunk.getData()) + (chunk.getSize() - rest) + groupCountOffset,
                sizeof(count));
    count = static_cast<int32_t>(juce::ByteOrder::swapIfBigEndian(static_cast<uint32_t>(count)));
    return count < 0 ? 0 : headBytes + groupBytes * static_cast<uint64_t>(count);
}

bool LoadWatch::readChunk(const juce::MemoryBlock& state, juce::MemoryBlock& chunk)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    const auto* component = componentElement(xml.get());
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding(component->getAllSubText().trim()))
        return false;
    chunk = juce::MemoryBlock(bytes.getData(), chunkEnd(bytes));
    return true;
}

juce::MemoryBlock LoadWatch::markedForRestore(const juce::MemoryBlock& state)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    auto* component = componentElement(xml.get());
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding(component->getAllSubText().trim()))
        return state;
    const size_t end = chunkEnd(bytes);
    const juce::MemoryBlock chunk(bytes.getData(), end);
    juce::String path;
    size_t rest = 0;
    if (!splitChunk(chunk, path, rest) || rest < headBytes)
        return state;
    // Only a block of exactly the records its count names can come back from
    // the engine unchanged.
    if (static_cast<uint64_t>(rest) != recordBytes(chunk, rest))
        return state;
    const char marker = 0;
    bytes.insert(&marker, 1, end);
    component->deleteAllTextElements();
    component->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock marked;
    juce::AudioProcessor::copyXmlToBinary(*xml, marked);
    return marked;
}

bool LoadWatch::splitChunk(const juce::MemoryBlock& chunk, juce::String& path, size_t& rest)
{
    if (chunk.isEmpty())
        return false;
    const auto* bytes = static_cast<const char*>(chunk.getData());
    const auto* zero = static_cast<const char*>(std::memchr(bytes, 0, chunk.getSize()));
    if (zero == nullptr)
        return false;
    const size_t length = static_cast<size_t>(zero - bytes);
    path = juce::String::fromUTF8(bytes, static_cast<int>(length));
    rest = chunk.getSize() - length - 1;
    return true;
}

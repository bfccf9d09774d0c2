#include "model/PreviousInstrument.h"
#include "BinaryFile.h"
#include "streaming/MDSVoice.h"
#include "model/MGroup.h"
#include "model/MZone.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include <mutex>
#include <utility>

PreviousInstrument::PreviousInstrument(MInstrument& owner) : engine(owner)
{
    MInstrument& e = engine;
    settings = e.settings;
    name = std::move(e.name);
    e.name.clear();
    author = std::move(e.author);
    e.author.clear();
    notes = std::move(e.notes);
    e.notes.clear();
    skin = std::move(e.skin);
    e.skin.clear();
    backgroundImage = std::move(e.backgroundImage);
    e.backgroundImage.clear();
    strings = std::move(e.strings);
    e.strings.clear();
    groupListGeneration = e.groupListGeneration;
    random = e.random;
    zoneHostBlock = e.zoneHostBlock;

    // The streaming thread's pass walks the streaming voices and, through
    // them, the zones: the pool and the groups leave together.
    std::lock_guard<std::mutex> pass(e.streamPassLock);
    voices = std::move(e.voices);
    e.voices.clear();
    streamingVoices = std::move(e.streamingVoices);
    e.streamingVoices.clear();
    hadStreamingVoices = e.hasStreamingVoices.load(std::memory_order_acquire);
    e.hasStreamingVoices.store(false, std::memory_order_release);
    groups = std::move(e.groups);
    e.groups.clear();
    // The list keeps its capacity (activations on the audio thread never
    // allocate) when it comes back.
    activeGroups = std::move(e.activeGroups);
    e.activeGroups.clear();
    e.activeListHasGaps = false;
    currentGroup = e.currentGroup;
    currentGroupIndex = e.currentGroupIndex;
    e.currentGroup = nullptr;
    e.currentGroupIndex = -1;
    // The emptied list is another list.
    e.groupListGeneration = ++e.groupListGenerationsIssued;
    // After the zones, which hold it (they do not read it on their way out).
    embeddedFile = std::move(e.embeddedFile);

    for (const MDSVoice* voice : streamingVoices)
        bytesHeld += voice->getReservedBytes();
    for (const auto& group : groups)
        for (int32_t z = 0; z < group->getNumZones(); ++z)
            if (const MZone* zone = group->getZone(z))
                bytesHeld += zone->getBytesHeld();
}

PreviousInstrument::~PreviousInstrument()
{
    if (holding)
        giveBack();
}

void PreviousInstrument::discard()
{
    if (!holding)
        return;
    holding = false;
    {
        std::lock_guard<std::mutex> pass(engine.streamPassLock);
        // No old voice outlives the zones it plays; the streaming thread
        // never saw them again since they were set aside.
        for (auto& voice : voices)
        {
            voice->clearQueuedNote();
            voice->stop();
        }
        streamingVoices.clear();
        voices.clear();
        activeGroups.clear();
        currentGroup = nullptr;
        // Each zone stops the engine's voices as it goes: the new pool, which
        // plays nothing yet.
        groups.clear();
    }
    embeddedFile.reset();
}

void PreviousInstrument::giveBack()
{
    holding = false;
    MInstrument& e = engine;
    // What the load built goes first: its zones (stopping the new voices and
    // dropping their refills), then its voices, then its file.
    e.deleteGroups();
    {
        std::lock_guard<std::mutex> pass(e.streamPassLock);
        e.destroyVoices();
        e.voices = std::move(voices);
        e.streamingVoices = std::move(streamingVoices);
        e.groups = std::move(groups);
        e.activeGroups = std::move(activeGroups);
        e.activeListHasGaps = false;
        e.currentGroup = currentGroup;
        e.currentGroupIndex = currentGroupIndex;
        e.hasStreamingVoices.store(hadStreamingVoices, std::memory_order_release);
    }
    e.embeddedFile = std::move(embeddedFile);

    e.settings = settings;
    e.name = std::move(name);
    e.author = std::move(author);
    e.notes = std::move(notes);
    e.skin = std::move(skin);
    e.backgroundImage = std::move(backgroundImage);
    e.strings = std::move(strings);
    // Hand-overs stamped with the old list apply to it again; the generations
    // the load took stay used (MInstrument::groupListGenerationsIssued).
    e.groupListGeneration = groupListGeneration;
    e.random = random;
    e.zoneHostBlock = zoneHostBlock;

    // The host's largest block changed while the load ran (the section that
    // would have taken it was not granted): the instrument takes it now, as
    // it would have then, its pool rebuilt only when its ring falls short.
    const int32_t hostBlock = e.largestHostBlock.load(std::memory_order_relaxed);
    if (hostBlock != e.zoneHostBlock)
    {
        e.zoneHostBlock = hostBlock;
        e.fitStreamingVoices();
    }
}

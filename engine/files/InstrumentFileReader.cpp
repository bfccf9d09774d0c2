#include "files/InstrumentFileReader.h"
#include "files/EmbeddedSampleHeader.h"
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include "files/MEmbeddedSoundFile.h"
#include "MachineMemory.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
#include "PathNames.h"
#include "model/PreviousInstrument.h"
#include "records/SettingsBounds.h"
#include "records/ZoneSettings.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr char magicBytes[4] = {'V', 'R', 'X', ' '};
constexpr int64_t fallbackZoneMemoryBudget = int64_t {8} << 30;

// 0: the machine's.
std::atomic<int64_t> zoneMemoryBudgetOverride {0};

} // namespace

int64_t InstrumentFileReader::getZoneMemoryBudget()
{
    const int64_t set = zoneMemoryBudgetOverride.load();
    if (set > 0)
        return set;
    static const int64_t machine = [] {
        const int64_t physical = MachineMemory::physicalBytes();
        return physical > 0 ? physical / 2 : fallbackZoneMemoryBudget;
    }();
    return machine;
}

void InstrumentFileReader::setZoneMemoryBudget(int64_t bytes)
{
    zoneMemoryBudgetOverride.store(std::max<int64_t>(0, bytes));
}

InstrumentFileReader::InstrumentFileReader(MInstrument& engineToFill, const std::string& instrumentPath,
                                           uint64_t requestTicket)
    : engine(engineToFill), path(instrumentPath), hostRequestTicket(requestTicket),
      zoneMemoryBudget(getZoneMemoryBudget()), loadMark(engineToFill)
{
}

bool InstrumentFileReader::load(MInstrument& engine, const std::string& path, uint64_t hostRequestTicket)
{
    try
    {
        InstrumentFileReader reader(engine, path, hostRequestTicket);
        return reader.run();
    }
    catch (...)
    {
        // Out of memory (or anything else unexpected): the load failed, and
        // the reader gave the previous instrument back on its way out.
        return false;
    }
}

bool InstrumentFileReader::run()
{
    ownedFile = std::make_unique<BinaryFile>();
    if (!ownedFile->open(path))
        return false;
    file = ownedFile.get();
    fileSize = file->size();
    if (fileSize < 0)
        return false;

    // The render stays out until the reader is done (blocks meanwhile are
    // silent); what was handed over before now is applied to the instrument
    // it was meant for, what comes meanwhile after the load.
    access = std::make_unique<EngineControl::Exclusive>(engine.getControl(), EngineControl::Exclusive::Kind::load);
    // The instrument playing now waits aside while the file is read into the
    // emptied engine: unless the whole file is read, it comes back as it was
    // (also when the reading ends by an exception).
    PreviousInstrument previous(engine);
    // It stays in memory until the load ends: the new instrument gets what
    // it leaves of the budget.
    zoneBytesUsed = previous.getBytesHeld();
    if (!readInstrument())
        return false;
    previous.discard();

    if (engine.getActiveGroups().empty())
        engine.activateGroup(engine.getGroup(0));
    engine.selectGroup(0);
    // The controller resets take effect as the load ends, before what was
    // sent meanwhile (since the host asked for it); the next block's "now" is
    // its first frame.
    engine.restartBlockClock();
    engine.resetControllersAtLoadEnd(hostRequestTicket);
    engine.updateSettings();
    // What the host wrote after it asked for this instrument goes on top of
    // the file's settings when the section ends.
    if (hostRequestTicket != 0)
        engine.getControl().retakeHostValuesAfter(hostRequestTicket);
    return true;
}

bool InstrumentFileReader::readInstrument()
{
    char magic[4];
    int32_t version = 0;
    if (!readRecord(magic, sizeof(magic)) || std::memcmp(magic, magicBytes, sizeof(magic)) != 0
        || !readInt(version) || version < minimumVersion)
        return false;

    uint8_t flag = 0;
    if (!readRecord(&flag, 1))
        return false;
    embedded = flag != 0;
    if (embedded)
    {
        // Its zones read their blocks from this file for as long as they
        // live: the engine keeps it open until its next instrument replaces
        // this one.
        engine.setEmbeddedSampleFile(std::move(ownedFile));
    }

    std::string name;
    std::string author;
    InstrumentSettings settings;
    std::string notes;
    if (!readText(textLimit, name) || !readText(textLimit, author) || !readRecord(&settings, sizeof(settings))
        || !readText(textLimit, notes))
        return false;
    engine.setName(name);
    engine.setAuthor(author);
    SettingsBounds::bound(settings);
    engine.getSettings() = settings;
    engine.setNotes(notes);

    // A negative image length means no image. A length beyond the file's end
    // is a cut file: nothing is allocated for it.
    int32_t imageLength = 0;
    if (!readInt(imageLength))
        return false;
    if (imageLength > 0)
    {
        if (imageLength > fileSize - file->tell())
            return false;
        std::vector<uint8_t> image(static_cast<size_t>(imageLength));
        if (!readRecord(image.data(), image.size()))
            return false;
        engine.setBackgroundImage(std::move(image));
    }

    std::string skin;
    if (!readText(skinLimit, skin))
        return false;
    engine.setSkin(skin);

    // Each string takes at least a byte of the file: a count beyond what the
    // file holds ends at its end.
    int32_t stringCount = 0;
    if (!readInt(stringCount))
        return false;
    for (int32_t i = 0; i < stringCount; ++i)
    {
        std::string text;
        if (!readText(textLimit, text))
            return false;
        engine.getStrings().push_back(std::move(text));
    }

    engine.applyStoredVoiceSettings();
    // The voice pool is the first thing the load's memory budget pays for
    // after the instrument set aside; the zones get what is left. A pool
    // beyond what is left is not built.
    const int64_t voiceBytes = engine.voicePoolBytes();
    if (voiceBytes > zoneMemoryBudget - zoneBytesUsed)
        return false;
    engine.createVoices();
    zoneBytesUsed += voiceBytes;
    return readGroups();
}

bool InstrumentFileReader::readGroups()
{
    // Each group and zone record takes hundreds of bytes of the file: counts
    // beyond what the file holds end at its end.
    int32_t groupCount = 0;
    if (!readInt(groupCount))
        return false;
    for (int32_t gi = 0; gi < groupCount; ++gi)
    {
        std::string groupName;
        GroupSettings settings;
        if (!readText(textLimit, groupName))
            return false;
        MGroup* group = engine.createGroup(groupName);
        if (!readRecord(&settings, sizeof(settings)))
            return false;
        SettingsBounds::bound(settings);
        group->settings = settings;

        int32_t zoneCount = 0;
        if (!readInt(zoneCount))
            return false;
        for (int32_t zi = 0; zi < zoneCount; ++zi)
            if (!readZone(*group, zi, zoneCount, gi, groupCount))
                return false;

        group->updateZones();
        if (group->settings.active == 1)
            engine.activateGroup(group);
    }
    return true;
}

bool InstrumentFileReader::readZone(MGroup& group, int32_t zoneIndex, int32_t zoneCount, int32_t groupIndex,
                                    int32_t groupCount)
{
    std::string sampleName;
    if (!readText(textLimit, sampleName))
        return false;
    const std::string fullPath = resolveSamplePath(path, sampleName);

    std::unique_ptr<MZone> zone;
    if (embedded)
    {
        // Without a block where the file says, nothing after it can be found.
        int64_t blockPosition = 0;
        int64_t positionAfter = 0;
        if (!locateBlock(sampleName, blockPosition, positionAfter))
            return false;
        zone = openZone(std::string(), file, blockPosition);
        if (!file->seek(positionAfter))
            return false;
    }
    else
        zone = openZone(fullPath, nullptr, 0);
    // Beyond the zone memory budget.
    if (zone->isOverAllowance())
        return false;

    if (VRXDelegate* delegate = engine.getDelegate())
    {
        const float fraction = static_cast<float>(zoneIndex) / static_cast<float>(zoneCount)
                                   / static_cast<float>(groupCount)
                               + static_cast<float>(groupIndex) / static_cast<float>(groupCount);
        // Cancelled.
        if (!delegate->loadProgress(fraction, group.getName(), sampleName))
            return false;
    }

    if (!zone->isLoaded())
    {
        // A sample that does not open loses its zone only.
        zone.reset();
        if (engine.getDelegate() == nullptr || failedAttempts >= maxMissingSampleAttempts)
            return skipZoneSettings();
        const std::string located = askForMissingSample(fullPath);
        if (!located.empty())
        {
            zone = openZone(located, nullptr, 0);
            if (zone->isOverAllowance())
                return false;
            if (!zone->isLoaded())
                zone.reset();
        }
        if (zone == nullptr)
        {
            ++failedAttempts;
            return skipZoneSettings();
        }
    }

    if (!takeZoneSettings(*zone))
        return false;
    // The stored settings may ask for a loop crossfade source as well.
    if (zone->crossfadeBytesFor() > zoneMemoryBudget - zoneBytesUsed - zone->getBytesHeld())
        return false;
    const int64_t position = file->tell();
    zone->finishLoad();
    // The zone may have read its block from this file.
    if (embedded && !file->seek(position))
        return false;
    // A zone that would take the zone maps beyond what any instrument needs.
    const int64_t slots = group.cellSlotsFor(zone->getSettings());
    if (slots > maxCellSlots - cellSlotsUsed)
        return false;
    cellSlotsUsed += slots;
    zoneBytesUsed += zone->getBytesHeld();
    // The group owns the zone from here on, whatever addZone does.
    group.addZone(zone.release());
    return true;
}

bool InstrumentFileReader::locateBlock(const std::string& sampleName, int64_t& blockPosition, int64_t& positionAfter)
{
    const int64_t here = file->tell();
    if (here < 0)
        return false;
    const auto known = blockPositions.find(sampleName);
    if (known != blockPositions.end())
    {
        blockPosition = known->second;
        positionAfter = here;
        return true;
    }

    // The header is checked before a zone sees it or the reading moves past
    // the block: the block's size comes from it, and every block of a file has
    // the storage format the instrument asks for.
    EmbeddedSampleHeader header;
    if (!readRecord(&header, sizeof(header)))
        return false;
    const int32_t format = engine.getSettings().store16Bit != 0 ? 2 : 4;
    // Every well-formed block has a known size, also one that does not open
    // (no sound in it, or more channels than a zone plays): the reading steps
    // over it, and only the zones naming it are lost (their sample does not
    // open), as for a missing sample file.
    if (!MEmbeddedSoundFile::isWellFormedBlock(header, format, here, fileSize))
        return false;

    blockPositions[sampleName] = here;
    blockPosition = here;
    positionAfter = here + static_cast<int64_t>(sizeof(header)) + header.frames * format * header.channels;
    return true;
}

std::unique_ptr<MZone> InstrumentFileReader::openZone(const std::string& samplePath, BinaryFile* container,
                                                      int64_t offset)
{
    MZone::MemoryPlan plan = MZone::planFor(&engine);
    plan.byteAllowance = zoneMemoryBudget - zoneBytesUsed;
    return std::make_unique<MZone>(&engine, plan, samplePath, container, offset);
}

bool InstrumentFileReader::takeZoneSettings(MZone& zone)
{
    ZoneSettings settings;
    if (!readRecord(&settings, sizeof(settings)))
        return false;
    SettingsBounds::bound(settings);
    zone.getSettings() = settings;
    return true;
}

bool InstrumentFileReader::skipZoneSettings()
{
    const int64_t here = file->tell();
    if (here < 0 || fileSize - here < static_cast<int64_t>(sizeof(ZoneSettings)))
        return false;
    return file->seek(here + static_cast<int64_t>(sizeof(ZoneSettings)));
}

std::string InstrumentFileReader::askForMissingSample(const std::string& fullPath)
{
    char answer[VRXDelegate::missingSamplePathSize];
    std::memset(answer, 0, sizeof(answer));
    // The delegate may wait for the user: the owner lock is not held
    // meanwhile (the render stays out, the engine still loading).
    access->letGo();
    try
    {
        engine.getDelegate()->locateMissingSample(fullPath, answer);
    }
    catch (...)
    {
        access->takeBack();
        throw;
    }
    // The render stayed out meanwhile: no note started on the zones already
    // loaded, so nothing streams from the open instrument file either.
    access->takeBack();
    answer[sizeof(answer) - 1] = 0;
    return std::string(answer);
}

bool InstrumentFileReader::readRecord(void* destination, size_t bytes)
{
    return file->read(destination, bytes) == bytes;
}

bool InstrumentFileReader::readInt(int32_t& value)
{
    int32_t read = 0;
    if (!readRecord(&read, sizeof(read)))
        return false;
    value = read;
    return true;
}

bool InstrumentFileReader::readText(size_t limit, std::string& value)
{
    return readString(*file, limit, value);
}

bool InstrumentFileReader::readString(BinaryFile& file, size_t limit, std::string& value)
{
    std::string text;
    if (!walkString(file, limit, &text))
        return false;
    value = std::move(text);
    return true;
}

bool InstrumentFileReader::skipString(BinaryFile& file, size_t limit)
{
    return walkString(file, limit, nullptr);
}

bool InstrumentFileReader::walkString(BinaryFile& file, size_t limit, std::string* text)
{
    const size_t allowance = limit + 1;  // bytes the string may take, its NUL included
    size_t consumed = 0;
    char buffer[4096];
    while (consumed < allowance)
    {
        const int64_t start = file.tell();
        const size_t wanted = std::min(sizeof(buffer), allowance - consumed);
        const size_t got = file.read(buffer, wanted);
        const auto* nul = static_cast<const char*>(std::memchr(buffer, 0, got));
        if (nul != nullptr)
        {
            const size_t length = static_cast<size_t>(nul - buffer);
            if (text != nullptr)
                text->append(buffer, length);
            // Hand back what was read beyond the NUL.
            return length + 1 >= got || file.seek(start + static_cast<int64_t>(length) + 1);
        }
        if (text != nullptr)
            text->append(buffer, std::min(got, limit - text->size()));
        consumed += got;
        if (got < wanted)
            return false;
    }
    return true;
}

int32_t InstrumentFileReader::readHeader(const std::string& path, std::string& text, bool wantAuthor)
{
    BinaryFile header;
    if (!header.open(path))
        return 0;
    char magic[4];
    int32_t version = 0;
    uint8_t flag = 0;
    if (header.read(magic, sizeof(magic)) != sizeof(magic) || std::memcmp(magic, magicBytes, sizeof(magic)) != 0
        || !header.readValue(version) || !header.readValue(flag))
        return 0;
    std::string name;
    std::string author;
    if (!readString(header, textLimit, name))
        return 0;
    if (!wantAuthor)
        text = name;
    if (!readString(header, textLimit, author))
        return 0;
    if (wantAuthor)
        text = author;
    InstrumentSettings settings;
    if (!header.readValue(settings))
        return 0;
    return static_cast<int32_t>(settings.colour);
}

std::string InstrumentFileReader::resolveSamplePath(const std::string& instrumentPath, const std::string& sampleName)
{
    if (sampleName.empty() || (!instrumentPath.empty() && instrumentPath[0] == '.'))
        return sampleName;
    if (PathNames::isAbsolute(sampleName))
        return sampleName;

    // Every "..\" (or "../") takes one folder off the instrument's folder; the
    // name keeps what follows the last one.
    std::string name = PathNames::toOpenable(sampleName);
    size_t ups = 0;
    size_t last = std::string::npos;
    for (size_t pos = name.find("../"); pos != std::string::npos; pos = name.find("../", pos + 3))
    {
        ++ups;
        last = pos;
    }
    if (ups > 0)
        name = name.substr(last + 3);

    std::string folder = instrumentPath;
    auto cut = [&folder]() {
        const auto pos = folder.find_last_of("/\\");
        if (pos == std::string::npos)
            return false;
        folder.erase(pos);
        return true;
    };
    cut();
    for (size_t i = 0; i < ups; ++i)
        if (!cut())
            break;
    return PathNames::toOpenable(folder) + "/" + name;
}

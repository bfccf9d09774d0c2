#include "files/InstrumentFileRecords.h"
#include "BinaryFile.h"
#include "files/EmbeddedSampleHeader.h"
#include "files/InstrumentFileReader.h"
#include "files/MEmbeddedSoundFile.h"
#include "records/SettingsBounds.h"
#include "records/ZoneSettings.h"
#include <algorithm>
#include <cstring>
#include <set>

namespace
{
bool skipText(BinaryFile& file, size_t limit = InstrumentFileReader::textLimit)
{
    return InstrumentFileReader::skipString(file, limit);
}
}

bool InstrumentFileRecords::read(const std::string& path)
{
    BinaryFile file;
    if (!file.open(path))
        return false;
    const int64_t fileSize = file.size();
    if (fileSize < 0)
        return false;

    char magic[4];
    int32_t version = 0;
    uint8_t embedded = 0;
    if (file.read(magic, sizeof(magic)) != sizeof(magic) || std::memcmp(magic, "VRX ", sizeof(magic)) != 0
        || !file.readValue(version) || version < InstrumentFileReader::minimumVersion || !file.readValue(embedded))
        return false;

    InstrumentSettings readSettings;
    if (!skipText(file) || !skipText(file)
        || !file.readValue(readSettings) || !skipText(file))
        return false;
    SettingsBounds::bound(readSettings);
    // The storage format of the file's sample blocks, as the load takes it.
    const int32_t format = readSettings.storedStore16Bit != 0 ? 2 : 4;

    int32_t imageLength = 0;
    if (!file.readValue(imageLength))
        return false;
    if (imageLength > 0 && (imageLength > fileSize - file.tell() || !file.skip(imageLength)))
        return false;
    if (!skipText(file, InstrumentFileReader::skinLimit))
        return false;
    int32_t stringCount = 0;
    if (!file.readValue(stringCount))
        return false;
    for (int32_t i = 0; i < stringCount; ++i)
        if (!skipText(file))
            return false;

    int32_t groupCount = 0;
    if (!file.readValue(groupCount))
        return false;
    std::vector<GroupSettings> readGroups;
    // The samples whose block came already: later zones naming them have none.
    std::set<std::string> blocksSeen;
    for (int32_t gi = 0; gi < groupCount; ++gi)
    {
        GroupSettings group;
        int32_t zoneCount = 0;
        if (!skipText(file) || !file.readValue(group) || !file.readValue(zoneCount))
            return false;
        SettingsBounds::bound(group);
        for (int32_t zi = 0; zi < zoneCount; ++zi)
        {
            if (embedded != 0)
            {
                std::string sampleName;
                if (!InstrumentFileReader::readString(file, InstrumentFileReader::textLimit, sampleName))
                    return false;
                if (blocksSeen.insert(sampleName).second)
                {
                    const int64_t here = file.tell();
                    EmbeddedSampleHeader header;
                    if (here < 0 || !file.readValue(header)
                        || !MEmbeddedSoundFile::isWellFormedBlock(header, format, here, fileSize)
                        || !file.seek(here + static_cast<int64_t>(sizeof(header))
                                      + header.frames * format * header.channels))
                        return false;
                }
            }
            else if (!skipText(file))
                return false;
            const int64_t here = file.tell();
            if (here < 0 || fileSize - here < static_cast<int64_t>(sizeof(ZoneSettings))
                || !file.seek(here + static_cast<int64_t>(sizeof(ZoneSettings))))
                return false;
        }
        readGroups.push_back(group);
    }

    // As the load leaves them: the first group active when none is, and
    // selected.
    const bool anyActive = std::any_of(readGroups.begin(), readGroups.end(),
                                       [](const GroupSettings& group) { return group.active == 1; });
    if (!readGroups.empty() && !anyActive)
        readGroups.front().active = 1;
    // Then the controller resets a whole load ends with: controller messages
    // on the first channel, each running every group's activation rule, and
    // controller 1 setting the LFO depth when the wheel drives it. Groups by
    // key switch and by hand keep their flag; by controller range or program
    // they depend on the engine's controller values, which the file does not
    // hold, and keep theirs too.
    for (auto& group : readGroups)
    {
        if (group.disabled != 0)
            group.active = 0;
        else if (group.activation == 0)
            group.active = 1;
        else if (group.activation == 1)
            group.active = group.midiChannel == 0 ? 1 : 0;
    }
    if (readSettings.lfoDepthSource == 1)
        readSettings.lfoDepth = 0.0f;
    settings = readSettings;
    groups = std::move(readGroups);
    selectedGroup = groups.empty() ? -1 : 0;
    return true;
}

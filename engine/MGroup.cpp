/*
 * Keeps a group's zones and a grid of cells, one per note and velocity, each listing the zones
 * that cover that pair in the order they were added. addZone takes ownership of a zone, links it
 * to the group and appends it to its cells; rebuildZoneMap rebuilds every cell from the zone list
 * in that same order. chooseZone picks one zone of a cell by the group's zone choice and remembers
 * its index. nextLayerZone hands out a cell's zones one per call, then resets. clearZones empties
 * the cells before it frees the zones.
 */
#include "MGroup.h"
#include "MZone.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// Returned by reference for a note or velocity outside 0..127, so callers always get a valid list.
const std::vector<MZone*> emptyCell;

inline bool inMidiRange(int32_t value)
{
    return value >= 0 && value <= 127;
}
} // namespace

GroupSettings MGroup::defaultSettings()
{
    GroupSettings s;
    // Zeroes every field first; only the fields set below start nonzero.
    std::memset(&s, 0, sizeof s);
    s.controller = 1;
    s.attackScale = 1.0f;
    s.decayScale = 1.0f;
    s.sustainScale = 1.0f;
    s.releaseScale = 1.0f;
    s.keyHigh = 127;
    s.velocityHigh = 127;
    return s;
}

// Cell (note, velocity) sits at note * numVelocities + velocity.
MGroup::MGroup() : settings(defaultSettings()), cells(static_cast<size_t>(numNotes * numVelocities)) {}

MGroup::~MGroup()
{
    clearZones();
}

MZone* MGroup::getZone(int32_t index) const
{
    if (index < 0 || index >= getNumZones())
        return nullptr;
    return zones[static_cast<size_t>(index)].get();
}

const std::vector<MZone*>& MGroup::getCell(int32_t note, int32_t velocity) const
{
    if (!inMidiRange(note) || !inMidiRange(velocity))
        return emptyCell;
    return cells[static_cast<size_t>(note * numVelocities + velocity)];
}

bool MGroup::addZone(MZone* zone)
{
    if (zone == nullptr)
        return false;
    zones.emplace_back(zone);
    zone->setGroup(this);
    zone->updateCoefficients();
    // Zones are added in order, so appending the new one to the cells it
    // covers gives the same cells as listing every zone again.
    addToCells(zone);
    return true;
}

void MGroup::addToCells(MZone* zone)
{
    const ZoneSettings& z = zone->getSettings();
    // A range is clamped to the grid; a zone whose low end exceeds its high end lands in no cell.
    const int32_t keyLow = std::max<int32_t>(0, z.keyLow);
    const int32_t keyHigh = std::min<int32_t>(numNotes - 1, z.keyHigh);
    const int32_t velocityLow = std::max<int32_t>(0, z.velocityLow);
    const int32_t velocityHigh = std::min<int32_t>(numVelocities - 1, z.velocityHigh);
    for (int32_t note = keyLow; note <= keyHigh; ++note)
        for (int32_t velocity = velocityLow; velocity <= velocityHigh; ++velocity)
            cells[static_cast<size_t>(note * numVelocities + velocity)].push_back(zone);
}

void MGroup::rebuildZoneMap()
{
    for (auto& cell : cells)
        cell.clear();
    for (auto& zone : zones)
        addToCells(zone.get());
}

bool MGroup::inGroupRange(int32_t note, int32_t velocity) const
{
    return inMidiRange(note) && inMidiRange(velocity) && note >= settings.keyLow && note <= settings.keyHigh
           && velocity >= settings.velocityLow && velocity <= settings.velocityHigh;
}

MZone* MGroup::chooseZone(int32_t note, int32_t velocity)
{
    if (!inGroupRange(note, velocity))
        return nullptr;
    const std::vector<MZone*>& cell = cells[static_cast<size_t>(note * numVelocities + velocity)];
    const int32_t n = static_cast<int32_t>(cell.size());
    if (n == 0)
        return nullptr;

    int32_t index = 0;
    switch (settings.zoneChoice)
    {
        case 1:
            // The index is widened before the + 1 so it cannot overflow. For example, with n = 3
            // and last index 2 this gives (2 + 1) % 3 = 0.
            index = static_cast<int32_t>((static_cast<int64_t>(roundRobinIndex) + 1) % n);
            if (index < 0)
                index += n;
            break;
        case 2:
            index = std::rand() % n;
            // Avoids repeating the last index. For example, with n = 4, a last index of 1 and a
            // draw of 1, the choice becomes 2.
            if (n > 1 && index == roundRobinIndex)
                index = (index + 1) % n;
            break;
        case 3:
            index = std::rand() % n;
            break;
        default:
            // No defined choice: the cell's first zone.
            return cell.front();
    }
    // Kept for the next call, whatever cell the next note uses.
    roundRobinIndex = index;
    return cell[static_cast<size_t>(index)];
}

MZone* MGroup::nextLayerZone(int32_t note, int32_t velocity)
{
    if (inGroupRange(note, velocity))
    {
        const std::vector<MZone*>& cell = cells[static_cast<size_t>(note * numVelocities + velocity)];
        // Each call returns the next zone of the cell. Past the end, or outside the group's range,
        // the index goes back to 0 and the result is null, which ends a caller's loop.
        if (layerIndex >= 0 && static_cast<size_t>(layerIndex) < cell.size())
            return cell[static_cast<size_t>(layerIndex++)];
    }
    layerIndex = 0;
    return nullptr;
}

void MGroup::updateZones()
{
    for (auto& zone : zones)
        zone->updateCoefficients();
}

void MGroup::clearZones()
{
    // Empty the cells first so nothing refers to a zone being deleted.
    for (auto& cell : cells)
        cell.clear();
    while (!zones.empty())
    {
        std::unique_ptr<MZone> zone = std::move(zones.back());
        zones.pop_back();
        zone.reset();
    }
}

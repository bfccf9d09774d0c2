/*
 * Keeps a group's zones and a sparse 128 x 128 note and velocity map of them, and picks zones from
 * that map for the render side. addZone takes ownership, links the zone and appends it to every
 * cell its clamped key and velocity range covers. The table of rows and each note's row are made
 * only when first needed, and the slots they take are counted in cellSlots, which cellSlotsFor
 * predicts with the same arithmetic. chooseZone and nextLayerZone read one cell and move indexes
 * shared by the whole group. rebuildZoneMap and clearZones empty the map before listing zones
 * again or deleting them.
 */
#include "model/MGroup.h"
#include "model/MZone.h"
#include "records/SettingsBounds.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// Returned by getCell for any note or velocity without a cell, so a caller gets a list reference
// in every case.
const std::vector<MZone*> emptyCell;

inline bool inMidiRange(int32_t value)
{
    return value >= 0 && value <= 127;
}
} // namespace

GroupSettings MGroup::defaultSettings()
{
    GroupSettings s;
    // Zeroes every field, including any that the assignments below leave out, before the non-zero
    // defaults are set.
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

MGroup::MGroup() : settings(defaultSettings()) {}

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

const MGroup::Cell* MGroup::findCell(int32_t note, int32_t velocity) const
{
    if (!inMidiRange(note) || !inMidiRange(velocity) || rows.empty())
        return nullptr;
    const Cell* row = rows[static_cast<size_t>(note)].get();
    return row != nullptr ? &row[velocity] : nullptr;
}

const std::vector<MZone*>& MGroup::getCell(int32_t note, int32_t velocity) const
{
    const Cell* cell = findCell(note, velocity);
    return cell != nullptr ? *cell : emptyCell;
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

MGroup::CellRange MGroup::cellRangeOf(const ZoneSettings& z)
{
    // Example: keys -5..200 and velocities 10..5 give 0..127 and 10..5, which empty() reports as
    // empty, so such a zone lands in no cell.
    return {std::max<int32_t>(0, z.keyLow), std::min<int32_t>(numNotes - 1, z.keyHigh),
            std::max<int32_t>(0, z.velocityLow), std::min<int32_t>(numVelocities - 1, z.velocityHigh)};
}

int64_t MGroup::cellSlotsFor(const ZoneSettings& zone) const
{
    const CellRange r = cellRangeOf(zone);
    if (r.empty())
        return 0;
    // Example on a group with no zones: keys 60..61 at every velocity give 2 x 128 = 256 listed
    // slots, plus the 128-slot table and two rows of rowSlots each, the same sums addToCells adds.
    int64_t slots = static_cast<int64_t>(r.keyHigh - r.keyLow + 1) * (r.velocityHigh - r.velocityLow + 1);
    if (rows.empty())
        slots += tableSlots;
    for (int32_t note = r.keyLow; note <= r.keyHigh; ++note)
        if (rows.empty() || rows[static_cast<size_t>(note)] == nullptr)
            slots += rowSlots;
    return slots;
}

void MGroup::addToCells(MZone* zone)
{
    const CellRange r = cellRangeOf(zone->getSettings());
    if (r.empty())
        return;
    if (rows.empty())
    {
        rows.resize(static_cast<size_t>(numNotes));
        cellSlots += tableSlots;
    }
    for (int32_t note = r.keyLow; note <= r.keyHigh; ++note)
    {
        std::unique_ptr<Cell[]>& row = rows[static_cast<size_t>(note)];
        if (row == nullptr)
        {
            row.reset(new Cell[static_cast<size_t>(numVelocities)]);
            cellSlots += rowSlots;
        }
        for (int32_t velocity = r.velocityLow; velocity <= r.velocityHigh; ++velocity)
        {
            row[velocity].push_back(zone);
            ++cellSlots;
        }
    }
}

void MGroup::emptyCells()
{
    rows.clear();
    // shrink_to_fit asks for the table's own storage back as well, so an emptied group holds
    // nothing again, matching cellSlots 0.
    rows.shrink_to_fit();
    cellSlots = 0;
}

void MGroup::rebuildZoneMap()
{
    emptyCells();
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
    const Cell* found = findCell(note, velocity);
    if (found == nullptr || found->empty())
        return nullptr;
    const Cell& cell = *found;
    const int32_t n = static_cast<int32_t>(cell.size());

    int32_t index = 0;
    switch (settings.zoneChoice)
    {
        case 1:
            // roundRobinIndex is one counter for every cell of the group and may come from a
            // larger cell, so the modulo brings it into this one: with n = 3 and a last index of 2
            // the next is 0. A negative stored index is folded back by adding n.
            index = static_cast<int32_t>((static_cast<int64_t>(roundRobinIndex) + 1) % n);
            if (index < 0)
                index += n;
            break;
        case 2:
            index = random.next() % n;
            // With more than one zone, a draw equal to the last played index moves on by one, so
            // this choice never plays the same index twice in a row; a single zone always repeats.
            if (n > 1 && index == roundRobinIndex)
                index = (index + 1) % n;
            break;
        case 3:
            index = random.next() % n;
            break;
        default:
            // No defined choice: the cell's first zone.
            return cell.front();
    }
    roundRobinIndex = index;
    return cell[static_cast<size_t>(index)];
}

MZone* MGroup::nextLayerZone(int32_t note, int32_t velocity)
{
    if (inGroupRange(note, velocity))
    {
        const Cell* cell = findCell(note, velocity);
        // layerIndex is one counter for the whole group: a walk that stops early leaves it
        // mid-cell, and the next call for any cell continues from there until a null return resets
        // it. A negative index also resets it.
        if (cell != nullptr && layerIndex >= 0 && static_cast<size_t>(layerIndex) < cell->size())
            return (*cell)[static_cast<size_t>(layerIndex++)];
    }
    layerIndex = 0;
    return nullptr;
}

void MGroup::invalidateZones()
{
    SettingsBounds::bound(settings);
    // updateCoefficients stores the count a zone was computed at, so raising it leaves every
    // stored count behind without visiting any zone.
    ++zoneGeneration;
}

void MGroup::updateZones()
{
    SettingsBounds::bound(settings);
    for (auto& zone : zones)
        zone->updateCoefficients();
}

void MGroup::updateZoneRange(int32_t first, int32_t count)
{
    // Clamped to the list at both ends. Because the end is taken before first is raised to 0,
    // first -2 and count 5 on ten zones update zones 0..2.
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(zones.size()), static_cast<int64_t>(first) + count);
    for (int64_t i = std::max<int32_t>(0, first); i < end; ++i)
        zones[static_cast<size_t>(i)]->updateCoefficients();
}

void MGroup::clearZones()
{
    // Empty the cells first so nothing refers to a zone being deleted.
    emptyCells();
    while (!zones.empty())
    {
        // Each zone is moved out of the list before it is destroyed, so the list no longer holds a
        // zone while that zone's destructor stops the engine's voices.
        std::unique_ptr<MZone> zone = std::move(zones.back());
        zones.pop_back();
        zone.reset();
    }
}
